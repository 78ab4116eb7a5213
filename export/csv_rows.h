// The text of runs of kept rows, made in stretches by the threads of an
// ordered pool (ordered_pool.h) and by the calling thread, and handed to a
// sink in file order on the calling thread through a page writer
// (page_writer.h): the slots' text is written from where it is, gathered,
// each write ending at a multiple of 64 KiB of the text but the last. The
// formatter's own policy is formatting ahead: while the caller is at a
// progress point, the threads go on to the rows after it.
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
        // CPUs this process may use, less one (at most kMaxThreads), 0 for
        // none.
        int threads = -1;
        // Bytes of each thread's buffers; at least kMinBlockSize.
        std::size_t blockSize = 128 * 1024;
        // Runs of fewer values are formatted on the calling thread.
        int64_t parallelFrom = 4096;
        // The rows' shape.
        CsvLayout layout;
        // The sample number of the data's sample 0, for the time column: a
        // row's sample number is firstSample + its index in the data (so a
        // capture that formats its samples chunk by chunk gives each chunk's
        // place in the whole).
        int64_t firstSample = 0;
        // The clever parts, each on by default; off only to measure what it
        // pays (save_bench). formatAhead: the threads go on to the runs after
        // a point (with after, below). The page writer's (page_writer.h):
        // writes that end at whole pages, and the pieces of a write in one.
        bool formatAhead = true;
        bool alignPages = true;
        bool gather = true;
    };
    static constexpr int kMaxThreads = 8;
    static constexpr std::size_t kMinBlockSize = 64;
    // Text that may be held back between two calls, at most.
    static constexpr std::size_t kMostHeldBack = 512 * 1024;

    explicit CsvRowFormatter(Options options);
    // Gives the threads back once the stretches they are in are done; a run
    // in hand is abandoned.
    ~CsvRowFormatter();
    CsvRowFormatter(const CsvRowFormatter&) = delete;
    CsvRowFormatter& operator=(const CsvRowFormatter&) = delete;

    // The rows' text after what came before, handed to put(sink, pieces,
    // count) on this thread in order: put writes the pieces as one, and may
    // change the array. Less than kMostHeldBack of the text may be held back
    // until the next call; between calls the threads wait, using no CPU.
    // When put throws, the stretches the threads are in are awaited and the
    // threads given back first, and the exception goes on to the caller; the
    // formatter then formats on this thread only, and what it held back is
    // gone.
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
    // Hands on what is held back, and gives the threads back.
    void Finish(Put put, void* sink);

    // The formatting threads are kept for the next save: started by the
    // first formatter that needs them, and stopped and joined at exit or by
    // StopThreads, which waits for none (false while a formatter has them).
    // Threads() counts them, Waiting() those waiting for work.
    static int Threads();
    static int Waiting();
    static bool StopThreads();

    // What threads = -1 gives here: the CPUs of this process's affinity mask
    // and of its CPU quota, less the caller's own, at most kMaxThreads.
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

// Formatting threads for the CPUs of the affinity mask and of the quota (0:
// none).
int ThreadsFor(int affinityCpus, int quotaCpus);

} // namespace csv_detail

#endif
