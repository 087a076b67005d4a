// The ordered worker pool: the ways a worker is done without (a start the
// system refuses, a job it lacks the memory for, a pool stopped with jobs
// waiting, a user short of memory for more jobs) leave every job done once
// and taken back in order. The pool's users: their threads keep the
// interruptions away, their workers allocate nothing, and where memory is
// short they make the same bytes with workers wherever they make them alone.

#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "container/sectionstream.h"
#include "containerbuilder.h"
#include "format/bgcoderecords.h"
#include "gcodegenerator.h"
#include "gzip/gzipdeflate.h"
#include "pipeline/parallelstreamencoder.h"
#include "pipeline/streamdecoding.h"
#include "system/orderedwork.h"

using namespace wpxconv::detail;

namespace {

// While a LargeAllocationBudget lives, every block of at least
// largeBlockSize bytes allocated through operator new (the buffers of jobs,
// blocks and pieces) takes its size from a budget, as under a limit on
// memory, and one the budget has no room for throws std::bad_alloc; freed,
// it gives its size back. Smaller blocks, and zlib's (through malloc), are
// not counted. What is allocated under a budget is freed under it.
constexpr std::size_t largeBlockSize = std::size_t{64} << 10;
std::atomic<bool> budgetInForce = false;
std::atomic<std::size_t> budgetLeft = 0;

bool countedBlock(void* block) { return budgetInForce.load() && malloc_usable_size(block) >= largeBlockSize; }

bool takeFromBudget(std::size_t byteCount) {
    std::size_t left = budgetLeft.load();
    do {
        if (left < byteCount) return false;
    } while (!budgetLeft.compare_exchange_weak(left, left - byteCount));
    return true;
}

class LargeAllocationBudget {
public:
    explicit LargeAllocationBudget(std::size_t byteCount) {
        budgetLeft = byteCount;
        budgetInForce = true;
    }
    ~LargeAllocationBudget() { budgetInForce = false; }
    LargeAllocationBudget(const LargeAllocationBudget&) = delete;
    LargeAllocationBudget& operator=(const LargeAllocationBudget&) = delete;
};

}  // namespace

void* operator new(std::size_t size) {
    void* const block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    if (countedBlock(block) && !takeFromBudget(malloc_usable_size(block))) {
        std::free(block);
        throw std::bad_alloc();
    }
    return block;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* block) noexcept {
    if (block != nullptr && countedBlock(block)) budgetLeft += malloc_usable_size(block);
    std::free(block);
}
void operator delete[](void* block) noexcept { operator delete(block); }
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { operator delete(block); }

namespace {

struct Job {
    unsigned input = 0;
    std::optional<unsigned> result;  // set by the job
};

unsigned resultOf(unsigned input) { return 3 * input + 1; }

// What a worker holds: its number among those made, from 1, and where to
// note its destruction.
struct Worker {
    Worker(unsigned serial, std::vector<unsigned>& destroyed) : serial(serial), destroyed(destroyed) {}
    ~Worker() { destroyed.push_back(serial); }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    const unsigned serial;
    std::vector<unsigned>& destroyed;
};

using Work = OrderedWork<Job, Worker>;

const ThreadStart plainThread = [](std::function<void()> body) { return WorkThread(std::move(body)); };

bool onCallingThread(std::thread::id caller) { return std::this_thread::get_id() == caller; }

void submitJob(Work& work, unsigned input) {
    auto job = std::make_unique<Job>();
    job->input = input;
    work.submit(std::move(job));
}

// Takes every job in flight back, and appends its result, or nothing for an error.
void takeAllBack(Work& work, std::vector<std::optional<unsigned>>& results) {
    while (!work.empty()) {
        const Work::Done done = work.takeOldest();
        results.push_back(done.error ? std::nullopt : done.job->result);
    }
}

// Hands jobs 0 to count - 1 in, taking the oldest back whenever the pool is
// full, and returns their results in the order they were taken back.
std::vector<std::optional<unsigned>> resultsOfJobs(Work& work, unsigned count) {
    std::vector<std::optional<unsigned>> results;
    for (unsigned input = 0; input < count; ++input) {
        while (work.full()) {
            const Work::Done done = work.takeOldest();
            results.push_back(done.error ? std::nullopt : done.job->result);
        }
        submitJob(work, input);
    }
    takeAllBack(work, results);
    return results;
}

std::vector<std::optional<unsigned>> expectedResults(unsigned count) {
    std::vector<std::optional<unsigned>> results;
    for (unsigned input = 0; input < count; ++input) results.emplace_back(resultOf(input));
    return results;
}

TEST(OrderedWork, AJobAWorkerLacksTheMemoryForIsDoneAgainByTheCallingThread) {
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<unsigned> destroyed;
    std::atomic<unsigned> refusedOnWorkers = 0;
    unsigned made = 0;
    std::vector<std::optional<unsigned>> results;
    {
        Work work(
            2, plainThread, [&] { return std::make_unique<Worker>(++made, destroyed); },
            [&](Worker&, Job& job) {
                if (!onCallingThread(caller)) {
                    ++refusedOnWorkers;
                    throw std::bad_alloc();
                }
                job.result = resultOf(job.input);
            });
        // As many jobs as may be in flight with two workers (2 x 2), taken
        // back once a worker has failed one of them.
        for (unsigned input = 0; input < 4; ++input) submitJob(work, input);
        while (refusedOnWorkers == 0) std::this_thread::yield();
        takeAllBack(work, results);
    }
    EXPECT_GT(refusedOnWorkers.load(), 0u);
    EXPECT_EQ(results, expectedResults(4));
}

TEST(OrderedWork, StoppedWorkersFinishTheirJobsAndTakeNoOther) {
    // As when a job has failed and the caller leaves the rest: the jobs still
    // waiting are left to the calling thread, which does them when they are
    // taken back, or drops them.
    for (const bool takenBack : {true, false}) {
        SCOPED_TRACE(takenBack ? "taken back after the stop" : "dropped");
        const std::thread::id caller = std::this_thread::get_id();
        std::vector<unsigned> destroyed;
        std::promise<void> gate;
        const std::shared_future<void> opened = gate.get_future().share();
        std::atomic<unsigned> doneOnWorkers = 0;
        unsigned made = 0;
        std::vector<std::optional<unsigned>> results;
        {
            Work work(
                2, plainThread, [&] { return std::make_unique<Worker>(++made, destroyed); },
                [&](Worker&, Job& job) {
                    if (!onCallingThread(caller)) {
                        ++doneOnWorkers;
                        opened.wait();
                    }
                    job.result = resultOf(job.input);
                });
            // Four jobs in flight with two workers (2 x 2): both workers in one, two waiting.
            for (unsigned input = 0; input < 4; ++input) submitJob(work, input);
            while (doneOnWorkers < 2) std::this_thread::yield();
            work.stop();
            gate.set_value();
            if (takenBack) takeAllBack(work, results);
        }
        EXPECT_EQ(doneOnWorkers.load(), 2u);
        if (takenBack) {
            EXPECT_EQ(results, expectedResults(4));
        }
    }
}

TEST(OrderedWork, AWorkerThatCannotBeStartedIsDoneWithout) {
    // The second worker fails to start, for want of a thread or of memory,
    // in making what it holds or in starting its thread. The work goes on
    // with the first, no other start is tried, and the first, which is
    // running, is not destroyed with the one that failed. The calling
    // thread's own worker is made before them: the workers are made second
    // and third.
    enum class Step { makeWorker, startThread };
    struct Case {
        std::string title;
        Step failing;
        std::function<void()> fail;
        unsigned startsAsked;  // of the thread, the failed one included
    };
    const auto noMemory = [] { throw std::bad_alloc(); };
    const auto noThread = [] { throw std::system_error(make_error_code(std::errc::resource_unavailable_try_again)); };
    const std::vector<Case> cases = {
        {"making the worker runs out of memory", Step::makeWorker, noMemory, 1},
        {"making the worker is refused a thread", Step::makeWorker, noThread, 1},
        {"starting the thread runs out of memory", Step::startThread, noMemory, 2},
        {"starting the thread is refused", Step::startThread, noThread, 2},
    };
    constexpr unsigned jobCount = 40;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.title);
        std::vector<unsigned> destroyed;
        unsigned made = 0;
        unsigned startsAsked = 0;
        std::atomic<unsigned> doneOnWorkers = 0;
        const std::thread::id caller = std::this_thread::get_id();
        std::vector<std::optional<unsigned>> results;
        std::vector<unsigned> destroyedWhileWorking;
        {
            Work work(
                4,
                [&](std::function<void()> body) {
                    if (++startsAsked == 2 && testCase.failing == Step::startThread) testCase.fail();
                    return WorkThread(std::move(body));
                },
                [&] {
                    if (++made == 3 && testCase.failing == Step::makeWorker) testCase.fail();
                    return std::make_unique<Worker>(made, destroyed);
                },
                [&](Worker&, Job& job) {
                    if (!onCallingThread(caller)) ++doneOnWorkers;
                    job.result = resultOf(job.input);
                });
            results = resultsOfJobs(work, jobCount);
            destroyedWhileWorking = destroyed;
        }
        EXPECT_EQ(results, expectedResults(jobCount));
        EXPECT_EQ(startsAsked, testCase.startsAsked);
        // The first worker lives on; of the second, made only where its thread failed, nothing is left.
        EXPECT_TRUE(std::find(destroyedWhileWorking.begin(), destroyedWhileWorking.end(), 2u) ==
                    destroyedWhileWorking.end());
        EXPECT_EQ(destroyedWhileWorking,
                  testCase.failing == Step::startThread ? std::vector<unsigned>{3} : std::vector<unsigned>{});
    }
}

// The interruptions as /proc shows a thread's blocked signals: bit n - 1 for signal n.
std::uint64_t interruptionBits() {
    std::uint64_t bits = 0;
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ})
        bits |= std::uint64_t{1} << (signalNumber - 1);
    return bits;
}

std::set<std::string> threadsOfThisProcess() {
    std::set<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ids.insert(entry.path().filename().string());
    }
    return ids;
}

// The signals a thread of this process blocks, read once it sleeps (state
// S), as a worker does while it waits for a job: by then the thread has
// set the mask it starts with. Nothing once the thread has ended.
std::optional<std::uint64_t> blockedSignalsOnceAsleep(const std::string& thread) {
    while (true) {
        std::ifstream status("/proc/self/task/" + thread + "/status");
        char state = 0;
        std::string blocked;
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("State:")) state = line.at(line.find_first_not_of(" \t", 6));
            if (line.starts_with("SigBlk:")) blocked = line.substr(7);
        }
        if (state == 'S') return std::stoull(blocked, nullptr, 16);
        if (state != 'R' && state != 'D') return std::nullopt;  // gone, or going
        std::this_thread::yield();
    }
}

TEST(OrderedWork, TheThreadsOfItsUsersStartWithTheInterruptionsBlocked) {
    sigset_t callers;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &callers), 0);
    ASSERT_FALSE(sigismember(&callers, SIGINT));  // not merely inherited from the test

    // Work for each of 4 workers and more: blocks of 128 KiB to compress,
    // jobs of 128 KiB of stream to decode, more of them than the decoded
    // text holds in flight and ready (24), so that its cutting thread waits.
    const Bytes stream = encodedJob(8 << 20);
    ASSERT_GT(stream.size(), 30 * GzipBlockCompressor::blockSize);
    const std::string text = generateGCodeJob(2 << 20);
    constexpr unsigned workers = 4;
    struct User {
        std::string name;
        unsigned threads;  // the threads it starts that stay until it is destroyed, the pool's workers among them
        // Starts the user's threads with work for every worker, then calls whileWorking.
        std::function<void(const std::function<void()>& whileWorking)> run;
    };
    const std::vector<User> users = {
        {"the gzip compressor", workers,
         [&](const std::function<void()>& whileWorking) {
             GzipBlockCompressor compressor(workers, [](const std::uint8_t*, std::size_t) {});
             compressor.add(stream.data(), 6 * GzipBlockCompressor::blockSize);
             whileWorking();
         }},
        {"the parallel encoder", workers,
         [&](const std::function<void()>& whileWorking) {
             ParallelStreamEncoder encoder(
                 workers, {}, [](const std::uint8_t*, std::size_t) {}, [](std::uint64_t) {});
             encoder.feed(text);
             whileWorking();
         }},
        // Its cutting thread too, which waits to hand on what the workers
        // did; its reading thread may have read the whole stream and ended
        // before it is seen.
        {"the decoded text", workers + 1,
         [&](const std::function<void()>& whileWorking) {
             MemoryBytes container(stream);
             SectionStream section(container, {0, stream.size()}, false);
             const DecodedText decoded(section, workers);
             whileWorking();
         }},
    };
    for (const User& user : users) {
        SCOPED_TRACE(user.name);
        const std::set<std::string> before = threadsOfThisProcess();
        unsigned checked = 0;
        user.run([&] {
            // Some are started by another of the user's threads: every one is waited for.
            std::set<std::string> started;
            while (started.size() < user.threads) {
                for (const std::string& thread : threadsOfThisProcess()) {
                    if (!before.contains(thread)) started.insert(thread);
                }
                std::this_thread::yield();
            }
            for (const std::string& thread : started) {
                const std::optional<std::uint64_t> blocked = blockedSignalsOnceAsleep(thread);
                if (!blocked) continue;  // done with its work already
                ++checked;
                EXPECT_EQ(*blocked & interruptionBits(), interruptionBits()) << "thread " << thread;
            }
        });
        EXPECT_GE(checked, workers);
    }
}

TEST(OrderedWork, AUserShortOfJobsHoldsNoMoreInFlightAndStartsNoOtherWorker) {
    // Room for 2 x 4 jobs, but the user could make only two: from then on
    // two at most are in flight, and no worker is started beyond the two
    // started for them.
    std::vector<unsigned> destroyed;
    unsigned made = 0;
    unsigned startsAsked = 0;
    std::vector<std::optional<unsigned>> results;
    {
        Work work(
            4,
            [&](std::function<void()> body) {
                ++startsAsked;
                return WorkThread(std::move(body));
            },
            [&] { return std::make_unique<Worker>(++made, destroyed); },
            [](Worker&, Job& job) { job.result = resultOf(job.input); });
        submitJob(work, 0);
        submitJob(work, 1);
        EXPECT_EQ(startsAsked, 2u);
        work.stopGrowing();
        EXPECT_TRUE(work.full());
        for (unsigned input = 2; input < 40; ++input) {
            while (work.full()) results.push_back(work.takeOldest().job->result);
            submitJob(work, input);
        }
        takeAllBack(work, results);
        EXPECT_EQ(startsAsked, 2u);
    }
    std::vector<std::optional<unsigned>> expected = expectedResults(40);
    EXPECT_EQ(results, expected);

    // With none in flight, one.
    Work alone(
        4, plainThread, [&] { return std::make_unique<Worker>(++made, destroyed); },
        [](Worker&, Job& job) { job.result = resultOf(job.input); });
    alone.stopGrowing();
    submitJob(alone, 0);
    EXPECT_TRUE(alone.full());
}

// What one of the pool's users makes, with workers workers (0: the calling
// thread alone), appended to output, which has room for it already.
struct PoolUser {
    std::string name;
    std::function<void(unsigned workers, std::string& output)> run;
    // Less than the calling thread alone would need with a second job: it
    // goes on with one where there is no room for another. 0: not checked.
    std::size_t aloneNeedsLessThan = 0;
};

// The text with, after every 500th line, one that the one-pass encoder
// declines (an exponent is no plain decimal), so that every worker meets
// some that the word-by-word encoder takes.
std::string withWordByWordLines(const std::string& text) {
    std::string mixed;
    std::size_t lines = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        mixed.append(text, start, next - start);
        if (++lines % 500 == 0) mixed += "G1 X1e1 Y2e1 E5e-1\n";
        start = next;
    }
    return mixed;
}

// Each user with work for several workers: a job of 1.5 MB of text, its
// stream of some 800 KB (blocks of 128 KiB to compress, jobs of 128 KiB to
// decode), and that stream compressed.
struct PoolUsers {
    std::string text = withWordByWordLines(generateGCodeJob(1536 << 10));
    Bytes stream = encodedJob(1536 << 10);
    Bytes member = gzipOf(stream);
    std::vector<PoolUser> users;

    // The text of the stream as DecodedText hands it out, of a plain or a compressed section.
    void decode(const Bytes& section, bool compressed, unsigned workers, std::string& output) const {
        MemoryBytes container(section);
        SectionStream sectionStream(container, {0, section.size()}, compressed);
        DecodedText decoded(sectionStream, workers);
        for (DecodedText::Piece piece = decoded.next(); !piece.text.empty(); piece = decoded.next()) {
            output.append(piece.text);
        }
    }

    PoolUsers() {
        const auto appendTo = [](std::string& output) {
            return [&output](const std::uint8_t* piece, std::size_t size) {
                output.append(reinterpret_cast<const char*>(piece), size);
            };
        };
        users = {
            // A block takes 32 + 128 KiB of input and 128 KiB of output room,
            // and nothing else the compressor holds is counted: two take 576 KiB.
            {"the gzip compressor",
             [this, appendTo](unsigned workers, std::string& output) {
                 GzipBlockCompressor compressor(workers, appendTo(output));
                 compressor.add(stream.data(), stream.size());
                 compressor.finish();
             },
             2 * (std::size_t{288} << 10)},
            // The stream's piece takes 1 MiB and a line's entries (64 KiB); a
            // job 256 KiB of text, 256 KiB for its entries and 64 KiB for
            // each of its two lists of line ends: 640 KiB.
            {"the parallel encoder",
             [this, appendTo](unsigned workers, std::string& output) {
                 ParallelStreamEncoder encoder(workers, bgCodeMasterHeader(), appendTo(output), [](std::uint64_t) {});
                 encoder.feed(text);
                 encoder.finish();
             },
             (std::size_t{1088} << 10) + 2 * (std::size_t{640} << 10)},
            {"the decoded text of a plain section",
             [this](unsigned workers, std::string& output) { decode(stream, false, workers, output); }},
            {"the decoded text of a compressed section",
             [this](unsigned workers, std::string& output) { decode(member, true, workers, output); }},
        };
    }
};

// Room for the most any of them makes: the decoded text, 2.1 times the stream.
constexpr std::size_t outputRoom = std::size_t{4} << 20;

std::string withRoom() {
    std::string output;
    output.reserve(outputRoom);
    return output;
}

TEST(PoolUsers, WhereMemoryLetsTheCallingThreadWorkAloneWorkersMakeTheSameBytes) {
    // The least budget, to 64 KiB, under which the calling thread alone
    // makes the bytes; with 4 workers, under that budget and a little more
    // (up to a few of each user's jobs), each user goes on with the jobs it
    // can make, and the bytes are the same.
    const PoolUsers pool;
    for (const PoolUser& user : pool.users) {
        SCOPED_TRACE(user.name);
        std::string expected = withRoom();
        user.run(0, expected);
        std::size_t least = 0;
        while (true) {
            std::string alone = withRoom();
            bool made = false;
            {
                const LargeAllocationBudget budget(least);
                try {
                    user.run(0, alone);
                    made = true;
                } catch (const std::bad_alloc&) {
                }
            }
            if (made) {
                EXPECT_TRUE(alone == expected);
                if (user.aloneNeedsLessThan > 0) {
                    EXPECT_LT(least, user.aloneNeedsLessThan);
                }
                break;
            }
            least += largeBlockSize;
            ASSERT_LT(least, outputRoom) << "the calling thread alone needs far more than its jobs";
        }
        for (const std::size_t more :
             {std::size_t{0}, std::size_t{256} << 10, std::size_t{1} << 20, std::size_t{4} << 20}) {
            std::string withWorkers = withRoom();
            {
                const LargeAllocationBudget budget(least + more);
                EXPECT_NO_THROW(user.run(4, withWorkers)) << least << " + " << more << " bytes";
            }
            EXPECT_TRUE(withWorkers == expected) << least << " + " << more << " bytes";
        }
    }
}

// The malloc arenas of this process as glibc's malloc_info lists them: the
// main one, and one more for each thread that allocates or frees while the
// others are taken (each of them some 64 MiB of address space set aside).
std::size_t mallocArenas() {
    char* report = nullptr;
    std::size_t size = 0;
    FILE* const out = open_memstream(&report, &size);
    malloc_info(0, out);
    std::fclose(out);
    std::size_t count = 0;
    constexpr std::string_view arenaTag = "<heap nr=";
    for (std::size_t at = std::string_view(report, size).find(arenaTag); at != std::string_view::npos;
         at = std::string_view(report, size).find(arenaTag, at + 1)) {
        ++count;
    }
    std::free(report);
    return count;
}

TEST(PoolUsers, TheirWorkersAllocateNothing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers allocate for every thread themselves";
#endif
    // Only the decoding's cutting thread, which makes the jobs it hands in,
    // may take an arena; the workers and the reading threads take none.
    const PoolUsers pool;
    const std::size_t before = mallocArenas();
    ASSERT_GE(before, 1u);
    for (const PoolUser& user : pool.users) {
        SCOPED_TRACE(user.name);
        std::string output = withRoom();
        user.run(4, output);
        EXPECT_LE(mallocArenas(), before + (user.name.starts_with("the decoded text") ? 1 : 0));
    }
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "the check of a compressed section" : "the check of a plain section");
        MemoryBytes container(compressed ? pool.member : pool.stream);
        SectionStream section(container, {0, container.size()}, compressed);
        checkStream(
            section, [](std::uint64_t) {}, [](std::uint64_t) {});
        EXPECT_LE(mallocArenas(), before + 1);
    }
}

}  // namespace
