// The rows of a capture, formatted as the samples arrive from the board (on
// the export's formatting threads when there are many) and written in large
// pieces, with the thinning counted over the whole run as the dialog's save
// counts it over the whole buffer.
#ifndef VELLOBRIN_APP_CAPTURE_WRITER_H
#define VELLOBRIN_APP_CAPTURE_WRITER_H

#include "acquisition/held_data.h"
#include "app/capture_output.h"
#include "export/csv_layout.h"
#include "os/output_file.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <sys/uio.h>

class CaptureWriter : public CaptureOutput {
public:
    // channels: values per sample as the board reports them; step: thinning
    // + 1; room: samples a read may bring at most.
    CaptureWriter(OutputFile& file, int channels, int64_t step, const CsvLayout& layout,
                  int32_t room);

    // Each false return leaves the reason in Error(); the writer then takes
    // nothing more.
    bool Header(const int32_t (&channelTicks)[4]) override;
    // Where the next read puts its samples: Room() samples of the channels.
    float* ReadBuffer() override;
    int32_t Room() const override { return m_room; }
    // The next n samples of the run, read into ReadBuffer(), in sample
    // order: their rows are formatted and in the file when this returns.
    bool Samples(int32_t n) override;
    // The CSV has nothing to add at the end.
    bool Finish(const CaptureRecord&) override { return m_error.empty(); }

    // Data rows whose every byte is in the file (the header is not counted).
    int64_t RowsWritten() const override { return m_lines > 0 ? m_lines - 1 : 0; }
    int64_t SamplesSeen() const { return m_next; }
    // Whether reads are formatted on the export's threads too. One thread
    // keeps up with the board at its fastest in the default layout; waking
    // the others for every read would cost more than it saves, so they help
    // only while the file falls behind.
    void SetBehind(bool behind) override { m_parallel = behind; }
    const std::string& Error() const override { return m_error; }
    void SetObserver(CaptureRowsObserver* observer) override { m_observer = observer; }

private:
    static void Put(void* self, iovec* pieces, std::size_t count);
    void Write(const char* p, std::size_t n);

    OutputFile& m_file;
    int64_t m_step;
    CsvLayout m_layout;
    int m_threads;
    bool m_parallel = false;
    int32_t m_room;
    std::shared_ptr<HeldData> m_chunk;
    int64_t m_lines = 0;    // line ends in the file, the header's included
    int64_t m_next = 0;     // the global number of the next sample to arrive
    int64_t m_nextKept = 0; // the next sample that gets a row
    std::string m_error;
    CaptureRowsObserver* m_observer = nullptr;
};

#endif
