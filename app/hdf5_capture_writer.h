// The rows of a capture into an HDF5 file (export/hdf5_writer.h) as the
// samples arrive from the board, with the thinning counted over the whole
// run, and the capture's record as the file's attributes: written as it
// stands when the file is made (outcome "running", so a file whose writer
// was killed says so), and again with what the end tells.
#ifndef VELLOBRIN_APP_HDF5_CAPTURE_WRITER_H
#define VELLOBRIN_APP_HDF5_CAPTURE_WRITER_H

#include "app/capture_output.h"
#include "app/metadata.h"
#include "export/hdf5_writer.h"

#include <cstdint>
#include <string>
#include <vector>

class Hdf5CaptureWriter : public CaptureOutput {
public:
    // path: the file to create (or an empty one to fill); channels: values per
    // sample as the board reports them; step: thinning + 1; room: samples a
    // read may bring at most; record: the capture's, read when the file is made.
    Hdf5CaptureWriter(std::string path, int channels, int64_t step, int32_t room,
                      const CaptureRecord& record);

    bool Header(const int32_t (&channelTicks)[4]) override;
    float* ReadBuffer() override { return m_chunk.data(); }
    int32_t Room() const override { return m_room; }
    bool Samples(int32_t n) override;
    bool Finish(const CaptureRecord& record) override;
    void SetObserver(CaptureRowsObserver* observer) override { m_observer = observer; }

    // While it runs, the rows handed to the file; once it has failed, the
    // rows of its last flush, which a reader finds.
    int64_t RowsWritten() const override;
    const std::string& Error() const override { return m_error; }

private:
    bool Check(bool ok);

    std::string m_path;
    int m_channels;
    int64_t m_step;
    int32_t m_room;
    const CaptureRecord& m_record;
    std::vector<float> m_chunk; // what a read brings
    std::vector<float> m_kept;  // its kept rows, when thinned
    Hdf5Writer m_file;
    bool m_created = false;
    int64_t m_next = 0;     // the global number of the next sample to arrive
    int64_t m_nextKept = 0; // the next sample that gets a row
    std::string m_error;
    CaptureRowsObserver* m_observer = nullptr;
};

// The record as the file's attributes.
std::vector<Hdf5Attribute> RecordAsAttributes(const CaptureRecord& record);

#endif
