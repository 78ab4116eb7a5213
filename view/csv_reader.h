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
#include <functional>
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
CsvStatus ParseCsv(std::string_view text, const std::string& name, CsvTable* table,
                   std::string* message, int threads = 0, bool releasePages = false);

// Maps the file and parses it. kUnreadable: it cannot be opened, is no
// regular file, or cannot be mapped; the message names it and the reason.
CsvStatus ReadCsvFile(const std::string& path, CsvTable* table, std::string* message);

// The rows of a file that ReadCsvFile read, read again from the file with
// pread for a close look; nothing when the file has changed since.
std::shared_ptr<RawSamples> CsvFileRows(const std::string& path, const CsvTable& table);

// A file in the same layout read from start to end with plain reads, not
// mapped, in pieces that the cores parse at once and that are handed on in
// order: the rows reach sink as runs of whole rows (values channel after
// channel, TIME_S left out; times the row times, or nullptr without the
// column), so memory stays a few MiB a core whatever the file's size, and a
// file that shrinks meanwhile reads as cut short. The header and every row
// are checked as ParseCsv checks them, with the same messages; header is
// called once the header is read, with table's name, columns and time
// column set. sink runs on a thread of the reader's while the next piece is
// parsed, one call at a time and never beside header. A false return of either callback stops the
// reading (kStopped; the callback has its reason). table->rows and warnings are set at the end.
enum class CsvStreamStatus { kRead, kUnreadable, kMalformed, kStopped };
CsvStreamStatus StreamCsvFile(
    const std::string& path, CsvTable* table, const std::function<bool(const CsvTable&)>& header,
    const std::function<bool(const float* values, const double* times, int64_t rows)>& sink,
    std::string* message);

#endif
