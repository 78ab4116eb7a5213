// A saved file as a picture: its rows through the reader, and the record
// beside it (when there is one that fits) for seconds and the title.
#ifndef VELLOBRIN_VIEW_FILE_WAVEFORM_H
#define VELLOBRIN_VIEW_FILE_WAVEFORM_H

#include "view/csv_reader.h"
#include "view/waveform.h"

#include <memory>
#include <string>
#include <vector>

struct FileWaveform {
    std::shared_ptr<Waveform> waveform; // set when read
    std::string message;                // what went wrong, by file and line
    std::vector<std::string> warnings;  // what was drawn despite
    bool metadata = false;              // the record was used
};

// A CSV file, or an HDF5 capture (by its content). keepSamples: the values
// stay in memory (4 bytes each) for measurements.
CsvStatus LoadWaveformFile(const std::string& path, FileWaveform* out, bool keepSamples = false);

struct CaptureMetadata;
// The title of a file with its record: the file's name, the device, the
// interval, the start and an outcome other than "completed".
std::string CaptureCaption(const std::string& path, const CaptureMetadata& meta);
// The value axis's label: each unit the record's columns have, once ("V",
// or "V, A" for a mix); "V" where the record gives none.
std::string ValueUnit(const CaptureMetadata& meta);

#endif
