// Reads a file in the program's CSV layout straight into the min/max pyramid:
// a header of column names, then one line per row of numbers, each field
// followed by a comma or by the line end, lines ending in LF or CR LF. A
// first column TIME_S holds each row's time and is not drawn.
//
// The file is mapped, not copied, and cut at line ends into pieces that the
// cores the process may use parse at once; the pages of a piece are given
// back once it is read, so a file of several GB costs the pyramid and a few
// pieces of memory. A number is the float nearest its text (beyond the float
// range, the infinity or zero of that sign): the program's own three-decimal
// text by ReadThousandths, any other with std::from_chars.
//
// What is an error and what is drawn:
// - errors, named by file and line: an empty file; a first line that is not a
//   header (no line end, an empty or numeric name, no channel, more than
//   kMaxColumns columns); a line with too many or too few fields, an empty
//   line between rows, a field that is no number; a line longer than 1 MiB
//   (so a file that is no text, a sparse one say, is refused after a look at
//   its first MiB and in the memory a few pieces take);
// - drawn, with a warning: a last line without a line end (the file was cut
//   short while written), which is left out;
// - drawn: a header alone (a run of no samples), empty lines at the end (up
//   to 1 MiB of them; before that they are empty lines between rows).
// Byte order marks before the header are no part of its first name. A
// message quotes a field or a name at most 40 bytes long, control
// characters as '?' and bytes that are no UTF-8 as \xNN.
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
// regular file (a FIFO is refused without waiting for a writer), cannot be
// mapped, or was cut short or written to while it was read (nothing of it is
// kept then); the message names it and the reason. With keepSamples the
// values are kept too. mapped, when given, runs once the file is mapped,
// before any of it is read.
CsvStatus ReadCsvFile(const std::string& path, CsvTable* table, std::string* message,
                      bool keepSamples = false, const std::function<void()>& mapped = {});

// While it lives, a SIGBUS on the pages of [base, base + size), a mapped file
// cut short while it is read, maps zeros there and is noted (Cut), rather
// than ending the process; a SIGBUS elsewhere goes to the handler before.
class CutShortGuard {
public:
    CutShortGuard(void* base, std::size_t size);
    ~CutShortGuard();
    CutShortGuard(const CutShortGuard&) = delete;
    CutShortGuard& operator=(const CutShortGuard&) = delete;
    // Whether a page was found cut off.
    bool Cut() const;

private:
    std::size_t m_slot;
};

// A channel's number in the program's own three-decimal text at p, as the
// reader takes it: the float nearest the text, and where the text ends;
// nullptr for any other text, which the reader reads with from_chars.
const char* ReadThousandths(const char* p, const char* end, double* value);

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
