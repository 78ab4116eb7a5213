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

// keepSamples: the values stay in memory (4 bytes each) for measurements.
CsvStatus LoadWaveformFile(const std::string& path, FileWaveform* out, bool keepSamples = false);

#endif
