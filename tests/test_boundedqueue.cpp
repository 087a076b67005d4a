// The queue between the stages of the decoding pipeline: items in order, no
// more of them held than its places, the end and what ended it behind them,
// and a taker that gives up freeing the giver.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "system/boundedqueue.h"

using namespace wpxconv::detail;

namespace {

using testing::StrEq;
using testing::ThrowsMessage;

// Everything a taker gets until the end.
std::vector<int> takeAll(BoundedQueue<int>& queue) {
    std::vector<int> taken;
    while (const std::optional<int> item = queue.pop()) taken.push_back(*item);
    return taken;
}

TEST(BoundedQueue, ItemsComeOutInTheOrderTheyWentIn) {
    constexpr int itemCount = 5000;
    for (const std::size_t capacity : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
        SCOPED_TRACE(capacity);
        BoundedQueue<int> queue(capacity);
        std::thread giver([&] {
            for (int item = 0; item < itemCount; ++item) EXPECT_TRUE(queue.push(item));
            queue.close();
        });
        std::vector<int> expected(itemCount);
        for (int item = 0; item < itemCount; ++item) expected[static_cast<std::size_t>(item)] = item;
        EXPECT_EQ(takeAll(queue), expected);
        giver.join();
        EXPECT_FALSE(queue.pop().has_value());  // the end stays the end
    }
}

TEST(BoundedQueue, TheGiverIsNeverAheadByMoreThanTheCapacity) {
    // Each push that returned put its item in the queue or in the taker's
    // hands, so what came back from push() never exceeds what the taker has
    // taken by more than the queue holds.
    constexpr std::size_t capacity = 3;
    constexpr int itemCount = 20000;
    BoundedQueue<int> queue(capacity);
    std::atomic<int> pushed{0};
    std::atomic<int> taken{0};
    int giverAhead = 0;  // the furthest each saw, kept by each alone
    int takerAhead = 0;
    std::thread giver([&] {
        for (int item = 0; item < itemCount; ++item) {
            queue.push(item);
            giverAhead = std::max(giverAhead, pushed.fetch_add(1) + 1 - taken.load());
        }
        queue.close();
    });
    while (queue.pop()) {
        takerAhead = std::max(takerAhead, pushed.load() - taken.load());
        taken.fetch_add(1);
    }
    giver.join();
    EXPECT_EQ(taken.load(), itemCount);
    // The taker counts an item only after it took it, so one more may look ahead.
    EXPECT_LE(giverAhead, static_cast<int>(capacity) + 1);
    EXPECT_LE(takerAhead, static_cast<int>(capacity) + 1);
}

TEST(BoundedQueue, HoldsAsManyItemsAsItsCapacityWithoutATaker) {
    BoundedQueue<std::unique_ptr<int>> queue(4);
    for (int item = 0; item < 4; ++item) EXPECT_TRUE(queue.push(std::make_unique<int>(item)));
    for (int item = 0; item < 4; ++item) {
        std::optional<std::unique_ptr<int>> taken = queue.tryPop();
        ASSERT_TRUE(taken.has_value());
        EXPECT_EQ(**taken, item);
    }
    EXPECT_FALSE(queue.tryPop().has_value());  // empty and open: nothing, at once
}

TEST(BoundedQueue, TheErrorItWasClosedWithComesAfterTheItems) {
    BoundedQueue<int> queue(3);
    for (int item = 0; item < 3; ++item) queue.push(item);
    queue.close(std::make_exception_ptr(std::runtime_error("Couldn't read input file.")));
    EXPECT_FALSE(queue.push(3));  // nothing goes in after the end
    for (int item = 0; item < 3; ++item) EXPECT_EQ(queue.pop(), std::optional<int>(item));
    for (int call = 0; call < 2; ++call) {
        EXPECT_THAT([&] { queue.pop(); }, ThrowsMessage<std::runtime_error>(StrEq("Couldn't read input file.")));
    }
    EXPECT_THAT([&] { queue.tryPop(); }, ThrowsMessage<std::runtime_error>(StrEq("Couldn't read input file.")));
}

TEST(BoundedQueue, ClosingWithoutAnErrorEndsAWaitingTaker) {
    BoundedQueue<int> queue(2);
    std::optional<int> taken = 7;
    std::thread taker([&] { taken = queue.pop(); });
    queue.close();
    taker.join();
    EXPECT_FALSE(taken.has_value());
}

TEST(BoundedQueue, StoppingFreesAGiverWaitingForRoomAndDropsTheItems) {
    BoundedQueue<std::shared_ptr<int>> queue(2);
    const auto item = std::make_shared<int>(1);
    EXPECT_TRUE(queue.push(item));
    EXPECT_TRUE(queue.push(item));
    std::atomic<bool> thirdWentIn{true};
    std::thread giver([&] { thirdWentIn = queue.push(item); });  // waits: the queue is full
    queue.stop();
    giver.join();
    EXPECT_FALSE(thirdWentIn.load());
    EXPECT_EQ(item.use_count(), 1);  // the two held were dropped
    EXPECT_FALSE(queue.pop().has_value());
    EXPECT_FALSE(queue.push(item));
}

TEST(BoundedQueue, StoppingOutranksTheClosingError) {
    // A taker that gave up does not meet what ended the giver.
    BoundedQueue<int> queue(2);
    queue.push(1);
    queue.close(std::make_exception_ptr(std::runtime_error("Couldn't read input file.")));
    queue.stop();
    EXPECT_FALSE(queue.pop().has_value());
}

}  // namespace
