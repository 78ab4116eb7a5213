// The ordered pool alone, on a work of its own that knows nothing of CSV:
// every task is made once, by a thread or by the owner, into its own slot,
// and taken in order; no task is claimed before its slot is free; Close
// leaves no thread inside a task; one owner at a time.
#include "export/ordered_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Tasks of itemsPerTask items each, numbered on; an item is one letter.
// Make writes as many as fit in the slot.
class Letters final : public OrderedPool::Work {
public:
    Letters(int64_t tasks, int64_t itemsPerTask, int ring, std::size_t slotBytes)
        : m_tasks(tasks), m_per(itemsPerTask), m_ring(ring), m_slotBytes(slotBytes),
          m_made(static_cast<std::size_t>(tasks)) {}

    bool Next(OrderedPool::Slot& slot) override {
        if (m_next == m_tasks)
            return false;
        // Claimed only with its slot free: fewer than a ring past the freed.
        if (m_next - freed.load() >= m_ring)
            ++claimedEarly;
        slot.from = m_next * m_per;
        slot.count = m_per;
        ++m_next;
        return true;
    }
    void Make(OrderedPool::Slot& slot) override {
        ++inMake;
        ++m_made[static_cast<std::size_t>(slot.from / m_per)];
        slot.size = Text(slot.from, slot.count, slot.bytes.get(), m_slotBytes);
        slot.made = static_cast<int64_t>(slot.size);
        if (slow)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        --inMake;
    }
    // The text of count items from from, at most room of them.
    static std::size_t Text(int64_t from, int64_t count, char* out, std::size_t room) {
        const auto n = std::min(static_cast<std::size_t>(count), room);
        for (std::size_t k = 0; k < n; ++k)
            out[k] = static_cast<char>('a' + (from + static_cast<int64_t>(k)) % 26);
        return n;
    }
    static std::string Whole(int64_t items) {
        std::string text(static_cast<std::size_t>(items), ' ');
        Text(0, items, text.data(), text.size());
        return text;
    }
    const std::vector<std::atomic<int>>& Made() const { return m_made; }

    std::atomic<int64_t> freed{0};
    std::atomic<int> claimedEarly{0};
    std::atomic<int> inMake{0};
    bool slow = false;

private:
    const int64_t m_tasks, m_per;
    const int m_ring;
    const std::size_t m_slotBytes;
    int64_t m_next = 0; // under the pool's mutex
    std::vector<std::atomic<int>> m_made;
};

struct PoolCase {
    const char* name;
    int threads;
    std::size_t slotBytes;
    int64_t tasks, itemsPerTask;
    bool slowTasks; // the owner finds more tasks made, and takes them in slots
};

void PrintTo(const PoolCase& c, std::ostream* os) {
    *os << c.name;
}

class OrderedPoolTest : public ::testing::TestWithParam<PoolCase> {};

// The owner takes the tasks in order: made by the owner itself (kYours) or
// out of their slot (kMade, made whole or as far as the slot holds, the rest
// by the owner), and frees each slot once its text is copied.
TEST_P(OrderedPoolTest, EveryTaskIsMadeOnceAndTakenInOrder) {
    const PoolCase& c = GetParam();
    OrderedPool pool;
    ASSERT_TRUE(pool.Acquire(c.threads, c.slotBytes));
    EXPECT_EQ(pool.Ring(), OrderedPool::SlotsFor(c.threads));
    Letters work(c.tasks, c.itemsPerTask, pool.Ring(), c.slotBytes);
    work.slow = c.slowTasks;
    pool.Open(work, [] {});
    std::string text;
    std::vector<int> byPool; // 1 for a task made in its slot, 0 for the owner's own
    for (int64_t s = 0;; ++s) {
        OrderedPool::Slot* slot = nullptr;
        const OrderedPool::Taken taken = pool.Take(s, slot);
        if (taken == OrderedPool::Taken::kNone) {
            EXPECT_EQ(s, c.tasks);
            break;
        }
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->from, s * c.itemsPerTask);
        int64_t made = 0;
        byPool.push_back(taken == OrderedPool::Taken::kMade);
        if (taken == OrderedPool::Taken::kMade) {
            EXPECT_EQ(slot->done, s);
            text.append(slot->bytes.get(), slot->size);
            made = slot->made;
        }
        std::string rest(static_cast<std::size_t>(slot->count - made), ' ');
        Letters::Text(slot->from + made, slot->count - made, rest.data(), rest.size());
        text += rest;
        work.freed = s + 1;
        pool.Free(s + 1);
    }
    EXPECT_EQ(pool.Close(c.tasks), c.tasks);
    pool.Release();
    EXPECT_EQ(text, Letters::Whole(c.tasks * c.itemsPerTask));
    // A task the owner took as its own is made by no one in the pool.
    for (std::size_t s = 0; s < byPool.size(); ++s)
        EXPECT_EQ(work.Made()[s], byPool[s]) << "task " << s;
    EXPECT_EQ(work.claimedEarly, 0);
    EXPECT_TRUE(pool.Stop());
    EXPECT_EQ(pool.Threads(), 0);
}

INSTANTIATE_TEST_SUITE_P(, OrderedPoolTest,
                         ::testing::Values(PoolCase{"OneThread", 1, 64, 200, 50, false},
                                           PoolCase{"ThreeThreads", 3, 64, 500, 40, false},
                                           PoolCase{"EightThreadsSlowTasks", 8, 64, 300, 30, true},
                                           PoolCase{"SlotsSmallerThanTasks", 3, 16, 200, 50, false},
                                           PoolCase{"NoTask", 2, 64, 0, 10, false},
                                           PoolCase{"OneTask", 2, 64, 1, 10, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Close stops the claims and awaits the tasks in progress, so the owner may
// drop what they read; the next Open numbers on from the tasks claimed.
TEST(OrderedPool, CloseAwaitsEveryTaskInProgress) {
    OrderedPool pool;
    ASSERT_TRUE(pool.Acquire(4, 64));
    Letters work(1000, 10, pool.Ring(), 64);
    work.slow = true;
    pool.Open(work, [] {});
    OrderedPool::Slot* slot = nullptr;
    ASSERT_NE(pool.Take(0, slot), OrderedPool::Taken::kNone);
    const int64_t claimed = pool.Close(1);
    EXPECT_EQ(work.inMake, 0);
    EXPECT_GE(claimed, 1);
    EXPECT_LE(claimed, pool.Ring());
    // Closed: nothing more to take, whatever is left of the work.
    pool.Free(claimed);
    EXPECT_EQ(pool.Take(claimed, slot), OrderedPool::Taken::kNone);
    pool.Release();
}

// One owner at a time, and the threads stay until Stop, which an owner
// holds off.
TEST(OrderedPool, OneOwnerAtATimeAndThreadsKeptUntilStop) {
    OrderedPool pool;
    EXPECT_FALSE(pool.Acquire(0, 64));
    ASSERT_TRUE(pool.Acquire(2, 64));
    EXPECT_FALSE(pool.Acquire(2, 64));
    EXPECT_FALSE(pool.Stop());
    pool.Release();
    EXPECT_EQ(pool.Threads(), 2);
    // Idle threads wait for a task.
    for (int tries = 0; tries < 500 && pool.Waiting() != 2; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(pool.Waiting(), 2);
    ASSERT_TRUE(pool.Acquire(3, 128));
    EXPECT_EQ(pool.Threads(), 3);
    EXPECT_EQ(pool.SlotBytes(), 128u);
    pool.Release();
    EXPECT_TRUE(pool.Stop());
    EXPECT_EQ(pool.Threads(), 0);
}

} // namespace
