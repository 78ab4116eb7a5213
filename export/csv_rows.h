// The text of runs of kept rows, made in bounded blocks, on worker threads
// when a run is large, and handed to a sink in file order on the calling
// thread. The threads' blocks are handed on where they are, gathered, and
// every gathered write ends at a multiple of 64 KiB from the start of the
// text, but for the last one (Finish): the file system takes few large writes
// that fill its blocks far faster than many that end within one.
#ifndef VELLOBRIN_EXPORT_CSV_ROWS_H
#define VELLOBRIN_EXPORT_CSV_ROWS_H

#include "acquisition/held_data.h"
#include "export/csv_layout.h"

#include <cstddef>
#include <cstdint>
#include <memory>

#include <sys/uio.h>

// Rows first, first + step, ... of data, count of them, all below what its
// buffer holds. The caller keeps data alive and unchanged while they are
// formatted.
struct CsvRows {
    const HeldData* data = nullptr;
    int64_t first = 0;
    int64_t step = 1;
    int64_t count = 0;

    bool operator==(const CsvRows&) const = default;
};

// The runs that follow a run of one buffer while the step stays: each up to
// the next row that is a multiple of every (see RowsToNextPoint), below limit.
struct CsvStretch {
    HeldDataPtr data; // the rows' buffer, kept while threads format ahead from it
    int64_t every = 0;
    int64_t limit = 0;
};

class CsvRowFormatter {
public:
    struct Options {
        // Formatting threads besides the caller's: -1 for as many as the
        // cores this process may run on (at most kMaxThreads), 0 for none.
        int threads = -1;
        // Bytes of each block handed over; at least kMinBlockSize.
        std::size_t blockSize = 256 * 1024;
        // Runs of fewer values are formatted on the calling thread.
        int64_t parallelFrom = 4096;
        // The rows' shape; a row's sample number (for the time) is its
        // index in the held data.
        CsvLayout layout;
    };
    static constexpr int kMaxThreads = 8;
    static constexpr std::size_t kMinBlockSize = 64;
    // Text that may be held back between two calls, at most.
    static constexpr std::size_t kMostHeldBack = 512 * 1024;

    explicit CsvRowFormatter(Options options);
    // Stops the threads and gives them back; a run in hand is abandoned.
    ~CsvRowFormatter();
    CsvRowFormatter(const CsvRowFormatter&) = delete;
    CsvRowFormatter& operator=(const CsvRowFormatter&) = delete;

    // The rows' text after what came before, handed to put(sink, pieces,
    // count) on this thread in order: put writes the pieces as one, and may
    // change the array. Less than kMostHeldBack of the text may be held back
    // until the next call. When put throws, the threads are stopped first and
    // the exception goes on to the caller; the formatter then formats on this
    // thread only, and what it held back is gone.
    //
    // With after, the threads may go on to format the runs of after that
    // follow rows while the caller is away (at a progress point). A later
    // call for exactly the next of those runs hands on that text; any other
    // call drops it first, so what is formatted ahead is never handed on
    // unless the caller asks for those very rows again.
    using Put = void (*)(void* sink, iovec* pieces, std::size_t count);
    void Format(const CsvRows& rows, Put put, void* sink, const CsvStretch* after = nullptr);
    // The same for n bytes of text at p.
    void Append(const char* p, std::size_t n, Put put, void* sink);
    // Hands on what is held back.
    void Finish(Put put, void* sink);

    // What threads = -1 gives on this machine.
    static int DefaultThreads();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

namespace csv_detail {

// Kept rows from b on, b included, up to the next progress point or limit
// (b < limit, step >= 1): the next point is the first b + k * step, k >= 1,
// that is a multiple of every; every <= 0 makes every row a point.
int64_t RowsToNextPoint(int64_t b, int64_t step, int64_t every, int64_t limit);

} // namespace csv_detail

#endif
