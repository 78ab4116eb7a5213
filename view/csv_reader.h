// Reads a file in the program's CSV layout straight into the min/max pyramid:
// a header of column names, then one line per row of numbers, each field
// followed by a comma or by the line end, lines ending in LF or CR LF. A
// first column TIME_S holds each row's time and is not drawn.
//
// The file is mapped, not copied, and cut at line ends into pieces that the
// cores the process may use parse at once; the pages of a piece are given
// back once it is read, so a file of several GB costs the pyramid and a few
// pieces of memory. Numbers are read with std::from_chars: the float nearest
// the text (beyond the float range, the infinity or zero of that sign).
//
// What is an error and what is drawn:
// - errors, named by file and line: an empty file; a first line that is not a
//   header (no line end, an empty or numeric name, no channel, more than
//   kMaxColumns columns); a line with too many or too few fields, an empty
//   line between rows, a field that is no number;
// - drawn, with a warning: a last line without a line end (the file was cut
//   short while written), which is left out;
// - drawn: a header alone (a run of no samples), empty lines at the end.
#ifndef VELLOBRIN_VIEW_CSV_READER_H
#define VELLOBRIN_VIEW_CSV_READER_H

#include "view/envelope.h"
#include "view/raw_samples.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int kMaxColumns = 64;
inline constexpr const char* kTimeColumn = "TIME_S";

struct CsvTable {
    std::string name;                 // the file as messages name it
    std::vector<std::string> columns; // channel names, without TIME_S
    bool timeColumn = false;
    int64_t rows = 0;
    Envelope envelope;
    // The values themselves, rows x channels, when asked to keep them.
    std::shared_ptr<float[]> samples;
    double firstTime = 0.0, lastTime = 0.0; // TIME_S of the first and last row
    std::vector<std::string> warnings;      // "file:line: ..."

    // Where row k x kRowIndexStep starts in the file, and where the last row
    // ends, so that a few rows can be read again; and the file as it was read.
    static constexpr int64_t kRowIndexStep = 1024;
    std::vector<int64_t> rowOffsets;
    int64_t rowsEnd = 0;
    int64_t fileSize = 0;
    int64_t fileModified = 0; // ns since the epoch
};

enum class CsvStatus { kRead, kUnreadable, kMalformed };

// The text of a whole file. threads 0: as many as the process may use.
// releasePages: the text is a mapping whose pages are given back as read.
// keepSamples: the values are kept as well, 4 bytes each.
CsvStatus ParseCsv(std::string_view text, const std::string& name, CsvTable* table,
                   std::string* message, int threads = 0, bool releasePages = false,
                   bool keepSamples = false);

// Maps the file and parses it. kUnreadable: it cannot be opened, is no
// regular file, or cannot be mapped; the message names it and the reason.
CsvStatus ReadCsvFile(const std::string& path, CsvTable* table, std::string* message,
                      bool keepSamples = false);

// The rows of a file that ReadCsvFile read, read again from the file with
// pread for a close look; nothing when the file has changed since.
std::shared_ptr<RawSamples> CsvFileRows(const std::string& path, const CsvTable& table);

#endif
