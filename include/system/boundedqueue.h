#pragma once

// Items handed from the threads of one stage of a pipeline to the next, in
// order, through a queue of a few places: the giver waits while it is full,
// the taker while it is empty, so no stage runs further ahead than that.
//
// The end and what ended it travel behind the items: the giver closes the
// queue, with the error that stopped it if one did, and the taker meets that
// error only once every item given before it is taken. A taker that gives
// up stops the queue instead, which frees a giver waiting for room.
//
// Its places are made with it, so neither side allocates as items go
// through: a thread that allocates gets a malloc arena of its own.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace wpxconv::detail {

// Item must be default-constructible and movable; an empty place holds a
// default one.
template <typename Item>
class BoundedQueue {
public:
    // capacity: the items it holds at most; at least 1.
    explicit BoundedQueue(std::size_t capacity) : places(capacity) {}
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    // Waits for room, then adds item behind the others. False, the item
    // dropped, once the queue is stopped or closed.
    bool push(Item item) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return ended() || count < places.size(); });
        if (ended()) return false;
        places[(oldest + count) % places.size()] = std::move(item);
        ++count;
        lock.unlock();
        changed.notify_all();
        return true;
    }

    // Waits for the oldest item and takes it. None once the queue is closed
    // and every item taken, or once it is stopped. Throws the error it was
    // closed with, once every item before it is taken, and at every call
    // after that.
    std::optional<Item> pop() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return ended() || count > 0; });
        return takeOldest(lock);
    }

    // The same without waiting: none while the queue is empty and open.
    std::optional<Item> tryPop() {
        std::unique_lock lock(mutex);
        return takeOldest(lock);
    }

    // For the giver: nothing comes after the items given so far. error, if
    // any, is what pop() throws once they are taken.
    void close(std::exception_ptr error = nullptr) {
        {
            const std::lock_guard lock(mutex);
            closed = true;
            closingError = std::move(error);
        }
        changed.notify_all();
    }

    // For a taker that gives up: the items are dropped, on the calling
    // thread, and from now on push() returns false and pop() none, in the
    // threads waiting in them too.
    void stop() {
        {
            const std::lock_guard lock(mutex);
            stopped = true;
            for (; count > 0; --count, oldest = (oldest + 1) % places.size()) places[oldest] = Item();
        }
        changed.notify_all();
    }

private:
    bool ended() const { return closed || stopped; }

    std::optional<Item> takeOldest(std::unique_lock<std::mutex>& lock) {
        if (count == 0) {
            if (closingError && !stopped) std::rethrow_exception(closingError);
            return std::nullopt;
        }
        std::optional<Item> taken(std::move(places[oldest]));
        places[oldest] = Item();
        oldest = (oldest + 1) % places.size();
        --count;
        lock.unlock();
        changed.notify_all();
        return taken;
    }

    std::mutex mutex;
    std::condition_variable changed;  // an item came or went, or the queue ended
    // The items, oldest first from places[oldest] on, round the end.
    std::vector<Item> places;
    std::size_t oldest = 0;
    std::size_t count = 0;
    bool closed = false;
    bool stopped = false;
    std::exception_ptr closingError;
};

}  // namespace wpxconv::detail
