#include "export/csv_rows.h"

#include "export/csv_format.h"
#include "export/csv_layout.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <numeric>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <sched.h>
#include <sys/uio.h>

namespace {

// Pieces handed on end at multiples of this from the start of the text: a
// write that ends within a block of the file's cache costs the file system
// far more than one that fills it.
constexpr std::size_t kPage = 64 * 1024;
// Room a value and the separator after it may take.
constexpr std::ptrdiff_t kValueRoom = kFormatValueBufferSize + 2;
// A pause in a spin, which lets the core's other thread run.
inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// A lock for a few loads and stores, which every thread takes at the start
// of a run: a waiter spins rather than sleeps.
class SpinLock {
public:
    void lock() {
        while (m_held.exchange(true, std::memory_order_acquire)) {
            for (int spin = 0; m_held.load(std::memory_order_relaxed); ++spin) {
                if (spin < 64)
                    Relax();
                else
                    std::this_thread::yield();
            }
        }
    }
    void unlock() { m_held.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_held{false};
};

// The caller's own text is staged, and handed on when the stage is half full.
constexpr std::size_t kStage = CsvRowFormatter::kMostHeldBack;
// How long a thread spins before it sleeps.
constexpr std::chrono::microseconds kSpinFor{300};
// Runs formatted on the calling thread use a block of this size on its stack.
constexpr std::size_t kCallerBlockSize = 16 * 1024;

// Formats values [v, end) of the run, value v being channel v % channels of
// its row v / channels, into [out, outEnd) until less than the room of the
// next value is left; v is left where it stopped. Returns the end of the text.
char* FormatValues(const CsvRows& rows, const CsvLayout& layout, int64_t& v, int64_t end, char* out,
                   char* outEnd) {
    const HeldData& data = *rows.data;
    const int64_t channels = data.Channels();
    int64_t k = v / channels;
    int64_t i = v % channels;
    const float* row = data.Sample(static_cast<int32_t>(rows.first + k * rows.step));
    // Whole rows while there is room for the longest: no test per value.
    const auto rowRoom =
        static_cast<std::ptrdiff_t>(CsvRowRoom(static_cast<int>(channels), layout));
    while (i == 0 && end - v >= channels && outEnd - out >= rowRoom) {
        out =
            FormatCsvRow(row, static_cast<int>(channels), rows.first + k * rows.step, layout, out);
        v += channels;
        if (v == end)
            return out;
        row = data.Sample(static_cast<int32_t>(rows.first + ++k * rows.step));
    }
    // The rest value by value, each with the time before it when it starts
    // a row.
    const std::ptrdiff_t timeRoom = layout.time ? csv_detail::kTimeRoom : 0;
    while (v < end && outEnd - out >= kValueRoom + (i == 0 ? timeRoom : 0)) {
        if (i == 0 && layout.time)
            out = csv_detail::FormatTimeColumn(rows.first + k * rows.step, layout, out);
        out = csv_detail::FormatLaidOutValue(row[i], layout, out);
        ++v;
        if (++i < channels) {
            *out++ = ',';
            continue;
        }
        std::memcpy(out, "\r\n", 2);
        out += 2;
        i = 0;
        if (v < end)
            row = data.Sample(static_cast<int32_t>(rows.first + ++k * rows.step));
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

namespace csv_detail {

int64_t RowsToNextPoint(int64_t b, int64_t step, int64_t every, int64_t limit) {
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

} // namespace csv_detail

// Waits until done(a) holds or stop is set, spinning for a while first: the
// next part, slot or run is usually there within microseconds, much sooner
// than a sleeping thread wakes, and a progress point takes tens of them.
// Whoever sets stop changes a as well, so no wait outlasts it.
template <class T, class Done>
void Await(const std::atomic<T>& a, const std::atomic<bool>& stop, Done done) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    bool spinning = true;
    for (unsigned spin = 1;; ++spin) {
        const T now = a.load(std::memory_order_acquire);
        if (done(now) || stop.load(std::memory_order_acquire))
            return;
        if (spinning && spin % 64 == 0)
            spinning = Clock::now() - start < kSpinFor;
        if (spinning)
            Relax();
        else
            a.wait(now, std::memory_order_acquire);
    }
}

namespace {

enum : int { kEmpty, kPart, kLastPart, kStopped };

// Where one thread puts the text of a chunk, or of a part of one.
struct Slot {
    std::unique_ptr<char[]> text;
    std::size_t size = 0;
    int64_t end = 0; // the chunk's end, with its last part
    std::atomic<int> state{kEmpty};
};

// The formatting threads and their slots, kept from one save to the next:
// starting eight threads, faulting in their blocks and joining the threads
// again takes about as long as writing a million one-channel rows. One
// formatter at a time has them; one made while they are taken (a save
// started at another save's progress point) formats on its own thread.
class Pool {
public:
    static Pool& Get() {
        static Pool pool;
        return pool;
    }

    // Up to threads of them calling work(job), and threads + 2 slots of
    // blockSize; 0 threads when they are taken or none can be had.
    int Take(int threads, std::size_t blockSize, void (*work)(void*), void* job, Slot*& slots,
             int64_t& slotCount);
    // After the job has told its threads to stop: waits until none is in it.
    void Give();

    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

private:
    Pool() = default;
    ~Pool();
    void Wait(std::size_t index);

    std::mutex m_mutex;
    std::condition_variable m_wake; // a new job, or the end
    std::condition_variable m_left; // a thread has left its job
    bool m_taken = false;
    bool m_quitting = false;
    uint64_t m_serial = 0; // jobs given out
    void (*m_work)(void*) = nullptr;
    void* m_job = nullptr;
    std::size_t m_wanted = 0; // threads 0 .. wanted-1 take the job
    int m_inside = 0;         // threads in the job now
    std::vector<std::thread> m_threads;
    std::unique_ptr<Slot[]> m_slots;
    std::size_t m_slotCount = 0;
    std::size_t m_blockSize = 0;
};

Pool::~Pool() {
    {
        std::lock_guard lock(m_mutex);
        m_quitting = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

void Pool::Wait(std::size_t index) {
    uint64_t seen = 0;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_quitting || m_serial != seen; });
        if (m_quitting)
            return;
        seen = m_serial;
        if (index >= m_wanted || m_job == nullptr)
            continue;
        void (*const work)(void*) = m_work;
        void* const job = m_job;
        ++m_inside;
        lock.unlock();
        work(job);
        lock.lock();
        if (--m_inside == 0)
            m_left.notify_all();
    }
}

int Pool::Take(int threads, std::size_t blockSize, void (*work)(void*), void* job, Slot*& slots,
               int64_t& slotCount) {
    std::unique_lock lock(m_mutex);
    if (m_taken || threads <= 0)
        return 0;
    // Two slots more than threads keep each thread busy while the caller
    // hands a slot on.
    const auto count = static_cast<std::size_t>(threads) + 2;
    if (m_blockSize != blockSize || m_slotCount < count) {
        m_slots.reset();
        m_slotCount = 0;
        std::unique_ptr<Slot[]> fresh(new (std::nothrow) Slot[count]);
        bool held = fresh != nullptr;
        for (std::size_t n = 0; held && n < count; ++n) {
            fresh[n].text.reset(new (std::nothrow) char[blockSize]);
            held = fresh[n].text != nullptr;
        }
        if (!held)
            return 0;
        m_slots = std::move(fresh);
        m_slotCount = count;
        m_blockSize = blockSize;
    }
    try {
        while (m_threads.size() < static_cast<std::size_t>(threads)) {
            const std::size_t index = m_threads.size();
            m_threads.emplace_back([this, index] { Wait(index); });
        }
    } catch (const std::system_error&) {
        // Go on with the threads there are.
    }
    const std::size_t given = std::min(m_threads.size(), static_cast<std::size_t>(threads));
    if (given == 0)
        return 0;
    for (std::size_t n = 0; n < count; ++n)
        m_slots[n].state.store(kEmpty, std::memory_order_relaxed);
    m_taken = true;
    m_work = work;
    m_job = job;
    m_wanted = given;
    ++m_serial;
    slots = m_slots.get();
    slotCount = static_cast<int64_t>(count);
    lock.unlock();
    m_wake.notify_all();
    return static_cast<int>(given);
}

void Pool::Give() {
    std::unique_lock lock(m_mutex);
    m_job = nullptr;
    m_left.wait(lock, [&] { return m_inside == 0; });
    m_taken = false;
}

} // namespace

// Chunk q, a range of values of one run, is formatted into slot q % slots by
// whichever thread claims it, once chunk q - slots is handed on; the caller
// hands the slots on in chunk order, and formats a chunk itself when no
// thread has claimed it by then. Chunks are counted over the whole text, and
// those of a run follow those of the run before. Chunks grow from small ones,
// which start a run at once, to a whole block, which keeps the writes large.
// They grow by a fifth each: the chunks at the start are all formatted at
// once, and each must be done by the time the caller has written those before
// it, which one thread formats about three times slower than they are
// written. A chunk whose text outgrows its slot is handed on in parts: its
// thread waits for each part to be taken before it goes on.
//
// Given a stretch, the threads go on from the run in hand to the runs that
// follow it, so that the text after a progress point is mostly made while
// the caller writes what comes before and waits at the point.
struct CsvRowFormatter::Impl {
    struct Chunk {
        int64_t index, v, end;
    };

    explicit Impl(const Options& o)
        : wanted(o.threads < 0 ? DefaultThreads() : std::min(o.threads, kMaxThreads)),
          // A block holds one value at least, with the time before it.
          blockSize(
              std::max(o.blockSize, kMinBlockSize + (o.layout.time ? csv_detail::kTimeRoom : 0))),
          parallelFrom(o.parallelFrom), layout(o.layout) {}

    ~Impl() { Stop(); }

    bool Start();
    void Stop();
    void Work();
    bool Claim(Chunk& chunk, CsvRows& run, int64_t only = -1);
    void Begin(const CsvRows& rows, int64_t values, const CsvStretch* stretch);
    void Drop(Put put, void* sink);
    void FormatHere(const CsvRows& rows, Put put, void* sink);
    void HandStaged(Put put, void* sink);
    void HandOn(int64_t values, Put put, void* sink);
    void Stage(const char* text, std::size_t size, Put put, void* sink);
    void Take(char* text, std::size_t size, int64_t chunk, bool last, Put put, void* sink);
    void Release(int64_t chunk, bool last);
    void Write(Put put, void* sink, bool settle, bool all = false);
    void Settle(Put put, void* sink) {
        if (!taken.empty())
            Write(put, sink, true);
    }
    template <class F> void Guarded(F f);
    // The largest chunk of a run of values: a block's room for values of
    // common length, up to 7 bytes with their separator.
    int64_t MostChunk(int64_t count) const {
        return std::max<int64_t>(1, std::min(static_cast<int64_t>(blockSize / 8), count));
    }
    // The run after run in the stretch: its rows up to the next point, none
    // at or past the stretch's end. Under claimLock, or on the caller's thread.
    CsvRows Following(const CsvRows& run) const {
        const int64_t first = run.first + run.count * run.step;
        return {run.data, first, run.step,
                first < limit ? csv_detail::RowsToNextPoint(first, run.step, every, limit) : 0};
    }

    const int wanted;
    const std::size_t blockSize;
    const int64_t parallelFrom;
    const CsvLayout layout;
    bool failed = false; // threads or slots could not be had, or a put threw
    // Text not handed on yet: small pieces collect here, so that the file
    // gets few large writes; the stage is the small carry when its own room
    // cannot be had. Either holds two blocks at least.
    std::unique_ptr<char[]> ownStage{new (std::nothrow) char[kStage]};
    char carry[2 * kPage];
    char* const stage = ownStage ? ownStage.get() : carry;
    const std::size_t stageRoom = ownStage ? kStage : sizeof carry;
    std::size_t staged = 0;
    // Text in the slots that is taken, in chunk order after what is staged,
    // and not written yet: written from where it is, in gathered writes of
    // whole pages, and its slots handed back as they are written.
    struct Taken {
        char* text;
        std::size_t size;
        int64_t chunk;
        bool last; // of its chunk
    };
    std::vector<Taken> taken;
    std::size_t takenSize = 0;
    std::vector<iovec> gather;
    // Staged and taken text is written once there is this much; less stays,
    // so that less than kMostHeldBack is ever held back.
    const std::size_t writeFrom =
        blockSize + kPage < kMostHeldBack ? kMostHeldBack - blockSize : kPage;

    // The caller's: chunks handed on or dropped, the run that the threads
    // format after the last one handed on, and the buffer they read it from.
    int64_t handed = 0;
    bool expecting = false;
    CsvRows expected;
    HeldDataPtr aheadData;

    int threads = 0; // of the pool, in this formatter's work
    Slot* slots = nullptr;
    int64_t slotCount = 0;
    std::atomic<bool> stopping{false};
    std::atomic<uint64_t> runs{0};    // runs begun; threads wait for the next
    std::atomic<int64_t> consumed{0}; // chunks handed on or dropped

    // The run in hand, the stretch after it and the chunks claimed, under
    // claimLock.
    SpinLock claimLock;
    CsvRows rows;
    int64_t values = 0;
    int64_t claimed = 0;    // chunks
    int64_t claimedEnd = 0; // values of the run in hand
    int64_t nextSize = 1;   // values of the next chunk
    int64_t mostSize = 1;   // values of the largest chunk
    bool going = false;     // the runs after it are to be formatted too
    int64_t every = 0, limit = 0;
};

int CsvRowFormatter::DefaultThreads() {
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) != 0)
        return 0;
    // The calling thread formats too, when the others fall behind. With two
    // cores or fewer, threads that wait for each other cost more than they
    // give, the more so when anything else runs.
    const int count = CPU_COUNT(&cores);
    return count <= 2 ? 0 : std::min(count - 1, kMaxThreads);
}

bool CsvRowFormatter::Impl::Start() {
    if (threads > 0)
        return true;
    if (failed || wanted <= 0)
        return false;
    threads = Pool::Get().Take(
        wanted, blockSize, [](void* job) { static_cast<Impl*>(job)->Work(); }, this, slots,
        slotCount);
    failed = threads == 0;
    if (!failed) {
        try {
            taken.reserve(static_cast<std::size_t>(slotCount));
            gather.reserve(static_cast<std::size_t>(slotCount) + 1);
        } catch (const std::bad_alloc&) {
            Stop();
            failed = true;
        }
    }
    return !failed;
}

void CsvRowFormatter::Impl::Stop() {
    if (threads == 0)
        return;
    stopping.store(true, std::memory_order_release);
    runs.fetch_add(1, std::memory_order_release);
    runs.notify_all();
    consumed.fetch_add(slotCount + 1, std::memory_order_release);
    consumed.notify_all();
    for (int64_t n = 0; n < slotCount; ++n) {
        slots[static_cast<std::size_t>(n)].state.store(kStopped, std::memory_order_release);
        slots[static_cast<std::size_t>(n)].state.notify_all();
    }
    Pool::Get().Give();
    taken.clear();
    takenSize = 0;
    threads = 0;
    slots = nullptr;
    slotCount = 0;
    expecting = false;
    aheadData.reset();
}

// The next chunk, if there is one (and it is chunk only, when given): of the
// run in hand, or else of the run after it in the stretch.
bool CsvRowFormatter::Impl::Claim(Chunk& chunk, CsvRows& run, int64_t only) {
    std::lock_guard lock(claimLock);
    if (claimedEnd >= values) {
        if (!going)
            return false;
        const CsvRows next = Following(rows);
        if (next.count == 0)
            return false;
        rows = next;
        values = rows.count * rows.data->Channels();
        claimedEnd = 0;
        mostSize = MostChunk(values);
        nextSize = std::min(nextSize, mostSize);
    }
    if (only >= 0 && claimed != only)
        return false;
    chunk = {claimed++, claimedEnd, std::min(claimedEnd + nextSize, values)};
    claimedEnd = chunk.end;
    nextSize = std::min(nextSize + nextSize / 5 + 1, mostSize);
    run = rows;
    return true;
}

void CsvRowFormatter::Impl::Work() {
    uint64_t seen = 0;
    for (;;) {
        Await(runs, stopping, [&](uint64_t now) { return now != seen; });
        if (stopping.load(std::memory_order_acquire))
            return;
        seen = runs.load(std::memory_order_acquire);
        Chunk chunk;
        CsvRows run;
        while (Claim(chunk, run)) {
            Await(consumed, stopping, [&](int64_t now) { return now > chunk.index - slotCount; });
            Slot& slot = slots[static_cast<std::size_t>(chunk.index % slotCount)];
            for (;;) {
                if (stopping.load(std::memory_order_acquire))
                    return;
                char* const text = slot.text.get();
                slot.size = static_cast<std::size_t>(
                    FormatValues(run, layout, chunk.v, chunk.end, text, text + blockSize) - text);
                slot.end = chunk.end;
                const bool last = chunk.v == chunk.end;
                slot.state.store(last ? kLastPart : kPart, std::memory_order_release);
                slot.state.notify_one();
                if (last)
                    break;
                Await(slot.state, stopping, [](int now) { return now != kPart; });
            }
        }
    }
}

// A run of values in place of what the threads were doing, which the caller
// has handed on or dropped, from small chunks on; with a stretch, the threads
// go on to the runs after it.
void CsvRowFormatter::Impl::Begin(const CsvRows& run, int64_t total, const CsvStretch* stretch) {
    aheadData = stretch != nullptr ? stretch->data : nullptr;
    {
        // A thread may still be in Claim from the run before, reading the
        // stretch's bounds.
        std::lock_guard lock(claimLock);
        every = stretch != nullptr ? stretch->every : 0;
        limit = stretch != nullptr ? stretch->limit : 0;
        rows = run;
        values = total;
        claimedEnd = 0;
        mostSize = MostChunk(total);
        // The first chunk a thirty-second of a block's.
        nextSize =
            std::max<int64_t>(1, std::min(static_cast<int64_t>(blockSize / 8 / 32), mostSize));
        going = stretch != nullptr;
    }
    runs.fetch_add(1, std::memory_order_release);
    runs.notify_all();
}

// Ends what the threads format ahead: no chunk is claimed after this, and
// each one claimed is awaited and thrown away, so no thread reads the buffer
// it came from any more.
void CsvRowFormatter::Impl::Drop(Put put, void* sink) {
    if (!expecting)
        return;
    expecting = false;
    // The chunks to throw away need the slots of those taken.
    Settle(put, sink);
    int64_t last;
    {
        std::lock_guard lock(claimLock);
        going = false;
        values = claimedEnd;
        last = claimed;
    }
    for (; handed < last; ++handed) {
        Slot& slot = slots[static_cast<std::size_t>(handed % slotCount)];
        for (bool done = false; !done;) {
            Await(slot.state, stopping, [](int now) { return now != kEmpty; });
            done = slot.state.load(std::memory_order_acquire) != kPart;
            Release(handed, done);
        }
    }
    aheadData.reset();
}

// Straight into the stage, handed on whenever it is half full.
void CsvRowFormatter::Impl::FormatHere(const CsvRows& run, Put put, void* sink) {
    Settle(put, sink);
    const int64_t end = run.count * run.data->Channels();
    for (int64_t v = 0; v < end;) {
        staged = static_cast<std::size_t>(
            FormatValues(run, layout, v, end, stage + staged, stage + stageRoom) - stage);
        if (staged >= stageRoom / 2 || v < end)
            HandStaged(put, sink);
    }
}

// The stage's whole blocks; what follows the last stays. Nothing is taken.
void CsvRowFormatter::Impl::HandStaged(Put put, void* sink) {
    const std::size_t whole = staged / kPage * kPage;
    if (whole == 0)
        return;
    staged -= whole;
    iovec piece{stage, whole};
    put(sink, &piece, 1);
    std::memmove(stage, stage + whole, staged);
}

// Small pieces of text of the caller's, after all taken so far.
void CsvRowFormatter::Impl::Stage(const char* text, std::size_t size, Put put, void* sink) {
    Settle(put, sink);
    while (size > 0) {
        const std::size_t piece = std::min(size, stageRoom - staged);
        std::memcpy(stage + staged, text, piece);
        staged += piece;
        text += piece;
        size -= piece;
        if (staged >= stageRoom / 2)
            HandStaged(put, sink);
    }
}

// The slot's text for chunk, or a part of it (last: its last part), next.
void CsvRowFormatter::Impl::Take(char* text, std::size_t size, int64_t chunk, bool last, Put put,
                                 void* sink) {
    taken.push_back({text, size, chunk, last});
    takenSize += size;
    // A chunk's next part goes into the same slot.
    if (!last)
        Settle(put, sink);
    else if (staged + takenSize >= writeFrom)
        Write(put, sink, false);
}

// The slot of chunk, or of a part of it, may be filled again.
void CsvRowFormatter::Impl::Release(int64_t chunk, bool last) {
    Slot& slot = slots[static_cast<std::size_t>(chunk % slotCount)];
    slot.state.store(kEmpty, std::memory_order_release);
    if (!last) {
        slot.state.notify_one();
        return;
    }
    consumed.fetch_add(1, std::memory_order_release);
    consumed.notify_all();
}

// What is staged and taken, up to its last whole page (all: to its end), in
// one gathered write; the slots written are handed back. With settle, the
// rest is copied to the stage, so that no slot stays taken.
void CsvRowFormatter::Impl::Write(Put put, void* sink, bool settle, bool all) {
    const std::size_t total = staged + takenSize;
    const std::size_t whole = all ? total : total / kPage * kPage;
    if (whole > 0) {
        const std::size_t fromStage = std::min(staged, whole);
        gather.clear();
        if (fromStage > 0)
            gather.push_back({stage, fromStage});
        std::size_t left = whole - fromStage;
        for (std::size_t n = 0; left > 0; ++n) {
            const std::size_t size = std::min(taken[n].size, left);
            gather.push_back({taken[n].text, size});
            left -= size;
        }
        put(sink, gather.data(), gather.size());
        staged -= fromStage;
        std::memmove(stage, stage + fromStage, staged);
        left = whole - fromStage;
        takenSize -= left;
        std::size_t done = 0;
        for (; done < taken.size() && taken[done].size <= left; ++done) {
            left -= taken[done].size;
            Release(taken[done].chunk, taken[done].last);
        }
        if (left > 0) {
            taken[done].text += left;
            taken[done].size -= left;
        }
        taken.erase(taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(done));
    }
    if (settle) {
        for (const Taken& t : taken) {
            std::memcpy(stage + staged, t.text, t.size);
            staged += t.size;
            Release(t.chunk, t.last);
        }
        taken.clear();
        takenSize = 0;
    }
}

// The chunks of the next total values, in order, which the threads format
// or have formatted ahead.
void CsvRowFormatter::Impl::HandOn(int64_t total, Put put, void* sink) {
    for (int64_t end = 0; end < total; ++handed) {
        // The slot this chunk goes into must not be taken still.
        if (!taken.empty() && taken.front().chunk <= handed - slotCount)
            Settle(put, sink);
        Slot& slot = slots[static_cast<std::size_t>(handed % slotCount)];
        Chunk chunk;
        CsvRows mine;
        if (Claim(chunk, mine, handed)) {
            char* const text = slot.text.get();
            for (bool last = false; !last;) {
                const char* const stop =
                    FormatValues(mine, layout, chunk.v, chunk.end, text, text + blockSize);
                last = chunk.v == chunk.end;
                Take(text, static_cast<std::size_t>(stop - text), handed, last, put, sink);
            }
            end = chunk.end;
        } else {
            for (bool last = false; !last;) {
                Await(slot.state, stopping, [](int now) { return now != kEmpty; });
                last = slot.state.load(std::memory_order_acquire) == kLastPart;
                end = slot.end;
                Take(slot.text.get(), slot.size, handed, last, put, sink);
            }
        }
    }
}

// When put throws, the threads stop first; then only this thread formats.
template <class F> void CsvRowFormatter::Impl::Guarded(F f) {
    try {
        f();
    } catch (...) {
        Stop();
        failed = true;
        throw;
    }
}

CsvRowFormatter::CsvRowFormatter(Options options) : m_impl(std::make_unique<Impl>(options)) {
}

CsvRowFormatter::~CsvRowFormatter() = default;

void CsvRowFormatter::Format(const CsvRows& rows, Put put, void* sink, const CsvStretch* after) {
    Impl& m = *m_impl;
    if (rows.count <= 0)
        return;
    m.Guarded([&] {
        const bool ahead = m.expecting && rows == m.expected && after != nullptr &&
                           after->data == m.aheadData && after->every == m.every &&
                           after->limit == m.limit;
        if (!ahead)
            m.Drop(put, sink);
        const int64_t channels = rows.data->Channels();
        if (channels <= 0) {
            // Lines without values: one line end per row.
            char block[kCallerBlockSize];
            for (std::size_t i = 0; i < sizeof block; i += 2)
                std::memcpy(block + i, "\r\n", 2);
            for (int64_t count = rows.count; count > 0;) {
                const int64_t lines = std::min<int64_t>(count, kCallerBlockSize / 2);
                m.Stage(block, static_cast<std::size_t>(lines) * 2, put, sink);
                count -= lines;
            }
            return;
        }
        // A run that follows others in a stretch is worth the threads however
        // short it is: they make it while the caller is away.
        const int64_t total = rows.count * channels;
        const bool stretch = after != nullptr && after->data.get() == rows.data &&
                             (after->limit - rows.first) / rows.step * channels >= m.parallelFrom;
        if ((!ahead && total < m.parallelFrom && !stretch) || !m.Start()) {
            m.FormatHere(rows, put, sink);
            return;
        }
        if (!ahead)
            m.Begin(rows, total, stretch ? after : nullptr);
        m.HandOn(total, put, sink);
        // The run the threads go on with, if they do; past the stretch's end
        // they read nothing more.
        const CsvRows next = m.Following(rows);
        m.expecting = m.aheadData != nullptr && next.count > 0;
        if (m.expecting)
            m.expected = next;
        else
            m.aheadData.reset();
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
    m.Guarded([&] { m.Write(put, sink, false, true); });
}
