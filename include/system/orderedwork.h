#pragma once

// Jobs done on worker threads and taken back in the order they were handed
// in, so that what is made of them is the same whatever the number of
// threads and whichever thread did each job.
//
// A run is therefore not on one thread from start to exit: encoding and
// decoding spread their work over the cores this way, as compression does,
// since what limits a conversion is otherwise one core's speed. Nothing
// that can be seen happens on a worker: the output is written, progress
// reported and errors thrown by the threads that hand the jobs in and take
// them back, in the order a single thread would.
//
// The calling thread hands jobs in and takes them back; a job no worker has
// taken by the time it is the oldest is done by the calling thread itself,
// which is quicker than waiting. Workers are started one per job handed in,
// up to the limit, so a short run starts few or none, and a worker the
// system refuses, a thread or the memory for it, is done without. A job a
// worker could not do for want of memory is done again by the calling
// thread: a thread that allocates gets a memory pool of its own, which a
// limit on memory may not allow. The users make every buffer a job needs
// on the thread that hands it in, so a worker allocates nothing.
//
// Where memory is short, what the calling thread needs comes first: its
// own worker is made with the pool, and a worker is started only while a
// limit on memory leaves room to spare (memoryleft.h). A user that cannot
// make another job goes on with those it has, and the pool with no more
// workers (stopGrowing()).

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "system/memoryleft.h"
#include "system/workthread.h"

namespace wpxconv::detail {

// Starts a thread running body, as the WorkThread constructor does, and
// throws what it throws when the system gives no thread. The pool's user
// decides what else the thread starts with, its signal mask above all.
using ThreadStart = std::function<WorkThread(std::function<void()> body)>;

template <typename Job, typename Worker>
class OrderedWork {
public:
    // Makes, on the calling thread, what one thread needs to do jobs.
    using MakeWorker = std::function<std::unique_ptr<Worker>()>;
    // Does a job; may run on any thread, one job on one thread at a time.
    using DoJob = std::function<void(Worker&, Job&)>;

    struct Done {
        std::unique_ptr<Job> job;
        std::exception_ptr error;  // what doJob threw
    };

    // With a workerLimit of 0 every job is done by the calling thread. Each
    // worker is made by makeWorker, the calling thread's first, here, and
    // each other's thread started by startThread; once either throws
    // std::system_error or std::bad_alloc, or memory is short, no other
    // worker is started. Throws what makeWorker throws for the calling
    // thread's worker.
    OrderedWork(unsigned workerLimit, ThreadStart startThread, MakeWorker makeWorker, DoJob doJob)
        : workerLimit(workerLimit),
          maxInFlight(2 * std::max(1u, workerLimit)),
          startThread(std::move(startThread)),
          makeWorker(std::move(makeWorker)),
          doJob(std::move(doJob)),
          callerWorker(this->makeWorker()),
          slots(maxInFlight) {
        // Room for all of them first, so that handing a job in allocates
        // nothing, and a worker once started is sure of its place.
        workers.reserve(workerLimit);
    }

    // Stops and joins the workers; the jobs still in flight are dropped.
    ~OrderedWork() {
        stop();
        for (RunningWorker& worker : workers) worker.thread.join();
    }

    OrderedWork(const OrderedWork&) = delete;
    OrderedWork& operator=(const OrderedWork&) = delete;

    // A job handed back by recycle(), or nullptr when there is none.
    std::unique_ptr<Job> spareJob() {
        if (spares.empty()) return nullptr;
        std::unique_ptr<Job> job = std::move(spares.back());
        spares.pop_back();
        return job;
    }
    // A job to fill: one handed back, or else one made by makeJob while
    // byteCount more bytes are to be spared; nullptr once memory is short,
    // and from then on, the pool then growing no more (stopGrowing()).
    template <typename MakeJob>
    std::unique_ptr<Job> spareOrNewJob(std::size_t byteCount, MakeJob makeJob) {
        if (std::unique_ptr<Job> spare = spareJob()) return spare;
        if (jobsRefused) return nullptr;
        try {
            if (memoryToSpare(byteCount)) return makeJob();
        } catch (const std::bad_alloc&) {
        }
        jobsRefused = true;
        stopGrowing();
        return nullptr;
    }
    void recycle(std::unique_ptr<Job> job) { spares.push_back(std::move(job)); }

    // Whether the oldest job must be taken back before another is handed in.
    bool full() const { return inFlightCount >= maxInFlight; }
    bool empty() const { return inFlightCount == 0; }
    // Whether a worker has been started, to take the jobs handed in.
    bool hasWorkers() const { return !workers.empty(); }
    // Whether takeOldest() would return at once, a worker having done the oldest job.
    bool oldestIsDone() {
        const std::lock_guard lock(mutex);
        return inFlightCount > 0 && slots[oldest].state == Slot::State::done;
    }
    // Hands a job in, and starts a worker for it where the limit allows.
    void submit(std::unique_ptr<Job> job) {
        queue(std::move(job));
        startWorkerIfUseful();
    }
    // Hands in the last job, which the caller takes back right after those
    // before it: a worker started for it would find little left to do.
    void submitLast(std::unique_ptr<Job> job) { queue(std::move(job)); }

    // The oldest job, done. There must be one.
    Done takeOldest() {
        std::unique_lock lock(mutex);
        Slot& slot = slots[oldest];
        if (slot.state == Slot::State::waiting) {
            slot.state = Slot::State::claimed;
            lock.unlock();
            doHere(slot);
            lock.lock();
        } else {
            done.wait(lock, [&] { return slot.state == Slot::State::done; });
            if (slot.outOfMemory) {
                lock.unlock();
                doHere(slot);
                lock.lock();
            }
        }
        Done taken{std::move(slot.job), std::exchange(slot.error, nullptr)};
        oldest = (oldest + 1) % slots.size();
        --inFlightCount;
        return taken;
    }

    // What the calling thread does jobs with: for a job it takes back and goes on with itself.
    Worker& callingThreadWorker() { return *callerWorker; }

    // For a user that could not make another job, memory being short: from
    // now on no more jobs are in flight at once than now (one at least), and
    // no other worker is started, since it would want jobs of its own.
    void stopGrowing() {
        maxInFlight = std::max<std::size_t>(1, inFlightCount);
        workersRefused = true;
    }

    // The workers finish the jobs they are doing and take no other, nor is
    // another worker started: every job still waiting is done by the
    // calling thread when it is taken back. For a caller that leaves the
    // rest of its jobs, after an error most often.
    void stop() {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        queued.notify_all();
    }

private:
    struct Slot {
        enum class State { waiting, claimed, done };
        std::unique_ptr<Job> job;
        State state = State::waiting;
        bool outOfMemory = false;  // a worker ran out of memory doing it
        std::exception_ptr error;
    };

    struct RunningWorker {
        std::unique_ptr<Worker> worker;
        WorkThread thread;
    };

    void queue(std::unique_ptr<Job> job) {
        {
            const std::lock_guard lock(mutex);
            Slot& slot = slots[(oldest + inFlightCount) % slots.size()];
            slot.job = std::move(job);
            slot.state = Slot::State::waiting;
            slot.outOfMemory = false;
            ++inFlightCount;
        }
        queued.notify_one();
    }

    // Does the job of a slot the workers no longer look at, claimed or done,
    // which is taken back right after.
    void doHere(Slot& slot) {
        slot.outOfMemory = false;
        slot.error = nullptr;
        try {
            doJob(callingThreadWorker(), *slot.job);
        } catch (...) {
            slot.error = std::current_exception();
        }
    }

    void startWorkerIfUseful() {
        // Only this thread writes stopping, so it reads it without the lock.
        if (workersRefused || stopping || workers.size() >= workerLimit) return;
        if (!memoryToSpare(WorkThread::stackSize)) {
            workersRefused = true;
            return;
        }
        try {
            std::unique_ptr<Worker> worker = makeWorker();
            Worker& used = *worker;
            WorkThread thread = startThread([this, &used] { work(used); });
            // Within the room reserved, so nothing throws once the thread runs.
            workers.push_back({std::move(worker), std::move(thread)});
        } catch (const std::system_error&) {
            // No more threads to be had: asking again would be refused too.
            workersRefused = true;
        } catch (const std::bad_alloc&) {
            // Memory is short, and every worker needs some of its own.
            workersRefused = true;
        }
    }

    // The first job no thread has taken, or nullptr. Called with the lock held.
    Slot* firstWaiting() {
        for (std::size_t age = 0; age < inFlightCount; ++age) {
            Slot& slot = slots[(oldest + age) % slots.size()];
            if (slot.state == Slot::State::waiting) return &slot;
        }
        return nullptr;
    }

    void work(Worker& worker) {
        std::unique_lock lock(mutex);
        while (true) {
            Slot* claimed = nullptr;
            // Stopping comes first: the jobs waiting then are the calling
            // thread's, to drop or to do itself, and a worker doing them
            // would only hold up the join.
            queued.wait(lock, [&] { return stopping || (claimed = firstWaiting()) != nullptr; });
            if (stopping) return;
            claimed->state = Slot::State::claimed;
            lock.unlock();
            try {
                doJob(worker, *claimed->job);
            } catch (const std::bad_alloc&) {
                claimed->outOfMemory = true;
            } catch (...) {
                claimed->error = std::current_exception();
            }
            lock.lock();
            claimed->state = Slot::State::done;
            done.notify_all();
        }
    }

    const unsigned workerLimit;
    std::size_t maxInFlight;  // never more than slots.size()
    ThreadStart startThread;
    MakeWorker makeWorker;
    DoJob doJob;

    std::unique_ptr<Worker> callerWorker;
    std::vector<RunningWorker> workers;  // each whole, its thread started
    bool workersRefused = false;
    bool jobsRefused = false;  // no other job was to be had: the work goes on with those made
    std::vector<std::unique_ptr<Job>> spares;

    std::mutex mutex;
    std::condition_variable queued;
    std::condition_variable done;
    // The jobs in flight, oldest first from slots[oldest] on, round the end:
    // a claimed slot stays in place while others come and go.
    std::vector<Slot> slots;
    std::size_t oldest = 0;
    std::size_t inFlightCount = 0;
    bool stopping = false;
};

}  // namespace wpxconv::detail
