// The rows of a capture, formatted as the samples arrive from the board and
// written in large pieces, with the thinning counted over the whole run as
// the dialog's save counts it over the whole buffer.
#ifndef VELLOBRIN_APP_CAPTURE_WRITER_H
#define VELLOBRIN_APP_CAPTURE_WRITER_H

#include "app/output_file.h"
#include "export/csv_layout.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CaptureWriter {
public:
    // channels: values per sample as the board reports them; step: thinning + 1.
    CaptureWriter(OutputFile& file, int channels, int64_t step, const CsvLayout& layout);

    // Each false return leaves the reason in Error(); the writer then takes
    // nothing more.
    bool Header(const int32_t (&channelTicks)[4]);
    // The next n samples of the run, channels values each, in sample order.
    bool Samples(const float* values, int64_t n);
    // Writes what is held back.
    bool Flush();
    // The same when nothing was written for a while, so a slow capture's
    // rows show in the file soon after they were taken.
    bool FlushIfWrittenBefore(std::chrono::steady_clock::duration ago);

    // Data rows whose every byte is in the file (the header is not counted).
    int64_t RowsWritten() const { return m_rowsWritten; }
    int64_t SamplesSeen() const { return m_next; }
    const std::string& Error() const { return m_error; }

private:
    bool Put(const char* p, std::size_t n);

    OutputFile& m_file;
    int m_channels;
    int64_t m_step;
    CsvLayout m_layout;
    std::size_t m_rowRoom;
    std::vector<char> m_buffer;
    std::size_t m_used = 0;
    bool m_headerInBuffer = false;
    int64_t m_rowsInBuffer = 0;
    int64_t m_rowsWritten = 0;
    int64_t m_next = 0;     // the global number of the next sample to arrive
    int64_t m_nextKept = 0; // the next sample that gets a row
    std::chrono::steady_clock::time_point m_lastWrite = std::chrono::steady_clock::now();
    std::string m_error;
};

#endif
