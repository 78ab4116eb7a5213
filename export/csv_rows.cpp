#include "export/csv_rows.h"

#include "os/usable_cpus.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <numeric>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Pieces handed on end at multiples of this from the start of the text: a
// write that ends within a block of the file's cache costs the file system
// far more than one that fills it.
constexpr std::size_t kPage = 64 * 1024;
// The caller's own text is staged, and handed on when the stage is half full.
constexpr std::size_t kStage = CsvRowFormatter::kMostHeldBack;
// Slots for n threads: two each, so a thread can go on with its next
// stretch while the caller writes the last, and two for the caller, which
// makes later stretches too while it waits.
constexpr int64_t SlotsFor(int64_t threads) {
    return 2 * threads + 2;
}
// Runs are cut into stretches of at least this many values: fewer would cost
// more in waking and waiting than they give.
constexpr int64_t kLeastStretch = 4096;

// Rows k .. end-1 of the run (k-th: rows.first + k * rows.step) at out, while
// the longest row still fits before outEnd; k is left at the first row not
// formatted. Returns the end of the text.
char* FormatRows(const CsvRows& rows, const CsvLayout& layout, int64_t firstSample, int64_t& k,
                 int64_t end, char* out, const char* outEnd) {
    const HeldData& data = *rows.data;
    const int channels = data.Channels();
    const auto room = static_cast<std::ptrdiff_t>(CsvRowRoom(channels, layout));
    for (; k < end && outEnd - out >= room; ++k) {
        const int64_t s = rows.first + k * rows.step;
        out = FormatCsvRow(data.Sample(static_cast<int32_t>(s)), channels, firstSample + s, layout,
                           out);
    }
    return out;
}

// x^-1 mod m, for x and m > 1 without a common factor.
int64_t Inverse(int64_t x, int64_t m) {
    int64_t r0 = m, r1 = x % m, t0 = 0, t1 = 1;
    while (r1 != 0) {
        const int64_t q = r0 / r1;
        r0 = std::exchange(r1, r0 - q * r1);
        t0 = std::exchange(t1, t0 - q * t1);
    }
    return t0 < 0 ? t0 + m : t0;
}

} // namespace

int64_t csv_detail::RowsToNextPoint(int64_t b, int64_t step, int64_t every, int64_t limit) {
    const int64_t toLimit = (limit - b + step - 1) / step;
    if (every <= 0)
        return 1;
    // The least k >= 1 with k * step = -b (mod every), when there is one.
    const int64_t advance = step % every;
    const int64_t rest = (every - b % every) % every;
    const int64_t common = std::gcd(advance, every);
    if (rest % common != 0)
        return toLimit;
    const int64_t period = every / common;
    int64_t k = period == 1 ? 0 : rest / common * Inverse(advance / common, period) % period;
    if (k == 0)
        k = period;
    return std::min(k, toLimit);
}

int csv_detail::ThreadsFor(int affinityCpus, int quotaCpus) {
    // The caller formats too, and one thread beside it pays already on two.
    return std::clamp(UsableCpuCounts{affinityCpus, quotaCpus}.Cpus() - 1, 0,
                      CsvRowFormatter::kMaxThreads);
}

int CsvRowFormatter::DefaultThreads() {
    const UsableCpuCounts cpus = UsableCpus();
    return csv_detail::ThreadsFor(cpus.affinity, cpus.quota);
}

// The rows are cut into stretches that never cross a progress point,
// numbered from the formatter's start. Stretch s goes into slot s % ring:
// whichever thread claims it first formats it there, once the stretch before
// it in that slot is written; the caller claims the next one to hand on
// itself when no thread has, and formats it into its stage. So the caller
// never waits for a thread that has not begun, and no thread spins: a thread
// waits on a condition variable for a stretch it may claim, the caller for
// the one it hands on next.
//
// Given a stretch of runs (CsvStretch), the threads go on past the run in
// hand to the runs after it, as far as the slots allow, so that the text
// after a progress point is mostly made while the caller writes what comes
// before and waits at the point: without that, every point would cost the
// threads' waking up again.
//
// The threads and their slots are kept from one save to the next: starting
// and joining eight threads takes about a millisecond, a third of a
// million-row save. One formatter at a time has them; one made while they are
// taken (a save started at another save's progress point) formats on its own
// thread.
namespace {

class Workers {
public:
    struct Slot {
        std::unique_ptr<char[]> text;
        std::size_t size = 0;
        int64_t done = -1;  // the stretch it holds, once formatted
        int64_t first = 0;  // the stretch's rows first, first + step, ...
        int64_t count = 0;  // how many
        int64_t formed = 0; // of them; fewer when the rest had no room
    };
    struct Stretch {
        int64_t index, first, count;
    };

    static Workers& Shared() {
        static Workers workers;
        return workers;
    }
    // For a formatter: threads of them, and SlotsFor(threads) slots of
    // blockSize; false when they are taken or none can be had.
    bool Take(int threads, std::size_t blockSize, const CsvLayout& layout, int64_t firstSample);
    // Once no stretch is claimed beyond those the formatter handed on.
    void Give();
    // Joins the threads, when no formatter has them.
    bool Stop();
    int Threads() const { return static_cast<int>(threads.size()); }

    // Under mutex: the next stretch, if one is left and its slot is free.
    bool Claim(Stretch& stretch);
    // Formats a claimed stretch into its slot, the mutex unlocked meanwhile
    // (and with wakeNext, another thread woken then).
    void Make(const Stretch& stretch, std::unique_lock<std::mutex>& lock, bool wakeNext = false);
    // Under mutex: slots may be filled again up to stretch upTo + ring.
    // Returns whether to wake a thread once the mutex is unlocked: one is
    // enough, as each thread that takes a stretch wakes the next while more
    // slots are free, and a caller that woke them all would spend its time
    // in the wake-ups.
    bool Free(int64_t upTo) {
        freed = upTo;
        return waiting > 0;
    }
    Slot& SlotOf(int64_t s) { return slots[static_cast<std::size_t>(s % ring)]; }

    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    mutable std::mutex mutex;
    std::condition_variable work;      // the threads': a stretch to claim
    std::condition_variable formatted; // the caller's: a slot is done
    int64_t awaited = -1;              // the stretch the caller waits for
    int64_t claimed = 0;               // stretches claimed so far
    // The rows to claim: from next at step up to runEnd, and with ahead, on
    // through the runs after it, each up to its next point, below limit.
    HeldDataPtr data; // kept while threads read ahead of the caller
    const HeldData* held = nullptr;
    bool open = false; // stretches are left to claim
    bool ahead = false;
    int64_t step = 1, every = 0, limit = 0, next = 0, runEnd = 0, perStretch = 1;
    int waiting = 0; // threads waiting for a stretch
    int active = 0;  // threads that take part in the formatter's work

private:
    Workers() = default;
    ~Workers();
    void Work(int index);

    bool taken = false;
    bool stopping = false;
    std::vector<Slot> slots;
    std::size_t blockSize = 0;
    int64_t ring = 1;  // slots in use
    int64_t freed = 0; // stretches whose slot may be filled again
    CsvLayout layout;
    int64_t firstSample = 0;
    std::vector<std::jthread> threads;
};

Workers::~Workers() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
        work.notify_all();
    }
    threads.clear(); // joins them
}

bool Workers::Take(int count, std::size_t size, const CsvLayout& shape, int64_t offset) {
    std::lock_guard lock(mutex);
    if (taken || count <= 0)
        return false;
    // No thread is in a stretch now: every one claimed was handed on or
    // awaited before the last formatter gave them back.
    const auto wanted = static_cast<std::size_t>(SlotsFor(count));
    try {
        if (blockSize != size)
            slots.clear();
        if (slots.size() < wanted) {
            slots.resize(wanted);
            for (Slot& slot : slots)
                if (!slot.text)
                    slot.text.reset(new char[size]);
        }
        blockSize = size;
        while (threads.size() < static_cast<std::size_t>(count)) {
            const int index = static_cast<int>(threads.size());
            threads.emplace_back([this, index] { Work(index); });
        }
    } catch (const std::bad_alloc&) {
        slots.clear();
        return false;
    } catch (const std::system_error&) {
        // Go on with the threads there are.
    }
    if (threads.empty())
        return false;
    taken = true;
    active = std::min(count, static_cast<int>(threads.size()));
    ring = SlotsFor(active);
    for (Slot& slot : slots)
        slot.done = -1;
    claimed = freed = 0;
    awaited = -1;
    open = false;
    layout = shape;
    firstSample = offset;
    return true;
}

bool Workers::Stop() {
    std::vector<std::jthread> leaving;
    {
        std::lock_guard lock(mutex);
        if (taken)
            return false;
        taken = stopping = true;
        leaving.swap(threads);
        work.notify_all();
    }
    leaving.clear(); // joins them
    std::lock_guard lock(mutex);
    taken = stopping = false;
    return true;
}

void Workers::Give() {
    std::lock_guard lock(mutex);
    open = false;
    data.reset();
    held = nullptr;
    taken = false;
}

bool Workers::Claim(Stretch& stretch) {
    if (!open || claimed - freed >= ring)
        return false;
    if (next >= runEnd) {
        if (!ahead || next >= limit) {
            open = false;
            return false;
        }
        runEnd = next + csv_detail::RowsToNextPoint(next, step, every, limit) * step;
    }
    const int64_t count = std::min(perStretch, (runEnd - next + step - 1) / step);
    stretch = {claimed++, next, count};
    Slot& slot = SlotOf(stretch.index);
    slot.first = next;
    slot.count = count;
    next += count * step;
    return true;
}

void Workers::Work(int index) {
    std::unique_lock lock(mutex);
    for (;;) {
        ++waiting;
        work.wait(lock,
                  [&] { return stopping || (open && index < active && claimed - freed < ring); });
        --waiting;
        if (stopping)
            return;
        Stretch stretch;
        if (!Claim(stretch))
            continue;
        Make(stretch, lock, waiting > 0 && claimed - freed < ring);
    }
}

void Workers::Make(const Stretch& stretch, std::unique_lock<std::mutex>& lock, bool wakeNext) {
    const CsvRows run{held, stretch.first, step, stretch.count};
    const CsvLayout shape = layout;
    const int64_t offset = firstSample;
    Slot& slot = SlotOf(stretch.index);
    char* const text = slot.text.get();
    const char* const textEnd = text + blockSize;
    lock.unlock();
    if (wakeNext)
        work.notify_one();
    // The slot is this thread's alone until done is set.
    int64_t k = 0;
    slot.size = static_cast<std::size_t>(
        FormatRows(run, shape, offset, k, run.count, text, textEnd) - text);
    slot.formed = k;
    lock.lock();
    slot.done = stretch.index;
    if (awaited == stretch.index)
        formatted.notify_one();
}

} // namespace

struct CsvRowFormatter::Impl {
    struct Pending {
        char* text;
        std::size_t size;
    };

    explicit Impl(const Options& o)
        : wanted(o.threads < 0 ? DefaultThreads() : std::min(o.threads, kMaxThreads)),
          blockSize(std::max(o.blockSize, kMinBlockSize)), parallelFrom(o.parallelFrom),
          layout(o.layout), firstSample(o.firstSample) {}
    ~Impl() { Stop(); }

    bool Start();
    void Stop();
    void Begin(const CsvRows& rows, const CsvStretch* after);
    void Drop(Put put, void* sink);
    void HandOn(Put put, void* sink);
    void FormatHere(const CsvRows& run, int64_t k, int64_t end, Put put, void* sink);
    void Stage(const char* text, std::size_t size, Put put, void* sink);
    void HandStaged(Put put, void* sink);
    void Write(Put put, void* sink, bool all);
    // When put throws, the threads stop first; then only this thread
    // formats, and what was held back is gone.
    template <class F> void Guarded(F f) {
        try {
            f();
        } catch (...) {
            Stop();
            failed = true;
            staged = 0;
            throw;
        }
    }
    void Settle(Put put, void* sink) {
        if (!pending.empty())
            Write(put, sink, false);
    }
    int64_t Ring() const { return SlotsFor(w->active); }

    const int wanted;
    const std::size_t blockSize;
    const int64_t parallelFrom;
    const CsvLayout layout;
    const int64_t firstSample;
    bool failed = false;  // threads or slots could not be had, or a put threw
    Workers* w = nullptr; // while this formatter has them

    // Text not handed on yet: this thread's own in the stage, then the
    // threads' in their slots (pending), which is written from where it is;
    // each write takes all of it up to its last whole page and copies the
    // rest to the stage, so afterwards no slot is taken.
    std::unique_ptr<char[]> stage{new char[kStage]};
    std::size_t staged = 0;
    std::vector<Pending> pending;
    std::size_t pendingSize = 0;
    int64_t pendingFrom = 0; // the first stretch in pending
    int64_t handed = 0;      // stretches handed on, pending or dropped
    int64_t handedTo = 0;    // the row after those handed on
    std::vector<iovec> gather;
    // Text is written once this much is held back, so that less than
    // kMostHeldBack ever is.
    const std::size_t writeFrom = kMostHeldBack - std::min(blockSize, kMostHeldBack / 2);
};

bool CsvRowFormatter::Impl::Start() {
    if (w != nullptr)
        return true;
    if (failed || wanted <= 0)
        return false;
    Workers& shared = Workers::Shared();
    try {
        pending.reserve(static_cast<std::size_t>(SlotsFor(wanted)));
        gather.reserve(static_cast<std::size_t>(SlotsFor(wanted)) + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!shared.Take(wanted, blockSize, layout, firstSample))
        return false;
    w = &shared;
    handed = handedTo = 0;
    return true;
}

// Ends the threads' part: what they are formatting is awaited and dropped,
// with what is pending, and they go back to wait for another formatter.
void CsvRowFormatter::Impl::Stop() {
    if (w == nullptr)
        return;
    {
        std::unique_lock lock(w->mutex);
        w->open = false;
        for (; handed < w->claimed; ++handed) {
            const Workers::Slot& slot = w->SlotOf(handed);
            w->awaited = handed;
            w->formatted.wait(lock, [&] { return slot.done == w->awaited; });
        }
        w->awaited = -1;
    }
    pending.clear();
    pendingSize = 0;
    w->Give();
    w = nullptr;
}

// The rows from rows on, at its step: only those, or with after the runs
// after them too.
void CsvRowFormatter::Impl::Begin(const CsvRows& rows, const CsvStretch* after) {
    const int channels = std::max<int>(rows.data->Channels(), 1);
    // Stretches that fill about a block with values of common length. A
    // run that is not followed is cut in two for each thread and the caller
    // at least, so that the caller writes the first while the others are
    // made.
    const int64_t rowBytes = int64_t{channels} * (layout.exact ? 10 : 7) + (layout.time ? 12 : 0);
    const int64_t byBlock = std::max<int64_t>(1, static_cast<int64_t>(blockSize) / (rowBytes + 2));
    const int64_t split = rows.count / (2 * (int64_t{w->active} + 1)) + 1;
    const int64_t least = kLeastStretch / channels + 1;
    std::lock_guard lock(w->mutex);
    w->ahead = after != nullptr && after->data.get() == rows.data;
    w->data = w->ahead ? after->data : nullptr;
    w->held = rows.data;
    w->step = rows.step;
    w->every = w->ahead ? after->every : 0;
    w->limit = w->ahead ? after->limit : 0;
    w->next = rows.first;
    w->runEnd = rows.first + rows.count * rows.step;
    w->perStretch = w->ahead ? byBlock : std::min(byBlock, std::max(split, least));
    w->open = true;
    if (w->waiting > 0)
        w->work.notify_all();
    handedTo = rows.first;
}

// Ends the rows to claim: the stretches claimed past what is handed on are
// awaited and thrown away, so no thread reads their buffer any more.
void CsvRowFormatter::Impl::Drop(Put put, void* sink) {
    if (w == nullptr)
        return;
    HeldDataPtr letGo;
    bool wake = false;
    std::unique_lock lock(w->mutex);
    w->open = false;
    const int64_t last = w->claimed;
    if (last > handed) {
        lock.unlock();
        // Freeing the dropped slots frees those pending before them too.
        Settle(put, sink);
        lock.lock();
        for (; handed < last; ++handed) {
            const Workers::Slot& slot = w->SlotOf(handed);
            w->awaited = handed;
            w->formatted.wait(lock, [&] { return slot.done == w->awaited; });
        }
        w->awaited = -1;
        wake = w->Free(last);
    }
    letGo = std::move(w->data);
    w->held = nullptr;
    lock.unlock();
    if (wake)
        w->work.notify_one();
}

// The next stretch in the file: from its slot, or made here if no thread has
// claimed it.
void CsvRowFormatter::Impl::HandOn(Put put, void* sink) {
    const int64_t s = handed;
    // Its slot must not hold text still waiting to be written.
    if (!pending.empty() && pendingFrom <= s - Ring())
        Settle(put, sink);
    std::unique_lock lock(w->mutex);
    Workers::Stretch stretch;
    if (w->claimed == s && w->Claim(stretch)) {
        const CsvRows run{w->held, stretch.first, w->step, stretch.count};
        lock.unlock();
        // Handed on already, so that a put that throws waits for no slot.
        handed = s + 1;
        handedTo = run.first + run.count * run.step;
        FormatHere(run, 0, run.count, put, sink);
        lock.lock();
        const bool wake = w->Free(handed); // nothing is pending after FormatHere
        lock.unlock();
        if (wake)
            w->work.notify_one();
        return;
    }
    Workers::Slot& slot = w->SlotOf(s);
    // Rather than wait for it, make later stretches as a thread would.
    for (Workers::Stretch later; slot.done != s && w->Claim(later);)
        w->Make(later, lock);
    w->awaited = s;
    w->formatted.wait(lock, [&] { return slot.done == s; });
    w->awaited = -1;
    const CsvRows run{w->held, slot.first, w->step, slot.count};
    lock.unlock();
    if (pending.empty())
        pendingFrom = s;
    pending.push_back({slot.text.get(), slot.size});
    pendingSize += slot.size;
    handed = s + 1;
    handedTo = run.first + run.count * run.step;
    if (slot.formed < run.count)
        FormatHere(run, slot.formed, run.count, put, sink); // the rest had no room in the slot
    else if (staged + pendingSize >= writeFrom)
        Write(put, sink, false);
}

// Straight into the stage, after what is pending, handed on whenever it is
// half full.
void CsvRowFormatter::Impl::FormatHere(const CsvRows& run, int64_t k, int64_t end, Put put,
                                       void* sink) {
    Settle(put, sink);
    while (k < end) {
        const int64_t from = k;
        staged = static_cast<std::size_t>(FormatRows(run, layout, firstSample, k, end,
                                                     stage.get() + staged, stage.get() + kStage) -
                                          stage.get());
        if (k == from && staged < kPage) {
            // A row longer than the stage holds: made on its own, staged in
            // parts.
            const int channels = run.data->Channels();
            std::vector<char> row(CsvRowRoom(channels, layout));
            const int64_t s = run.first + k * run.step;
            const char* const rowEnd = FormatCsvRow(run.data->Sample(static_cast<int32_t>(s)),
                                                    channels, firstSample + s, layout, row.data());
            Stage(row.data(), static_cast<std::size_t>(rowEnd - row.data()), put, sink);
            ++k;
        }
        if (staged >= kStage / 2 || k < end)
            HandStaged(put, sink);
    }
}

// The stage's whole pages; what follows the last stays.
void CsvRowFormatter::Impl::HandStaged(Put put, void* sink) {
    const std::size_t whole = staged / kPage * kPage;
    if (whole == 0)
        return;
    iovec piece{stage.get(), whole};
    put(sink, &piece, 1);
    staged -= whole;
    std::memmove(stage.get(), stage.get() + whole, staged);
}

// Small pieces of text of the caller's, after what is pending.
void CsvRowFormatter::Impl::Stage(const char* text, std::size_t size, Put put, void* sink) {
    Settle(put, sink);
    while (size > 0) {
        const std::size_t piece = std::min(size, kStage - staged);
        std::memcpy(stage.get() + staged, text, piece);
        staged += piece;
        text += piece;
        size -= piece;
        if (staged >= kStage / 2)
            HandStaged(put, sink);
    }
}

// What is staged and pending up to its last whole page (all: to its end), in
// one gathered write; the rest goes to the stage, and every slot is freed.
void CsvRowFormatter::Impl::Write(Put put, void* sink, bool all) {
    const std::size_t total = staged + pendingSize;
    const std::size_t whole = all ? total : total / kPage * kPage;
    const std::size_t fromStage = std::min(staged, whole);
    if (whole > 0) {
        gather.clear();
        if (fromStage > 0)
            gather.push_back({stage.get(), fromStage});
        std::size_t left = whole - fromStage;
        for (std::size_t n = 0; left > 0; ++n) {
            const std::size_t size = std::min(pending[n].size, left);
            gather.push_back({pending[n].text, size});
            left -= size;
        }
        put(sink, gather.data(), gather.size());
    }
    // The rest, less than a page: the stage's own, then the slots'.
    staged -= fromStage;
    std::memmove(stage.get(), stage.get() + fromStage, staged);
    std::size_t skip = whole - fromStage;
    for (const Pending& p : pending) {
        const std::size_t from = std::min(skip, p.size);
        skip -= from;
        std::memcpy(stage.get() + staged, p.text + from, p.size - from);
        staged += p.size - from;
    }
    if (!pending.empty()) {
        pending.clear();
        pendingSize = 0;
        bool wake;
        {
            std::lock_guard lock(w->mutex);
            wake = w->Free(handed);
        }
        if (wake)
            w->work.notify_one();
    }
}

CsvRowFormatter::CsvRowFormatter(Options options) : m_impl(std::make_unique<Impl>(options)) {
}

CsvRowFormatter::~CsvRowFormatter() = default;

int CsvRowFormatter::Threads() {
    Workers& shared = Workers::Shared();
    std::lock_guard lock(shared.mutex);
    return shared.Threads();
}

int CsvRowFormatter::Waiting() {
    Workers& shared = Workers::Shared();
    std::lock_guard lock(shared.mutex);
    return shared.waiting;
}

bool CsvRowFormatter::StopThreads() {
    return Workers::Shared().Stop();
}

void CsvRowFormatter::Format(const CsvRows& rows, Put put, void* sink, const CsvStretch* after) {
    Impl& m = *m_impl;
    if (rows.count <= 0)
        return;
    m.Guarded([&] {
        // Its rows are those the threads went on to: the same buffer, step
        // and points.
        const bool goesOn = m.w != nullptr && m.w->held == rows.data && m.w->step == rows.step &&
                            m.handedTo == rows.first && after != nullptr && m.w->ahead &&
                            after->data == m.w->data && after->every == m.w->every &&
                            after->limit == m.w->limit;
        if (goesOn) {
            const int64_t end = rows.first + rows.count * rows.step;
            while (m.handedTo < end)
                m.HandOn(put, sink);
            return;
        }
        m.Drop(put, sink);
        // A run that the runs after it follow is worth the threads however
        // short it is: they make those while the caller is away.
        const int64_t channels = std::max<int64_t>(rows.data->Channels(), 1);
        const int64_t values = after != nullptr && after->data.get() == rows.data
                                   ? (after->limit - rows.first) / rows.step * channels
                                   : rows.count * channels;
        if (values < m.parallelFrom || !m.Start()) {
            m.FormatHere(rows, 0, rows.count, put, sink);
            return;
        }
        m.Begin(rows, after);
        const int64_t end = rows.first + rows.count * rows.step;
        while (m.handedTo < end)
            m.HandOn(put, sink);
    });
}

void CsvRowFormatter::Append(const char* p, std::size_t n, Put put, void* sink) {
    Impl& m = *m_impl;
    m.Guarded([&] {
        m.Drop(put, sink);
        m.Stage(p, n, put, sink);
    });
}

void CsvRowFormatter::Finish(Put put, void* sink) {
    Impl& m = *m_impl;
    m.Guarded([&] {
        m.Drop(put, sink);
        m.Write(put, sink, true);
        m.Stop();
    });
}
