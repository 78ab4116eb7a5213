// A capture's HDF5 file read back (the layout of hdf5_writer.h): opened as a
// single-writer/multiple-reader reader, so a file still being written, or
// left by a writer that was killed, reads as far as its last flush without
// h5clear. Messages say what is wrong, never the library's error stack.
#ifndef VELLOBRIN_EXPORT_HDF5_READER_H
#define VELLOBRIN_EXPORT_HDF5_READER_H

#include "export/hdf5_attribute.h"

#include <cstdint>
#include <string>
#include <vector>

// True when the file begins with the HDF5 signature, at 0 or after a user
// block of 512, 1024, 2048, ... bytes: a file is taken as HDF5 by what it
// holds, whatever its name.
bool HasHdf5Signature(int fd);

// Where a stretch of rows lies in the file, as the rows themselves.
struct Hdf5Chunk {
    int64_t firstRow = 0;
    int64_t rows = 0;
    uint64_t offset = 0; // in the file
};

class Hdf5Reader {
public:
    enum class Status { kRead, kUnreadable, kMalformed };

    Hdf5Reader();
    ~Hdf5Reader();
    Hdf5Reader(const Hdf5Reader&) = delete;
    Hdf5Reader& operator=(const Hdf5Reader&) = delete;

    // kMalformed: an HDF5 file of another layout, a truncated or damaged one;
    // kUnreadable: none that HDF5 can open. *message says what is wrong,
    // without the file's name. The file is opened in a child process first
    // (a fork, a few milliseconds), since a damaged one can make the library
    // itself fault.
    Status Open(const std::string& path, std::string* message);
    // The same in this process alone.
    Status OpenHere(const std::string& path, std::string* message);

    int Channels() const { return m_channels; }
    int64_t Rows() const { return m_rows; }
    const std::vector<std::string>& Columns() const { return m_columns; }
    // The root's attributes: the record's keys and the layout's.
    const std::vector<Hdf5Attribute>& Attributes() const { return m_attributes; }

    // Reads how many rows the writer has flushed by now; Rows() grows.
    bool Refresh(std::string* message);
    // Rows [first, first + count) of Rows(), channel after channel within
    // each row, into out.
    bool Read(int64_t first, int64_t count, float* out, std::string* message);
    // The chunks of rows [0, Rows()) in order, each within the file's size,
    // when they hold the rows as they are (no filter, 32-bit floats of this
    // machine's byte order), so a reader may map the file and read them in
    // place: true with the chunks; false when they are not so (*message
    // empty: then Read) or the index cannot be read (*message says why).
    bool Chunks(std::vector<Hdf5Chunk>* out, std::string* message) const;

private:
    bool Fail(const char* what, std::string* message) const;
    bool RowsInFile(const std::string& path, std::string* message);

    int64_t m_file = -1, m_dataset = -1; // hid_t
    int m_channels = 0;
    int64_t m_rows = 0;
    std::vector<std::string> m_columns;
    std::vector<Hdf5Attribute> m_attributes;
};

#endif
