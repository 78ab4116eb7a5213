#include "export/ordered_pool.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

OrderedPool::~OrderedPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_work.notify_all();
    m_threads.clear(); // joins them
}

bool OrderedPool::Acquire(int threads, std::size_t slotBytes) {
    std::lock_guard lock(m_mutex);
    if (m_owned || threads <= 0)
        return false;
    // No thread is in a task now: every one claimed was taken or awaited
    // before the last owner gave them back.
    const auto wanted = static_cast<std::size_t>(SlotsFor(threads));
    try {
        if (m_slotBytes != slotBytes)
            m_slots.clear();
        if (m_slots.size() < wanted) {
            m_slots.resize(wanted);
            for (Slot& slot : m_slots)
                if (!slot.bytes)
                    slot.bytes.reset(new char[slotBytes]);
        }
        m_slotBytes = slotBytes;
        while (m_threads.size() < static_cast<std::size_t>(threads)) {
            const int index = static_cast<int>(m_threads.size());
            m_threads.emplace_back([this, index] { Run(index); });
        }
    } catch (const std::bad_alloc&) {
        m_slots.clear();
        return false;
    } catch (const std::system_error&) {
        // Go on with the threads there are.
    }
    if (m_threads.empty())
        return false;
    m_owned = true;
    m_active = std::min(threads, static_cast<int>(m_threads.size()));
    m_ring = SlotsFor(m_active);
    for (Slot& slot : m_slots)
        slot.done = -1;
    m_claimed = m_freed = 0;
    m_awaited = -1;
    m_open = false;
    m_of = nullptr;
    return true;
}

void OrderedPool::Release() {
    std::lock_guard lock(m_mutex);
    m_open = false;
    m_of = nullptr;
    m_owned = false;
}

bool OrderedPool::Stop() {
    std::vector<std::jthread> leaving;
    {
        std::lock_guard lock(m_mutex);
        if (m_owned)
            return false;
        m_owned = m_stopping = true;
        leaving.swap(m_threads);
    }
    m_work.notify_all();
    leaving.clear(); // joins them
    std::lock_guard lock(m_mutex);
    m_owned = m_stopping = false;
    return true;
}

int OrderedPool::Threads() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_threads.size());
}

int OrderedPool::Waiting() const {
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

void OrderedPool::OpenLocked(Work& work) {
    m_of = &work;
    m_open = true;
}

int64_t OrderedPool::Close(int64_t from) {
    std::unique_lock lock(m_mutex);
    m_open = false;
    for (int64_t s = from; s < m_claimed; ++s) {
        const Slot& slot = SlotOf(s);
        m_awaited = s;
        m_done.wait(lock, [&] { return slot.done == s; });
    }
    m_awaited = -1;
    return m_claimed;
}

bool OrderedPool::Claim(int64_t& s) {
    if (!m_open || m_claimed - m_freed >= m_ring)
        return false;
    if (!m_of->Next(SlotOf(m_claimed))) {
        m_open = false;
        return false;
    }
    s = m_claimed++;
    return true;
}

void OrderedPool::Make(int64_t s, std::unique_lock<std::mutex>& lock, bool wakeNext) {
    Slot& slot = SlotOf(s);
    Work& work = *m_of;
    lock.unlock();
    if (wakeNext)
        m_work.notify_one();
    // The slot is this thread's alone until done is set.
    work.Make(slot);
    lock.lock();
    slot.done = s;
    if (m_awaited == s)
        m_done.notify_one();
}

void OrderedPool::Run(int index) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_waiting;
        m_work.wait(lock, [&] {
            return m_stopping || (m_open && index < m_active && m_claimed - m_freed < m_ring);
        });
        --m_waiting;
        if (m_stopping)
            return;
        int64_t s = 0;
        if (!Claim(s))
            continue;
        Make(s, lock, m_waiting > 0 && m_claimed - m_freed < m_ring);
    }
}

OrderedPool::Taken OrderedPool::Take(int64_t s, Slot*& slot) {
    std::unique_lock lock(m_mutex);
    slot = &SlotOf(s);
    if (m_claimed <= s) {
        int64_t mine = 0;
        return Claim(mine) ? Taken::kYours : Taken::kNone;
    }
    // Rather than wait for it, make later tasks as a thread would.
    for (int64_t later = 0; slot->done != s && Claim(later);)
        Make(later, lock, false);
    m_awaited = s;
    m_done.wait(lock, [&] { return slot->done == s; });
    m_awaited = -1;
    return Taken::kMade;
}

void OrderedPool::Free(int64_t upTo) {
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        m_freed = std::max(m_freed, upTo);
        wake = m_waiting > 0;
    }
    // One is enough: each thread that claims a task wakes the next while
    // more slots are free, and an owner that woke them all would spend its
    // time in the wake-ups.
    if (wake)
        m_work.notify_one();
}
