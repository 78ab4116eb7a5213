// A saved file as a picture: its rows through the reader, and the record
// beside it (when there is one that fits) for seconds and the title.
#ifndef VELLOBRIN_VIEW_FILE_WAVEFORM_H
#define VELLOBRIN_VIEW_FILE_WAVEFORM_H

#include "view/csv_reader.h"
#include "view/waveform.h"

#include <memory>
#include <string>
#include <vector>

// A CSV file, or an HDF5 capture (by its content). keepSamples: the values
// stay in memory (4 bytes each) for measurements.
CsvStatus LoadWaveformFile(const std::string& path, FileWaveform* out, bool keepSamples = false);

#endif
