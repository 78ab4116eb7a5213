// What the capture writes its rows through, whatever the file's format: the
// CSV writer (capture_writer.h) and the HDF5 one (hdf5_capture_writer.h).
#ifndef VELLOBRIN_APP_CAPTURE_OUTPUT_H
#define VELLOBRIN_APP_CAPTURE_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <string>

struct CaptureRecord;

// Told each read's kept rows once they are in the file, on the capture's
// thread: rows of channels values, row k at first + k * stride, numbered
// from firstRow in the whole run. It must not wait for anything: the file
// waits while it runs.
class CaptureRowsObserver {
public:
    virtual ~CaptureRowsObserver() = default;
    virtual void Rows(const float* first, std::size_t stride, int channels, int64_t firstRow,
                      int64_t rows) = 0;
};

class CaptureOutput {
public:
    virtual ~CaptureOutput() = default;

    // Each false return leaves the reason in Error(); the output then takes
    // nothing more.
    // The columns of the ticked channels, before any row.
    virtual bool Header(const int32_t (&channelTicks)[4]) = 0;
    // Where the next read puts its samples: Room() samples of the channels.
    virtual float* ReadBuffer() = 0;
    virtual int32_t Room() const = 0;
    // The next n samples of the run, read into ReadBuffer(), in sample order;
    // thinning is the output's to count, over the whole run.
    virtual bool Samples(int32_t n) = 0;
    // Once the capture has ended, with its record complete: what is known only
    // then goes into the file. The file itself the capture closes.
    virtual bool Finish(const CaptureRecord& record) = 0;

    // Whether the file falls behind the board (a writer may then spend more
    // to catch up).
    virtual void SetBehind(bool) {}

    // None (the default): nobody is told of the rows.
    virtual void SetObserver(CaptureRowsObserver* observer) = 0;

    // Data rows a reader of the file finds in it.
    virtual int64_t RowsWritten() const = 0;
    virtual const std::string& Error() const = 0;
};

#endif
