#include "export/csv_rows.h"

#include "export/csv_format.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <numeric>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <sched.h>

namespace {

// Room a value and the separator after it may take.
constexpr std::size_t kValueRoom = kFormatValueBufferSize + 2;
// A pause in a spin, which lets the core's other thread run.
inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Runs formatted on the calling thread use a block of this size on its stack.
constexpr std::size_t kCallerBlockSize = 16 * 1024;

// Formats values [v, end) of the run, value v being channel v % channels of
// its row v / channels, into [out, outEnd) until less than kValueRoom is left;
// v is left where it stopped. Returns the end of the text.
char* FormatValues(const CsvRows& rows, int64_t& v, int64_t end, char* out, char* outEnd) {
    const HeldData& data = *rows.data;
    const int64_t channels = data.channels;
    int64_t k = v / channels;
    int64_t i = v % channels;
    const float* row = data.Sample(static_cast<int32_t>(rows.first + k * rows.step));
    const char* const last = outEnd - kValueRoom;
    while (v < end && out <= last) {
        out += FormatValue(row[i], out);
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

// Lines without values: one line end per row.
void PutEmptyLines(int64_t count, CsvRowFormatter::Put put, void* sink) {
    char block[kCallerBlockSize];
    for (std::size_t i = 0; i < sizeof block; i += 2)
        std::memcpy(block + i, "\r\n", 2);
    while (count > 0) {
        const int64_t lines = std::min<int64_t>(count, sizeof block / 2);
        put(sink, block, static_cast<std::size_t>(lines) * 2);
        count -= lines;
    }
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

// Waits until done(a) holds or stop is set, spinning for a moment first: a
// part is usually ready within microseconds, much sooner than a sleeping
// thread wakes. Whoever sets stop changes a as well, so no wait outlasts it.
template <class T, class Done>
void Await(const std::atomic<T>& a, const std::atomic<bool>& stop, Done done) {
    for (int spin = 0;; ++spin) {
        const T now = a.load(std::memory_order_acquire);
        if (done(now) || stop.load(std::memory_order_acquire))
            return;
        if (spin < 256)
            Relax();
        else
            a.wait(now, std::memory_order_acquire);
    }
}

// Chunk q of a run, a fixed range of its values, is formatted into slot
// q % slots by whichever thread claims it, once chunk q - slots is handed on;
// the caller hands the slots on in chunk order. A chunk whose text outgrows
// its slot is handed on in parts: its thread waits for each part to be taken
// before it goes on.
struct CsvRowFormatter::Impl {
    enum : int { kEmpty, kPart, kLastPart, kStopped };
    struct Slot {
        std::unique_ptr<char[]> text;
        std::size_t size = 0;
        std::atomic<int> state{kEmpty};
    };

    explicit Impl(const Options& o)
        : wanted(o.threads < 0 ? DefaultThreads() : std::min(o.threads, kMaxThreads)),
          blockSize(std::max(o.blockSize, kMinBlockSize)), parallelFrom(o.parallelFrom) {}

    ~Impl() { Stop(); }

    bool Start();
    void Stop();
    void Work();
    void FormatHere(const CsvRows& rows, Put put, void* sink) const;
    void FormatInParallel(const CsvRows& rows, Put put, void* sink);

    const int wanted;
    const std::size_t blockSize;
    const int64_t parallelFrom;
    bool failed = false; // threads or slots could not be had, or a put threw

    std::vector<std::thread> threads;
    std::unique_ptr<Slot[]> slots;
    int64_t slotCount = 0;
    std::atomic<bool> stopping{false};
    std::atomic<uint64_t> runs{0};     // runs started; threads wait for the next
    std::atomic<int64_t> consumed{0};  // chunks of the run in hand handed on whole

    // The run in hand and the chunks claimed, under mutex.
    std::mutex mutex;
    CsvRows rows;
    int64_t values = 0;
    int64_t chunkValues = 1;
    int64_t chunks = 0;
    int64_t claimed = 0;
};

int CsvRowFormatter::DefaultThreads() {
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) != 0)
        return 0;
    return std::min(CPU_COUNT(&cores), kMaxThreads);
}

bool CsvRowFormatter::Impl::Start() {
    if (!threads.empty())
        return true;
    if (failed || wanted <= 0)
        return false;
    // Two slots per thread keep each busy while the caller hands a slot on.
    const auto count = 2 * static_cast<std::size_t>(wanted);
    slots.reset(new (std::nothrow) Slot[count]);
    bool held = slots != nullptr;
    for (std::size_t n = 0; held && n < count; ++n) {
        slots[n].text.reset(new (std::nothrow) char[blockSize]);
        held = slots[n].text != nullptr;
    }
    if (held) {
        slotCount = static_cast<int64_t>(count);
        try {
            for (int n = 0; n < wanted; ++n)
                threads.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            // Go on with the threads there are.
        }
    }
    if (threads.empty()) {
        slots.reset();
        failed = true;
        return false;
    }
    return true;
}

void CsvRowFormatter::Impl::Stop() {
    stopping.store(true, std::memory_order_release);
    runs.fetch_add(1, std::memory_order_release);
    runs.notify_all();
    consumed.fetch_add(slotCount + 1, std::memory_order_release);
    consumed.notify_all();
    for (int64_t n = 0; n < slotCount; ++n) {
        slots[static_cast<std::size_t>(n)].state.store(kStopped, std::memory_order_release);
        slots[static_cast<std::size_t>(n)].state.notify_all();
    }
    for (std::thread& thread : threads)
        thread.join();
    threads.clear();
    slots.reset();
    slotCount = 0;
}

void CsvRowFormatter::Impl::Work() {
    uint64_t seen = 0;
    for (;;) {
        Await(runs, stopping, [&](uint64_t now) { return now != seen; });
        if (stopping.load(std::memory_order_acquire))
            return;
        seen = runs.load(std::memory_order_acquire);
        for (;;) {
            CsvRows run;
            int64_t chunk, v, end;
            {
                std::lock_guard lock(mutex);
                if (claimed >= chunks)
                    break;
                chunk = claimed++;
                run = rows;
                v = chunk * chunkValues;
                end = std::min(v + chunkValues, values);
            }
            Await(consumed, stopping, [&](int64_t now) { return now > chunk - slotCount; });
            Slot& slot = slots[static_cast<std::size_t>(chunk % slotCount)];
            for (;;) {
                if (stopping.load(std::memory_order_acquire))
                    return;
                char* const text = slot.text.get();
                slot.size =
                    static_cast<std::size_t>(FormatValues(run, v, end, text, text + blockSize) - text);
                const bool last = v == end;
                slot.state.store(last ? kLastPart : kPart, std::memory_order_release);
                slot.state.notify_one();
                if (last)
                    break;
                Await(slot.state, stopping, [](int now) { return now != kPart; });
            }
        }
    }
}

void CsvRowFormatter::Impl::FormatHere(const CsvRows& run, Put put, void* sink) const {
    char block[kCallerBlockSize];
    const int64_t end = run.count * run.data->channels;
    for (int64_t v = 0; v < end;) {
        const char* const stop = FormatValues(run, v, end, block, block + sizeof block);
        put(sink, block, static_cast<std::size_t>(stop - block));
    }
}

void CsvRowFormatter::Impl::FormatInParallel(const CsvRows& run, Put put, void* sink) {
    const int64_t total = run.count * run.data->channels;
    // Small chunks spread a short run over every thread; large ones fill a
    // slot with values of common length (up to 7 bytes with their separator).
    const int64_t most = static_cast<int64_t>(blockSize / 8);
    const int64_t spread = (total + slotCount - 1) / slotCount;
    int64_t count;
    {
        std::lock_guard lock(mutex);
        rows = run;
        values = total;
        chunkValues = std::max<int64_t>(1, std::min(most, spread));
        chunks = count = (total + chunkValues - 1) / chunkValues;
        claimed = 0;
        consumed.store(0, std::memory_order_relaxed);
    }
    runs.fetch_add(1, std::memory_order_release);
    runs.notify_all();

    try {
        for (int64_t chunk = 0; chunk < count; ++chunk) {
            Slot& slot = slots[static_cast<std::size_t>(chunk % slotCount)];
            for (bool last = false; !last;) {
                Await(slot.state, stopping, [](int now) { return now != kEmpty; });
                last = slot.state.load(std::memory_order_acquire) == kLastPart;
                put(sink, slot.text.get(), slot.size);
                slot.state.store(kEmpty, std::memory_order_release);
                if (last) {
                    consumed.fetch_add(1, std::memory_order_release);
                    consumed.notify_all();
                } else {
                    slot.state.notify_one();
                }
            }
        }
    } catch (...) {
        Stop();
        failed = true;
        throw;
    }
}

CsvRowFormatter::CsvRowFormatter(Options options) : m_impl(std::make_unique<Impl>(options)) {
}

CsvRowFormatter::~CsvRowFormatter() = default;

void CsvRowFormatter::Format(const CsvRows& rows, Put put, void* sink) {
    if (rows.count <= 0)
        return;
    if (rows.data->channels <= 0) {
        PutEmptyLines(rows.count, put, sink);
        return;
    }
    if (rows.count * rows.data->channels >= m_impl->parallelFrom && m_impl->Start())
        m_impl->FormatInParallel(rows, put, sink);
    else
        m_impl->FormatHere(rows, put, sink);
}

int CsvRowFormatter::Threads() const {
    return static_cast<int>(m_impl->threads.size());
}
