// What the capture writes its rows through, whatever the file's format: the
// CSV writer (capture_writer.h) and the HDF5 one (hdf5_capture_writer.h).
#ifndef VELLOBRIN_APP_CAPTURE_OUTPUT_H
#define VELLOBRIN_APP_CAPTURE_OUTPUT_H

#include <cstdint>
#include <string>

struct CaptureRecord;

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

    // Data rows a reader of the file finds in it.
    virtual int64_t RowsWritten() const = 0;
    virtual const std::string& Error() const = 0;
};

#endif
