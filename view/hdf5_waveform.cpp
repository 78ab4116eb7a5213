/*
 * Loads an HDF5 capture as a waveform and follows it as it grows. Load opens the reader, turns the
 * attributes into the caption, unit and spacing kept in m_base, and reads all rows; Grow refreshes
 * the reader and reads on from the last block boundary. Both go through ReadRows, which tries
 * MapRows first and falls back to reading through the library. The finest pairs gather in
 * m_finest, and Picture makes a separate waveform from them each time. Load, Grow and the raw row
 * reads take one lock for the whole process.
 */
#include "view/hdf5_waveform.h"

#include "export/hdf5_reader.h"
#include "os/usable_cpus.h"
#include "view/capture_metadata.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include <atomic>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The serial HDF5 library is not safe on two threads at once; the picture
// reads rows for a close look on the window's thread, which also follows.
std::mutex& LibraryLock() {
    // A local static is made on first use, and the language makes that safe across threads.
    static std::mutex lock;
    return lock;
}

// Rows read at a time: whole blocks of the finest scale, 16 MiB of four
// channels.
constexpr int64_t kRowsPerRead = Envelope::kBaseBlock * 16384;

// An attribute of the right name but another kind counts as absent.
const Hdf5Attribute* Text(const std::vector<Hdf5Attribute>& a, const char* name) {
    const Hdf5Attribute* found = FindAttribute(a, name);
    return found && found->kind == Hdf5Attribute::Kind::kText ? found : nullptr;
}

// Takes integers as well as floating numbers. A missing or textual attribute gives 0, which Load
// then treats as no row spacing.
double Number(const std::vector<Hdf5Attribute>& a, const char* name) {
    const Hdf5Attribute* found = FindAttribute(a, name);
    if (!found)
        return 0.0;
    if (found->kind == Hdf5Attribute::Kind::kNumber)
        return found->number;
    if (found->kind == Hdf5Attribute::Kind::kInteger)
        return static_cast<double>(found->integer);
    return 0.0;
}

// Rows for a close look, read from the file on demand. It shares ownership of the reader, so a
// waveform handed out can still read after Hdf5Waveform has let its own pointer go.
class Hdf5Rows : public RawSamples {
public:
    explicit Hdf5Rows(std::shared_ptr<Hdf5Reader> reader) : m_reader(std::move(reader)) {}

    bool Read(int64_t first, int64_t count, std::vector<float>* out) const override {
        // Held over the range check too, since Grow may refresh this same reader from another
        // thread.
        const std::lock_guard<std::mutex> hold(LibraryLock());
        // Written as a subtraction because first + count could overflow. With 100 rows, 20 from
        // row 90 are refused, as 20 exceeds 10.
        if (first < 0 || count <= 0 || count > m_reader->Rows() - first)
            return false;
        out->resize(static_cast<std::size_t>(count) *
                    static_cast<std::size_t>(m_reader->Channels()));
        // The reason for a failure is dropped here; the caller learns just that the read failed.
        std::string message;
        return m_reader->Read(first, count, out->data(), &message);
    }

private:
    std::shared_ptr<Hdf5Reader> m_reader;
};

} // namespace

bool IsHdf5File(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); // a FIFO never waits here
    if (fd < 0)
        return false;
    struct stat st {};
    // The signature is looked for in regular files alone, so a directory or a device gives false
    // without being read.
    const bool hdf5 = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && HasHdf5Signature(fd);
    close(fd);
    return hdf5;
}

Hdf5Waveform::Hdf5Waveform(std::string path) : m_path(std::move(path)) {
}

Hdf5Waveform::~Hdf5Waveform() {
    // If this is the last reference, the reader is destroyed under the lock. If a waveform still
    // shares it, the reset just gives up this share.
    const std::lock_guard<std::mutex> hold(LibraryLock());
    m_base.reset();
    m_reader.reset();
}

// Every block of rows [from, to) from the chunks mapped in place: the
// pages are read once, on every core, with no copy.
bool Hdf5Waveform::MapRows(int64_t from, int64_t to, std::string* message, bool* mapped) {
    *mapped = false;
    // There are three outcomes: false with a message is a failure, true with mapped unset asks the
    // caller to read through the library, and true with mapped set means the rows are done.
    std::vector<Hdf5Chunk> chunks;
    // No chunks and no message means that the file cannot be mapped this way, which is not an
    // error. The message must therefore be empty on entry, or the fallback would be taken for a
    // failure.
    if (!m_reader->Chunks(&chunks, message))
        return message->empty();
    if (chunks.empty() || m_reader->Rows() < to)
        return true;
    const int fd = open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size <= 0) {
        if (fd >= 0)
            close(fd);
        return true;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    if (map == MAP_FAILED)
        return true;
    const auto* base = static_cast<const unsigned char*>(map);
    const int channels = m_reader->Channels();
    const auto stride = static_cast<std::size_t>(channels);
    // Finding a chunk by division relies on chunks being in row order and equally long. With 1000
    // rows a chunk, row 2500 is row 500 of chunk 2.
    const int64_t chunkRows = chunks[0].rows;
    // Row r of a chunk that holds chunkRows rows: its values in place.
    auto row = [&](int64_t r) {
        const Hdf5Chunk& c = chunks[static_cast<std::size_t>(r / chunkRows)];
        return reinterpret_cast<const float*>(base + c.offset) +
               static_cast<std::size_t>(r - c.firstRow) * stride;
    };
    // from is a multiple of the block size, 0 from Load and rounded down by Grow, so the first
    // block starts exactly there.
    const int64_t firstBlock = from / Envelope::kBaseBlock;
    const int64_t blocks = Envelope::BlockCount(to, 0) - firstBlock;
    auto pairs = [&](int64_t begin, int64_t end) {
        for (int64_t b = begin; b < end; ++b) {
            const int64_t r0 = (firstBlock + b) * Envelope::kBaseBlock;
            const int64_t r1 = std::min(to, r0 + Envelope::kBaseBlock);
            // A block may straddle two chunks when the chunk length is no multiple of 64: with 100
            // rows a chunk, rows 64 to 127 lie in chunks 0 and 1. Such a block looks up each row;
            // the others step straight through memory.
            const bool oneChunk = r0 / chunkRows == (r1 - 1) / chunkRows;
            for (int c = 0; c < channels; ++c) {
                MinMax pair;
                if (oneChunk) {
                    const float* v = row(r0) + c;
                    for (int64_t r = r0; r < r1; ++r, v += stride)
                        pair.Add(*v);
                } else {
                    for (int64_t r = r0; r < r1; ++r)
                        pair.Add(row(r)[c]);
                }
                // Threads write without a lock because each block belongs to one of them, and
                // ReadRows has already sized the vectors.
                m_finest[static_cast<std::size_t>(c)][static_cast<std::size_t>(firstBlock + b)] =
                    pair;
            }
        }
    };
    const int threads = std::max(UsableCpus().Cpus(), 1);
    // Between 1024 and 16384 blocks at a time. On 8 threads, 100000 blocks give shares of 12500, a
    // million give 16384, and 100 blocks give 1024, which one thread handles alone.
    const int64_t share =
        std::max<int64_t>(std::min<int64_t>((blocks + threads - 1) / threads, 16384), 1024);
    std::atomic<int64_t> next{0};
    auto loop = [&] {
        // fetch_add hands out each share once, and a thread that finishes early comes back for
        // another.
        for (int64_t b; (b = next.fetch_add(share)) < blocks;)
            pairs(b, std::min(blocks, b + share));
    };
    bool cut = false;
    {
        // A file cut short while mapped: a message, not a death by SIGBUS.
        const CutShortGuard guard(map, size);
        {
            // The pool's threads are joined at the end of this inner scope, before the guard is
            // asked whether the file was cut and before the mapping is removed.
            std::vector<std::jthread> pool;
            // Counts from 1 because the calling thread works too, and starts no thread when there
            // are too few shares for it.
            for (int t = 1; t < threads && t * share < blocks; ++t)
                pool.emplace_back(loop);
            loop();
        }
        cut = guard.Cut();
    }
    munmap(map, size);
    if (cut) {
        *message = m_path + ": cannot be read: the file changed while it was read (cut short); "
                            "read it again once it is complete";
        return false;
    }
    // Moved on only after a complete read, so a cut file never counts as rows held.
    m_rows = to;
    *mapped = true;
    return true;
}

bool Hdf5Waveform::ReadRows(int64_t from, int64_t to, std::string* message) {
    const int channels = m_reader->Channels();
    const auto stride = static_cast<std::size_t>(channels);
    // Blocks already read keep their values, and new empty ones are added behind them. 100 rows
    // need 2 blocks.
    for (auto& blocks : m_finest)
        blocks.resize(static_cast<std::size_t>(Envelope::BlockCount(to, 0)));
    // Ends here on failure and on success alike; mapped is true only for success, so it serves as
    // the result.
    if (bool mapped = false; !MapRows(from, to, message, &mapped) || mapped)
        return mapped;
    const int threads = std::max(UsableCpus().Cpus(), 1);
    std::vector<float> values;
    // Both from and the step are multiples of 64, so a partial block can occur only at the very
    // end.
    for (int64_t first = from; first < to; first += kRowsPerRead) {
        const int64_t count = std::min(kRowsPerRead, to - first);
        values.resize(static_cast<std::size_t>(count) * stride);
        if (!m_reader->Read(first, count, values.data(), message))
            return false;
        // first is a multiple of the block: each block lies in one read, and
        // the threads take blocks of their own.
        const int64_t blocks = Envelope::BlockCount(count, 0);
        auto pairs = [&](int64_t begin, int64_t end) {
            for (int64_t b = begin; b < end; ++b) {
                const int64_t r0 = b * Envelope::kBaseBlock;
                const int64_t r1 = std::min(count, r0 + Envelope::kBaseBlock);
                for (int c = 0; c < channels; ++c) {
                    MinMax pair;
                    const float* v = values.data() + static_cast<std::size_t>(r0) * stride +
                                     static_cast<std::size_t>(c);
                    for (int64_t r = r0; r < r1; ++r, v += stride)
                        pair.Add(*v);
                    m_finest[static_cast<std::size_t>(c)]
                            [static_cast<std::size_t>(first / Envelope::kBaseBlock + b)] = pair;
                }
            }
        };
        // Equal shares rounded up, but no less than 1024 blocks: 16384 blocks on 8 threads give
        // 2048 each, while 2000 blocks on 4 threads make just two shares.
        const int64_t share = std::max<int64_t>((blocks + threads - 1) / threads, 1024);
        // Declared inside the loop so that the threads are joined before the next read overwrites
        // values.
        std::vector<std::jthread> pool;
        for (int64_t b = share; b < blocks; b += share)
            pool.emplace_back(pairs, b, std::min(blocks, b + share));
        pairs(0, std::min(blocks, share));
    }
    m_rows = to;
    return true;
}

// Copies m_base and the finest pairs, so a picture already handed out does not change when the
// file grows. The coarser levels are built anew from all blocks each time.
std::shared_ptr<Waveform> Hdf5Waveform::Picture() {
    auto w = std::make_shared<Waveform>(*m_base);
    Envelope e(m_reader->Channels(), m_rows);
    for (int c = 0; c < m_reader->Channels(); ++c)
        e.Finest(c) = m_finest[static_cast<std::size_t>(c)];
    e.BuildCoarser();
    w->envelope = std::move(e);
    // With no rows there is nothing to read closely, and raw stays null.
    w->raw = m_rows > 0 ? std::make_shared<Hdf5Rows>(m_reader) : nullptr;
    return w;
}

CsvStatus Hdf5Waveform::Load(FileWaveform* out) {
    *out = FileWaveform{};
    const std::lock_guard<std::mutex> hold(LibraryLock());
    m_reader = std::make_shared<Hdf5Reader>();
    std::string why;
    const Hdf5Reader::Status status = m_reader->Open(m_path, &why);
    if (status != Hdf5Reader::Status::kRead) {
        out->message = m_path + ": " + why;
        m_reader.reset();
        // Every status other than unreadable, once success is ruled out, is reported as malformed.
        return status == Hdf5Reader::Status::kUnreadable ? CsvStatus::kUnreadable
                                                         : CsvStatus::kMalformed;
    }
    const std::vector<Hdf5Attribute>& a = m_reader->Attributes();
    CaptureMetadata meta;
    if (const Hdf5Attribute* t = Text(a, "device"))
        meta.device = t->text;
    if (const Hdf5Attribute* t = Text(a, "start_utc"))
        meta.startUtc = t->text;
    if (const Hdf5Attribute* t = Text(a, "outcome"))
        meta.outcome = t->text;
    // The unit every column shares, where the record gives one.
    if (const Hdf5Attribute* t = Text(a, "unit"))
        meta.units = {t->text};
    meta.intervalUs = Number(a, "interval_us");
    meta.rowIntervalS = Number(a, "row_interval_s");
    m_running = meta.outcome == "running";

    m_base = std::make_shared<Waveform>();
    m_base->names = m_reader->Columns();
    m_base->caption = CaptureCaption(m_path, meta);
    m_base->valueUnit = ValueUnit(meta);
    // NaN fails the first comparison, but infinity passes it and needs the second.
    if (meta.rowIntervalS > 0.0 && std::isfinite(meta.rowIntervalS)) {
        m_base->secondsPerRow = meta.rowIntervalS;
        out->metadata = true;
    } else {
        out->warnings.push_back(m_path +
                                ": no positive attribute row_interval_s; the x axis counts rows");
    }
    // Clears the pairs of an earlier Load, so reading starts again from row 0.
    m_finest.assign(static_cast<std::size_t>(m_reader->Channels()), {});
    m_rows = 0;
    if (!ReadRows(0, m_reader->Rows(), &why)) {
        out->message = m_path + ": " + why;
        m_reader.reset();
        return CsvStatus::kMalformed;
    }
    out->waveform = Picture();
    return CsvStatus::kRead;
}

std::shared_ptr<Waveform> Hdf5Waveform::Grow(std::string* message) {
    const std::lock_guard<std::mutex> hold(LibraryLock());
    // Null also means that no rows were added. A failed refresh keeps the reader, so a later call
    // may try again.
    if (!m_reader || !m_reader->Refresh(message) || m_reader->Rows() <= m_rows)
        return nullptr;
    // The last block may have been partial: it is read again whole.
    const int64_t from = m_rows / Envelope::kBaseBlock * Envelope::kBaseBlock;
    // With 100 rows held, reading starts again at row 64; with 128 it starts at 128. A failure may
    // leave blocks half renewed, so the reader is dropped and later calls return null until Load
    // runs again.
    if (!ReadRows(from, m_reader->Rows(), message)) {
        m_reader.reset();
        return nullptr;
    }
    return Picture();
}
