/*
 * Turns board reads into rows of an HDF5 file, keeping one sample per step. Header creates the
 * file with a record marked as running; the caller then fills ReadBuffer and passes the count to
 * Samples, read after read, and Finish stores the closing record. The first failure stays in
 * m_error and makes later calls return false.
 */
#include "app/hdf5_capture_writer.h"

#include "app/record_attributes.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

// Works on a copy with hdf5 set, so the JSON ends in the layout fields instead of the csv object.
std::vector<Hdf5Attribute> RecordAsAttributes(const CaptureRecord& record) {
    CaptureRecord r = record;
    r.hdf5 = true;
    std::vector<Hdf5Attribute> attributes;
    std::string why;
    // The record is the program's own text: it always reads.
    if (!RecordAttributes(metadata_detail::JsonRecord(r), {}, &attributes, &why))
        throw std::logic_error("the capture's record does not read back: " + why);
    return attributes;
}

// record is kept by reference and read in Header, so it has to live until then. m_chunk takes its
// size from the clamped members, which are declared before it.
Hdf5CaptureWriter::Hdf5CaptureWriter(std::string path, int channels, int64_t step, int32_t room,
                                     const CaptureRecord& record)
    : m_path(std::move(path)), m_channels(std::max(channels, 0)),
      m_step(std::max<int64_t>(step, 1)), m_room(std::max(room, 1)), m_record(record),
      m_chunk(static_cast<std::size_t>(m_room) * static_cast<std::size_t>(m_channels)) {
    if (m_step > 1)
        m_kept.resize(m_chunk.size());
}

bool Hdf5CaptureWriter::Check(bool ok) {
    if (!ok && m_error.empty())
        m_error = m_file.Error().empty() ? "write failed" : m_file.Error();
    return ok;
}

bool Hdf5CaptureWriter::Header(const int32_t (&channelTicks)[4]) {
    if (!m_error.empty())
        return false;
    // The columns are the ticked channels, as the CSV's header; should the
    // board report another count, the values are kept and the extra columns
    // named by position.
    std::vector<std::string> columns;
    for (int n = 0; n < 4; ++n)
        if (channelTicks[n] == 1)
            columns.push_back("CH" + std::to_string(n));
    // Ticks on CH0 and CH2 with three reported channels give CH0, CH2 and, from the empty entry
    // added here, column 3.
    columns.resize(static_cast<std::size_t>(m_channels));
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i].empty())
            columns[i] = "column " + std::to_string(i + 1);
    CaptureRecord running = m_record;
    running.outcome = "running";
    running.end = running.start;
    m_created = Check(m_file.Create(m_path, columns, RecordAsAttributes(running)));
    return m_created;
}

bool Hdf5CaptureWriter::Samples(int32_t n) {
    if (!m_error.empty())
        return false;
    n = std::clamp(n, 0, m_room);
    const int64_t first = m_next;
    m_next += n;
    const auto channels = static_cast<std::size_t>(m_channels);
    // m_nextKept is a multiple of m_step: with a step of 3, sample 6 is row (6 + 2) / 3 = 2.
    const int64_t firstRow = (m_nextKept + m_step - 1) / m_step;
    if (m_step == 1) {
        m_nextKept = m_next;
        if (!Check(m_file.Append(m_chunk.data(), n)))
            return false;
        if (m_observer)
            m_observer->Rows(m_chunk.data(), channels, m_channels, firstRow, n);
        return true;
    }
    std::size_t rows = 0;
    // Sample numbers run on across reads. With a step of 3 and reads of 4, the first read keeps
    // samples 0 and 3, the second sample 6, at offset 6 - 4 = 2.
    for (; m_nextKept < m_next; m_nextKept += m_step, ++rows)
        std::memcpy(m_kept.data() + rows * channels,
                    m_chunk.data() + static_cast<std::size_t>(m_nextKept - first) * channels,
                    channels * sizeof(float));
    if (!Check(m_file.Append(m_kept.data(), static_cast<int64_t>(rows))))
        return false;
    if (m_observer)
        m_observer->Rows(m_kept.data(), channels, m_channels, firstRow, static_cast<int64_t>(rows));
    return true;
}

bool Hdf5CaptureWriter::Finish(const CaptureRecord& record) {
    // If Header was never called there is no file to finish, and that counts as success.
    if (!m_created)
        return m_error.empty();
    if (!m_error.empty())
        return false;
    return Check(m_file.Finish(RecordAsAttributes(record)));
}

int64_t Hdf5CaptureWriter::RowsWritten() const {
    return m_error.empty() ? m_file.RowsAppended() : m_file.RowsWritten();
}
