// A capture's HDF5 file as a picture, with the same pyramid, axes, seconds
// and title as the CSV of the same run: the rows through export/'s reader,
// the record from the file's own attributes. A file still being written
// (its outcome "running") can be followed: Grow reads what the writer has
// flushed since and gives the picture anew.
#ifndef VELLOBRIN_VIEW_HDF5_WAVEFORM_H
#define VELLOBRIN_VIEW_HDF5_WAVEFORM_H

#include "view/csv_reader.h"
#include "view/waveform.h"

#include <memory>
#include <string>

class Hdf5Reader;

// The file begins with the HDF5 signature (whatever its name).
bool IsHdf5File(const std::string& path);

class Hdf5Waveform {
public:
    explicit Hdf5Waveform(std::string path);
    ~Hdf5Waveform();

    // kMalformed (another layout, truncated, damaged) and kUnreadable say
    // why in out->message, with the file's name.
    CsvStatus Load(FileWaveform* out);
    // The capture that writes the file had not ended when it was read.
    bool Running() const { return m_running; }
    // The rows flushed since the last Load or Grow, added to the picture:
    // the new picture, or nothing when there are none (or the file can no
    // longer be read; *message then says why).
    std::shared_ptr<Waveform> Grow(std::string* message);

private:
    bool ReadRows(int64_t from, int64_t to, std::string* message);
    bool MapRows(int64_t from, int64_t to, std::string* message, bool* mapped);
    std::shared_ptr<Waveform> Picture();

    std::string m_path;
    std::shared_ptr<Hdf5Reader> m_reader;
    std::shared_ptr<Waveform> m_base;          // names, seconds, caption
    std::vector<std::vector<MinMax>> m_finest; // [channel][block] of the rows read
    int64_t m_rows = 0;
    bool m_running = false;
};

#endif
