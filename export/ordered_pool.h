// A fixed set of worker threads that make numbered tasks into a ring of
// slots, for one owner that takes the results in task order.
//
// Tasks are numbered 0, 1, 2, ... from the owner's Acquire on; task s goes
// into slot s % Ring(). Three steps, all under one mutex:
//   claim:    whoever claims task s first (a thread, or the owner in Take)
//             asks the work for it (Work::Next) and makes it (Work::Make,
//             with the mutex unlocked); a task is claimed only when its slot
//             is free, that is s < freed + Ring() (Free);
//   complete: the slot is marked done with s, and an owner waiting for s is
//             woken;
//   take:     the owner takes task s once it is done, in order; when no
//             thread has claimed s yet, Take claims it for the owner, who
//             makes it wherever it likes, so the owner never waits for a
//             thread that has not begun. While it waits it makes later tasks
//             itself rather than idle.
// Nothing spins: a thread waits on a condition variable for a task it may
// claim, the owner on another for the one it takes next. A thread that
// claims a task wakes one more while slots are free, so Free wakes at most
// one.
//
// The pool knows nothing of what the tasks make: a slot is bytes, and the
// work says what its numbers mean.
#ifndef VELLOBRIN_EXPORT_ORDERED_POOL_H
#define VELLOBRIN_EXPORT_ORDERED_POOL_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class OrderedPool {
public:
    struct Slot {
        std::unique_ptr<char[]> bytes; // SlotBytes() of them
        std::size_t size = 0;          // made
        int64_t from = 0, count = 0;   // the task, in the work's own numbers (Next)
        int64_t made = 0;              // of count; fewer when the rest had no room (Make)
        int64_t done = -1;             // the task it holds, once made
    };

    // What the tasks are. Next runs under the pool's mutex, Make on any
    // thread without it; both only between Open and the Close that follows.
    class Work {
    public:
        // Sets slot.from and slot.count for the next task; false when no
        // task is left.
        virtual bool Next(Slot& slot) = 0;
        // Makes slot's task into slot.bytes, setting size and made.
        virtual void Make(Slot& slot) = 0;

    protected:
        ~Work() = default;
    };

    // Slots for n threads: two each, so a thread can go on with its next
    // task while the owner writes its last, and two for the owner, which
    // makes later tasks too while it waits.
    static constexpr int64_t SlotsFor(int64_t threads) { return 2 * threads + 2; }

    // A pool of its own; threads start on the first Acquire.
    OrderedPool() = default;
    // Joins the threads; no owner may have them.
    ~OrderedPool();
    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;

    // For one owner at a time: threads of them (started as needed, kept
    // after) and SlotsFor(threads) slots of slotBytes, tasks numbered from 0.
    // False when another owner has them, or no thread or slot can be had.
    bool Acquire(int threads, std::size_t slotBytes);
    // Gives them back; no task may be claimed beyond those taken (Close).
    void Release();
    // Joins the threads when no owner has them; false otherwise.
    bool Stop();

    // Tasks to claim from work, numbered on from the last; setUp runs under
    // the mutex first, so the work may change what Next reads.
    template <class F> void Open(Work& work, F&& setUp) {
        {
            std::lock_guard lock(m_mutex);
            setUp();
            OpenLocked(work);
        }
        // Every waiting thread may find a task: the ring is free.
        m_work.notify_all();
    }
    // No more claims; awaits every task claimed from task `from` on. Returns
    // the number of tasks claimed so far.
    int64_t Close(int64_t from);

    enum class Taken {
        kNone,  // no task s: none was left to claim
        kYours, // claimed for the owner, who makes it (slot->from and count say what)
        kMade,  // made into *slot
    };
    // Task s, the next after those taken; slot is set but for kNone. Its
    // slot stays the owner's until Free passes s.
    Taken Take(int64_t s, Slot*& slot);
    // The slots of tasks before upTo may be filled again.
    void Free(int64_t upTo);

    int Ring() const { return static_cast<int>(m_ring); }
    std::size_t SlotBytes() const { return m_slotBytes; }
    int Threads() const;
    int Waiting() const;

private:
    void OpenLocked(Work& work);
    // Under the mutex: task m_claimed into its slot, if one is left and its
    // slot is free.
    bool Claim(int64_t& s);
    // Makes claimed task s, the mutex unlocked meanwhile.
    void Make(int64_t s, std::unique_lock<std::mutex>& lock, bool wakeNext);
    Slot& SlotOf(int64_t s) { return m_slots[static_cast<std::size_t>(s % m_ring)]; }
    void Run(int index);

    mutable std::mutex m_mutex;
    std::condition_variable m_work; // the threads': a task to claim
    std::condition_variable m_done; // the owner's: the task it awaits is done
    bool m_owned = false;
    bool m_stopping = false;
    bool m_open = false; // tasks may be left to claim
    Work* m_of = nullptr;
    int64_t m_claimed = 0; // tasks claimed so far
    int64_t m_freed = 0;   // tasks whose slot may be filled again
    int64_t m_awaited = -1;
    int64_t m_ring = 1;
    int m_active = 0;  // threads that take part for this owner
    int m_waiting = 0; // threads waiting for a task
    std::size_t m_slotBytes = 0;
    std::vector<Slot> m_slots;
    std::vector<std::jthread> m_threads;
};

#endif
