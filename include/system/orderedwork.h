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
// system refuses is done without. A job a worker could not do for want of
// memory is done again by the calling thread: a thread that allocates gets
// a memory pool of its own, which a limit on memory may not allow.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "system/interruptions.h"

namespace wpxconv::detail {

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

    // With a workerLimit of 0 every job is done by the calling thread.
    OrderedWork(unsigned workerLimit, MakeWorker makeWorker, DoJob doJob)
        : workerLimit(workerLimit),
          maxInFlight(2 * std::max(1u, workerLimit)),
          makeWorker(std::move(makeWorker)),
          doJob(std::move(doJob)) {}

    ~OrderedWork() {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        queued.notify_all();
        for (std::thread& thread : threads) thread.join();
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
    void recycle(std::unique_ptr<Job> job) { spares.push_back(std::move(job)); }

    // Whether the oldest job must be taken back before another is handed in.
    bool full() const { return inFlight.size() >= maxInFlight; }
    bool empty() const { return inFlight.empty(); }
    // Whether takeOldest() would return at once, a worker having done the oldest job.
    bool oldestIsDone() {
        const std::lock_guard lock(mutex);
        return !inFlight.empty() && inFlight.front().state == Slot::State::done;
    }
    // Waits up to timeout for a worker to finish the oldest job; true once
    // takeOldest() would not wait for a worker: the job is done, or no worker
    // has taken it.
    bool oldestReadyWithin(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        if (inFlight.empty()) return false;
        return done.wait_for(lock, timeout, [&] { return inFlight.front().state != Slot::State::claimed; });
    }

    void submit(std::unique_ptr<Job> job) {
        {
            const std::lock_guard lock(mutex);
            inFlight.emplace_back().job = std::move(job);
        }
        queued.notify_one();
        startWorkerIfUseful();
    }

    // The oldest job, done. There must be one.
    Done takeOldest() {
        std::unique_lock lock(mutex);
        Slot& oldest = inFlight.front();
        if (oldest.state == Slot::State::waiting) {
            oldest.state = Slot::State::claimed;
            lock.unlock();
            doHere(oldest);
            lock.lock();
        } else {
            done.wait(lock, [&] { return oldest.state == Slot::State::done; });
            if (oldest.outOfMemory) {
                lock.unlock();
                doHere(oldest);
                lock.lock();
            }
        }
        Done taken{std::move(oldest.job), oldest.error};
        inFlight.pop_front();
        return taken;
    }

private:
    struct Slot {
        enum class State { waiting, claimed, done };
        std::unique_ptr<Job> job;
        State state = State::waiting;
        bool outOfMemory = false;  // a worker ran out of memory doing it
        std::exception_ptr error;
    };

    // Does the job of a slot the workers no longer look at, claimed or done,
    // which is taken back right after.
    void doHere(Slot& slot) {
        slot.outOfMemory = false;
        slot.error = nullptr;
        try {
            if (!callerWorker) callerWorker = makeWorker();
            doJob(*callerWorker, *slot.job);
        } catch (...) {
            slot.error = std::current_exception();
        }
    }

    void startWorkerIfUseful() {
        if (workersRefused || threads.size() >= workerLimit) return;
        try {
            workers.push_back(makeWorker());
            Worker& worker = *workers.back();
            // The thread starts with the interruptions blocked, so they stay
            // with the thread that writes the output.
            const InterruptionsBlocked blocked;
            threads.emplace_back([this, &worker] { work(worker); });
        } catch (const std::system_error&) {
            workers.pop_back();
            // No more threads to be had: asking again would be refused too.
            workersRefused = true;
        }
    }

    void work(Worker& worker) {
        std::unique_lock lock(mutex);
        while (true) {
            Slot* claimed = nullptr;
            queued.wait(lock, [&] {
                for (Slot& slot : inFlight) {
                    if (slot.state == Slot::State::waiting) {
                        claimed = &slot;
                        return true;
                    }
                }
                return stopping;
            });
            if (claimed == nullptr) return;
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
    const std::size_t maxInFlight;
    MakeWorker makeWorker;
    DoJob doJob;

    std::unique_ptr<Worker> callerWorker;
    std::vector<std::unique_ptr<Worker>> workers;
    std::vector<std::thread> threads;
    bool workersRefused = false;
    std::vector<std::unique_ptr<Job>> spares;

    std::mutex mutex;
    std::condition_variable queued;
    std::condition_variable done;
    std::deque<Slot> inFlight;  // the deque keeps a claimed slot in place while others come and go
    bool stopping = false;
};

}  // namespace wpxconv::detail
