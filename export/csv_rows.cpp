#include "export/csv_rows.h"

#include "export/ordered_pool.h"
#include "export/page_writer.h"
#include "os/usable_cpus.h"

#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

namespace {

// The caller's own text is staged, and handed on when the stage is half full.
constexpr std::size_t kStage = CsvRowFormatter::kMostHeldBack;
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

// The rows are cut into stretches that never cross a progress point: the
// pool's tasks, each a stretch's first row and row count at the run's step,
// made into a slot by whichever thread claims it, or by the caller into the
// page writer's stage when no thread has claimed the one it hands on next.
//
// Formatting ahead, the one policy of this file: given the runs that follow
// a run (CsvStretch), the tasks go on past the run in hand to the runs after
// it, as far as the slots allow, so that the text after a progress point is
// mostly made while the caller writes what comes before and waits at the
// point: without that, every point would cost the threads' waking up again.
//
// The pool and its slots are kept from one save to the next: starting and
// joining eight threads takes about a millisecond, a third of a million-row
// save. One formatter at a time has them; one made while they are taken (a
// save started at another save's progress point) formats on its own thread.
namespace {

OrderedPool& SharedPool() {
    static OrderedPool pool;
    return pool;
}

} // namespace

struct CsvRowFormatter::Impl final : OrderedPool::Work {
    explicit Impl(const Options& o)
        : wanted(o.threads < 0 ? DefaultThreads() : std::min(o.threads, kMaxThreads)),
          blockSize(std::max(o.blockSize, kMinBlockSize)), parallelFrom(o.parallelFrom),
          layout(o.layout), firstSample(o.firstSample), formatAhead(o.formatAhead),
          writer(kStage, {o.alignPages, o.gather}) {}
    ~Impl() { Stop(); }

    // The pool's work: the rows to claim, from next at step up to runEnd,
    // and with ahead on through the runs after it, each up to its next
    // point, below limit. Next runs under the pool's mutex; Make reads only
    // what changes while no task is claimed.
    bool Next(OrderedPool::Slot& slot) override;
    void Make(OrderedPool::Slot& slot) override;

    bool Start();
    void Stop();
    void Begin(const CsvRows& rows, const CsvStretch* after);
    void Drop(Put put, void* sink);
    bool HandOn(Put put, void* sink);
    void HandOnTo(const CsvRows& rows, Put put, void* sink);
    void FormatHere(const CsvRows& run, int64_t k, int64_t end, Put put, void* sink);
    // Writes what is held; slots lent to the writer are free again after.
    void Write(Put put, void* sink, bool all) {
        const bool lent = writer.Lending();
        writer.Write(put, sink, all);
        if (lent)
            pool->Free(handed);
    }
    // What the slots lent is written before the stage takes more text.
    void Settle(Put put, void* sink) {
        if (writer.Lending())
            Write(put, sink, false);
    }
    // When put throws, the threads stop first; then only this thread
    // formats, and what was held back is gone.
    template <class F> void Guarded(F f) {
        try {
            f();
        } catch (...) {
            Stop();
            failed = true;
            writer.Forget();
            throw;
        }
    }

    const int wanted;
    const std::size_t blockSize;
    const int64_t parallelFrom;
    const CsvLayout layout;
    const int64_t firstSample;
    const bool formatAhead;
    bool failed = false;         // threads or slots could not be had, or a put threw
    OrderedPool* pool = nullptr; // while this formatter has it

    // The tasks' rows; set in Begin under the pool's mutex, next and runEnd
    // moved on by Next.
    HeldDataPtr data; // kept while threads read ahead of the caller
    const HeldData* held = nullptr;
    bool ahead = false;
    int64_t step = 1, every = 0, limit = 0, next = 0, runEnd = 0, perStretch = 1;

    // Text not handed on yet: this thread's own in the writer's stage, then
    // the slots' lent to it.
    PageWriter writer;
    int64_t lentFrom = 0; // the first task whose slot is lent
    int64_t handed = 0;   // tasks handed on, lent or dropped
    int64_t handedTo = 0; // the row after those handed on
    // Text is written once this much is held back, so that less than
    // kMostHeldBack ever is.
    const std::size_t writeFrom = kMostHeldBack - std::min(blockSize, kMostHeldBack / 2);
};

bool CsvRowFormatter::Impl::Next(OrderedPool::Slot& slot) {
    if (next >= runEnd) {
        if (!ahead || next >= limit)
            return false;
        runEnd = next + csv_detail::RowsToNextPoint(next, step, every, limit) * step;
    }
    const int64_t count = std::min(perStretch, (runEnd - next + step - 1) / step);
    slot.from = next;
    slot.count = count;
    next += count * step;
    return true;
}

void CsvRowFormatter::Impl::Make(OrderedPool::Slot& slot) {
    const CsvRows run{held, slot.from, step, slot.count};
    char* const text = slot.bytes.get();
    int64_t k = 0;
    slot.size = static_cast<std::size_t>(
        FormatRows(run, layout, firstSample, k, run.count, text, text + blockSize) - text);
    slot.made = k;
}

bool CsvRowFormatter::Impl::Start() {
    if (pool != nullptr)
        return true;
    if (failed || wanted <= 0)
        return false;
    if (!writer.Reserve(static_cast<std::size_t>(OrderedPool::SlotsFor(wanted))))
        return false;
    if (!SharedPool().Acquire(wanted, blockSize))
        return false;
    pool = &SharedPool();
    handed = handedTo = 0;
    return true;
}

// Ends the threads' part: what they are formatting is awaited and dropped,
// with what is lent, and they go back to wait for another formatter.
void CsvRowFormatter::Impl::Stop() {
    if (pool == nullptr)
        return;
    pool->Close(handed);
    if (writer.Lending())
        writer.Forget();
    data.reset();
    held = nullptr;
    pool->Release();
    pool = nullptr;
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
    const int64_t threads = (pool->Ring() - 2) / 2;
    const int64_t split = rows.count / (2 * (threads + 1)) + 1;
    const int64_t least = kLeastStretch / channels + 1;
    const bool followed = after != nullptr && after->data.get() == rows.data;
    pool->Open(*this, [&] {
        ahead = followed;
        data = followed ? after->data : nullptr;
        held = rows.data;
        step = rows.step;
        every = followed ? after->every : 0;
        limit = followed ? after->limit : 0;
        next = rows.first;
        runEnd = rows.first + rows.count * rows.step;
        perStretch = followed ? byBlock : std::min(byBlock, std::max(split, least));
    });
    handedTo = rows.first;
}

// Ends the rows to claim: the tasks claimed past what is handed on are
// awaited and thrown away, so no thread reads their buffer any more.
void CsvRowFormatter::Impl::Drop(Put put, void* sink) {
    if (pool == nullptr)
        return;
    const int64_t last = pool->Close(handed);
    if (last > handed) {
        // Freeing the dropped slots frees those lent before them too.
        Settle(put, sink);
        handed = last;
        pool->Free(last);
    }
    data.reset();
    held = nullptr;
}

// The next stretch in the file: from its slot, or made here if no thread has
// claimed it; false when there is no next task.
bool CsvRowFormatter::Impl::HandOn(Put put, void* sink) {
    const int64_t s = handed;
    // Its slot must not hold text still lent to the writer.
    if (writer.Lending() && lentFrom <= s - pool->Ring())
        Settle(put, sink);
    OrderedPool::Slot* slot = nullptr;
    const OrderedPool::Taken taken = pool->Take(s, slot);
    if (taken == OrderedPool::Taken::kNone)
        return false;
    const CsvRows run{held, slot->from, step, slot->count};
    // Handed on already, so that a put that throws waits for no slot.
    handed = s + 1;
    handedTo = run.first + run.count * run.step;
    if (taken == OrderedPool::Taken::kYours) {
        FormatHere(run, 0, run.count, put, sink);
        pool->Free(handed); // nothing is lent after FormatHere
        return true;
    }
    if (!writer.Lending())
        lentFrom = s;
    writer.Lend(slot->bytes.get(), slot->size);
    if (slot->made < run.count)
        FormatHere(run, slot->made, run.count, put, sink); // the rest had no room in the slot
    else if (writer.Held() >= writeFrom)
        Write(put, sink, false);
    return true;
}

// Every stretch up to the end of rows, which the tasks in hand cover.
void CsvRowFormatter::Impl::HandOnTo(const CsvRows& rows, Put put, void* sink) {
    const int64_t end = rows.first + rows.count * rows.step;
    while (handedTo < end) {
        if (!HandOn(put, sink)) {
            // Not expected: the tasks cover the run. Its rest, here.
            const CsvRows rest{rows.data, handedTo, rows.step,
                               (end - handedTo + rows.step - 1) / rows.step};
            FormatHere(rest, 0, rest.count, put, sink);
            handedTo = end;
        }
    }
}

// Straight into the stage, after what is lent, handed on whenever it is
// half full.
void CsvRowFormatter::Impl::FormatHere(const CsvRows& run, int64_t k, int64_t end, Put put,
                                       void* sink) {
    Settle(put, sink);
    while (k < end) {
        const int64_t from = k;
        writer.Made(FormatRows(run, layout, firstSample, k, end, writer.Room(), writer.RoomEnd()));
        if (k == from && writer.Held() < PageWriter::kPage) {
            // A row longer than the stage holds: made on its own, staged in
            // parts.
            const int channels = run.data->Channels();
            std::vector<char> row(CsvRowRoom(channels, layout));
            const int64_t s = run.first + k * run.step;
            const char* const rowEnd = FormatCsvRow(run.data->Sample(static_cast<int32_t>(s)),
                                                    channels, firstSample + s, layout, row.data());
            writer.Copy(row.data(), static_cast<std::size_t>(rowEnd - row.data()), put, sink);
            ++k;
        }
        if (writer.HalfFull() || k < end)
            writer.HandStaged(put, sink);
    }
}

CsvRowFormatter::CsvRowFormatter(Options options) : m_impl(std::make_unique<Impl>(options)) {
}

CsvRowFormatter::~CsvRowFormatter() = default;

int CsvRowFormatter::Threads() {
    return SharedPool().Threads();
}

int CsvRowFormatter::Waiting() {
    return SharedPool().Waiting();
}

bool CsvRowFormatter::StopThreads() {
    return SharedPool().Stop();
}

void CsvRowFormatter::Format(const CsvRows& rows, Put put, void* sink, const CsvStretch* after) {
    Impl& m = *m_impl;
    if (rows.count <= 0)
        return;
    if (!m.formatAhead)
        after = nullptr;
    m.Guarded([&] {
        // Its rows are those the threads went on to: the same buffer, step
        // and points.
        const bool goesOn = m.pool != nullptr && m.held == rows.data && m.step == rows.step &&
                            m.handedTo == rows.first && after != nullptr && m.ahead &&
                            after->data == m.data && after->every == m.every &&
                            after->limit == m.limit;
        if (goesOn) {
            m.HandOnTo(rows, put, sink);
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
        m.HandOnTo(rows, put, sink);
    });
}

void CsvRowFormatter::Append(const char* p, std::size_t n, Put put, void* sink) {
    Impl& m = *m_impl;
    m.Guarded([&] {
        m.Drop(put, sink);
        m.Settle(put, sink);
        m.writer.Copy(p, n, put, sink);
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
