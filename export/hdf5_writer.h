// A capture's HDF5 file, written as the board runs: one dataset /samples of
// 32-bit floats, (rows, channels), chunked with an unlimited first dimension,
// its column names as the attribute `columns`, and the record's attributes
// on the root beside `layout` and `layout_version`.
//
// The file is written in HDF5 1.10's single-writer/multiple-reader mode, so
// a reader can follow it while it grows (h5py: swmr=True), and a writer that
// is killed leaves a file that opens as it was at its last flush (a reader
// without swmr=True first needs `h5clear -s FILE`). Rows go to the file a
// chunk at a time through a buffer of one chunk; a flush, at least once a
// second while rows arrive, puts the rows so far into the file, its index
// with them, and syncs it to the disk.
#ifndef VELLOBRIN_EXPORT_HDF5_WRITER_H
#define VELLOBRIN_EXPORT_HDF5_WRITER_H

#include "export/hdf5_attribute.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class Hdf5Writer {
public:
    Hdf5Writer();
    // Closes the file as it stands (Finish not called: the attributes stay as
    // Create wrote them). After a failure it leaves the file open and as its
    // last flush left it, with every row of that flush readable: a close
    // would write over it.
    ~Hdf5Writer();
    Hdf5Writer(const Hdf5Writer&) = delete;
    Hdf5Writer& operator=(const Hdf5Writer&) = delete;

    // Creates path, or truncates it (the caller may hand over a temporary
    // name it has made empty): the empty dataset of columns.size() channels,
    // the attributes, and the start of single-writer mode. Each false return
    // leaves the reason in Error(); the writer then takes nothing more.
    bool Create(const std::string& path, const std::vector<std::string>& columns,
                const std::vector<Hdf5Attribute>& attributes);
    // rows rows of Channels() floats each, in row order.
    bool Append(const float* values, int64_t rows);
    // Every row appended is in the file and readable, and on the disk.
    bool Flush();
    // Writes the rows left, ends single-writer mode, replaces or adds the attributes
    // given (what is known only at the end), and closes the file.
    bool Finish(const std::vector<Hdf5Attribute>& attributes);

    int Channels() const { return m_channels; }
    // Rows a reader finds in the file: those of the last flush, or all once
    // Finish succeeded.
    int64_t RowsWritten() const { return m_flushed; }
    int64_t RowsAppended() const { return m_bufferStart + m_buffered; }
    int64_t ChunkRows() const { return m_chunkRows; }
    const std::string& Error() const { return m_error; }

    // Longest time between two flushes while rows arrive.
    static constexpr std::chrono::milliseconds kFlushInterval{1000};

private:
    bool Fail(const char* what);
    bool WriteBuffered();

    std::string m_path;
    int64_t m_file = -1, m_dataset = -1; // hid_t
    int m_channels = 0;
    int64_t m_chunkRows = 0;
    std::vector<float> m_buffer; // one chunk, from row m_bufferStart
    int64_t m_bufferStart = 0;   // a multiple of m_chunkRows
    int64_t m_buffered = 0;      // rows in m_buffer
    int64_t m_extent = 0;        // rows in the dataset
    int64_t m_flushed = 0;
    std::chrono::steady_clock::time_point m_lastFlush;
    std::string m_error;
};

#endif
