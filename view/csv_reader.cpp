#include "view/csv_reader.h"

#include "cli/text.h"
#include "os/usable_cpus.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Pieces are at least this large, so that a small file is read on one
// thread, and at most this large, so that every core finds one to take and
// the pages waiting to be given back stay few.
constexpr std::size_t kMinPiece = std::size_t{1} << 20;
constexpr std::size_t kMaxPiece = std::size_t{4} << 20;

enum class Fault { kNone, kEmpty, kFields, kEmptyField, kNotANumber };

struct RowFault {
    Fault fault = Fault::kNone;
    int field = 0; // the field that is no number
};

bool IsSpace(char c) {
    return c == ' ' || c == '\t';
}

const char* SkipSpaces(const char* p, const char* end) {
    while (p != end && IsSpace(*p))
        ++p;
    return p;
}

// Whether the text of a number beyond the range of its type is too small
// rather than too large: a negative exponent, or none and no digit but 0
// before the point.
bool OutOfRangeIsTiny(std::string_view text) {
    const std::size_t e = text.find_first_of("eE");
    if (e != std::string_view::npos)
        return e + 1 < text.size() && text[e + 1] == '-';
    for (const char c : text) {
        if (c == '.')
            return true;
        if (c >= '1' && c <= '9')
            return false;
    }
    return true;
}

} // namespace

// The program's own text, [-]digits.ddd as "%5.3f" writes it, is the
// integer it makes in thousandths over 1000: while that integer is exact as
// a float (up to 2^24), the float division rounds once, to the float nearest
// the text, which is what from_chars gives. Anything else (other decimals,
// an exponent, a larger number) is nullptr, for the general way.
const char* ReadThousandths(const char* p, const char* end, double* value) {
    const char* q = p;
    const bool negative = q != end && *q == '-';
    if (negative)
        ++q;
    uint32_t n = 0;
    const char* digits = q;
    while (q != end && static_cast<unsigned>(*q - '0') < 10 && q - digits < 5)
        n = n * 10 + static_cast<uint32_t>(*q++ - '0');
    if (q == digits || end - q < 4 || *q != '.')
        return nullptr;
    for (int d = 1; d <= 3; ++d) {
        if (static_cast<unsigned>(q[d] - '0') >= 10)
            return nullptr;
        n = n * 10 + static_cast<uint32_t>(q[d] - '0');
    }
    q += 4;
    if (n > (uint32_t{1} << 24) ||
        (q != end && (static_cast<unsigned>(*q - '0') < 10 || *q == 'e' || *q == 'E')))
        return nullptr;
    const float f = static_cast<float>(n) / 1000.0f;
    *value = negative ? -f : f;
    return q;
}

namespace {

// One number at p, the float nearest its text; beyond the float range the
// infinity or zero of its sign, which from_chars leaves to its caller.
const char* ReadNumber(const char* p, const char* end, double* value, bool asDouble) {
    if (p != end && *p == '+' && end - p > 1 && p[1] != '-')
        ++p;
    if (asDouble) {
        const auto [next, ec] = std::from_chars(p, end, *value);
        if (ec == std::errc::result_out_of_range) {
            const bool negative = *p == '-';
            *value = OutOfRangeIsTiny({p, static_cast<std::size_t>(next - p)})
                         ? 0.0
                         : std::numeric_limits<double>::infinity();
            if (negative)
                *value = -*value;
            return next;
        }
        return ec == std::errc() ? next : nullptr;
    }
    if (const char* next = ReadThousandths(p, end, value))
        return next;
    float f = 0.0f;
    const auto [next, ec] = std::from_chars(p, end, f);
    if (ec == std::errc::result_out_of_range) {
        double d = 0.0;
        if (!ReadNumber(p, end, &d, true))
            return nullptr;
        const bool huge = std::fabs(d) >= 1.0;
        f = huge ? std::numeric_limits<float>::infinity() : 0.0f;
        if (std::signbit(d))
            f = -f;
    } else if (ec != std::errc()) {
        return nullptr;
    }
    *value = f;
    return next;
}

// The fields of one line [p, end), its line end left out: fields numbers
// (the first of them the time when time is set), then at most one comma.
RowFault ParseRow(const char* p, const char* end, int fields, bool time, float* values,
                  double* rowTime) {
    if (p != end && end[-1] == '\r')
        --end;
    if (p == end)
        return {Fault::kEmpty};
    for (int f = 0; f < fields; ++f) {
        p = SkipSpaces(p, end);
        double value = 0.0;
        const bool isTime = time && f == 0;
        const char* next = ReadNumber(p, end, &value, isTime);
        if (!next)
            return {p == end    ? Fault::kFields
                    : *p == ',' ? Fault::kEmptyField
                                : Fault::kNotANumber,
                    f};
        p = SkipSpaces(next, end);
        if (p != end && *p != ',')
            return {Fault::kNotANumber, f};
        if (isTime)
            *rowTime = value;
        else
            values[f - (time ? 1 : 0)] = static_cast<float>(value);
        if (f + 1 < fields) {
            if (p == end)
                return {Fault::kFields, f + 1};
            ++p;
        }
    }
    if (p != end)
        ++p; // the trailing separator
    return p == end ? RowFault{} : RowFault{Fault::kFields, fields};
}

std::size_t CountFields(std::string_view line) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (!line.empty() && line.back() == ',')
        line.remove_suffix(1);
    return line.empty() ? 0
                        : static_cast<std::size_t>(std::count(line.begin(), line.end(), ',')) + 1;
}

// Text of a file as a message shows it, one readable line: at most about 40
// bytes, cut on a character boundary with "..." after it; control
// characters as '?', bytes that are no UTF-8 as \xNN.
std::string Printable(std::string_view text) {
    constexpr std::size_t kMost = 40;
    std::string out;
    std::size_t i = 0;
    while (i < text.size() && out.size() < kMost) {
        const auto* p = reinterpret_cast<const unsigned char*>(text.data() + i);
        const std::size_t length = Utf8Length(p, text.size() - i);
        if (length == 0) {
            static const char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[*p >> 4];
            out += kHex[*p & 15];
            ++i;
        } else if (*p < 0x20 || *p == 0x7f || (*p == 0xC2 && p[1] < 0xA0)) {
            out += '?'; // C0, DEL and C1
            i += length;
        } else {
            out.append(text.data() + i, length);
            i += length;
        }
    }
    if (i < text.size())
        out += "...";
    return out;
}

std::string Quote(std::string_view field) {
    return "\"" + Printable(field) + "\"";
}

std::string_view FieldText(std::string_view line, int field) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    for (int f = 0; f < field; ++f) {
        const std::size_t comma = line.find(',');
        if (comma == std::string_view::npos)
            return {};
        line.remove_prefix(comma + 1);
    }
    return line.substr(0, line.find(','));
}

struct Header {
    std::vector<std::string> columns;
    bool time = false;
};

bool ParseHeader(std::string_view line, Header* header, std::string* why) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (!line.empty() && line.back() == ',')
        line.remove_suffix(1);
    std::vector<std::string> names;
    while (true) {
        const std::size_t comma = line.find(',');
        std::string_view name = line.substr(0, comma);
        while (!name.empty() && IsSpace(name.front()))
            name.remove_prefix(1);
        while (!name.empty() && IsSpace(name.back()))
            name.remove_suffix(1);
        if (name.empty()) {
            *why =
                names.empty() && comma == std::string_view::npos
                    ? "the header names no column"
                    : "column " + std::to_string(names.size() + 1) + " of the header has no name";
            return false;
        }
        if (names.size() == static_cast<std::size_t>(kMaxColumns)) {
            *why = "the header names more than " + std::to_string(kMaxColumns) + " columns";
            return false;
        }
        names.emplace_back(name);
        if (comma == std::string_view::npos)
            break;
        line.remove_prefix(comma + 1);
    }
    double number = 0.0;
    const std::string& first = names.front();
    const char* end = first.data() + first.size();
    if (const char* p = ReadNumber(first.data(), end, &number, true); p == end) {
        *why = "the first line is not a header of column names such as \"CH0,CH1,\"";
        return false;
    }
    header->time = first == kTimeColumn;
    if (header->time)
        names.erase(names.begin());
    if (names.empty()) {
        *why = "the header names no channel besides " + std::string(kTimeColumn);
        return false;
    }
    header->columns = std::move(names);
    return true;
}

struct Partial {
    int64_t block;
    std::vector<MinMax> pairs;
};

struct Piece {
    std::size_t begin = 0, end = 0; // in the text; end is just after a '\n'
    int64_t lines = 0;
    int64_t firstRow = 0;
    std::vector<Partial> partials; // blocks shared with a neighbouring piece
    double firstTime = 0.0, lastTime = 0.0;
    bool failed = false;
    int64_t failedLine = 0; // within the piece, from 0
    RowFault fault;
};

// Gives back the whole pages of [begin, end) of a mapping: they are read
// again from the file if touched later.
void Release(const char* base, std::size_t begin, std::size_t end) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t from = (begin + page - 1) / page * page;
    const std::size_t to = end / page * page;
    if (to > from)
        madvise(const_cast<char*>(base) + from, to - from, MADV_DONTNEED);
}

void ParsePiece(std::string_view text, Piece& piece, const Header& header, Envelope& envelope,
                std::vector<int64_t>& offsets, float* samples,
                const std::atomic<std::size_t>& firstFailed, std::size_t index) {
    const int channels = static_cast<int>(header.columns.size());
    const int fields = channels + (header.time ? 1 : 0);
    float local[kMaxColumns];
    double rowTime = 0.0;
    std::vector<MinMax> pairs(static_cast<std::size_t>(channels));
    std::vector<MinMax*> finest(static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c)
        finest[static_cast<std::size_t>(c)] = envelope.Finest(c).data();

    const char* base = text.data();
    const char* p = base + piece.begin;
    const char* end = base + piece.end;
    int64_t row = piece.firstRow;
    int64_t blockStart = row;
    auto flush = [&](int64_t block) {
        if (blockStart == block * Envelope::kBaseBlock &&
            row == (block + 1) * Envelope::kBaseBlock) {
            for (std::size_t c = 0; c < pairs.size(); ++c)
                finest[c][block] = pairs[c];
        } else {
            piece.partials.push_back({block, pairs});
        }
        std::fill(pairs.begin(), pairs.end(), MinMax{});
        blockStart = row;
    };
    while (p != end) {
        // An earlier piece has failed: its message is the one to give.
        if (((row - piece.firstRow) & 0xfff) == 0 &&
            firstFailed.load(std::memory_order_relaxed) < index)
            return;
        const auto* lineEnd =
            static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        float* values = samples ? samples + static_cast<std::size_t>(row) * pairs.size() : local;
        const RowFault fault = ParseRow(p, lineEnd, fields, header.time, values, &rowTime);
        if (fault.fault != Fault::kNone) {
            piece.failed = true;
            piece.failedLine = row - piece.firstRow;
            piece.fault = fault;
            return;
        }
        if (row % CsvTable::kRowIndexStep == 0)
            offsets[static_cast<std::size_t>(row / CsvTable::kRowIndexStep)] = p - base;
        if (header.time) {
            if (row == piece.firstRow)
                piece.firstTime = rowTime;
            piece.lastTime = rowTime;
        }
        for (std::size_t c = 0; c < pairs.size(); ++c)
            pairs[c].Add(values[c]);
        ++row;
        if (row % Envelope::kBaseBlock == 0)
            flush(row / Envelope::kBaseBlock - 1);
        p = lineEnd + 1;
    }
    if (row != blockStart)
        flush(blockStart / Envelope::kBaseBlock);
}

// Runs work(i) for i in [0, count) on up to threads threads, the caller's
// among them, each taking the next i when it is done with one.
template <class Work> void RunPieces(std::size_t count, int threads, Work work) {
    if (count == 0)
        return;
    std::atomic<std::size_t> next{0};
    auto loop = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;)
            work(i);
    };
    const auto helpers =
        std::min<std::size_t>(count, static_cast<std::size_t>(std::max(threads, 1))) - 1;
    std::vector<std::jthread> pool;
    pool.reserve(helpers);
    for (std::size_t t = 0; t < helpers; ++t)
        pool.emplace_back(loop);
    loop();
}

// A line (the header too) is at most this long: beyond it a file is no
// table of numbers, and no search for a line end goes further.
constexpr std::size_t kMostLineBytes = std::size_t{1} << 20;
const std::string kMostLineText = "1 MiB";

// The first line end at or after from, within the next most bytes.
std::size_t Find(std::string_view text, std::size_t from, std::size_t most) {
    if (from >= text.size())
        return std::string_view::npos;
    const auto* found = static_cast<const char*>(
        std::memchr(text.data() + from, '\n', std::min(most, text.size() - from)));
    return found ? static_cast<std::size_t>(found - text.data()) : std::string_view::npos;
}

std::string At(const std::string& name, int64_t line) {
    return name + ":" + std::to_string(line) + ": ";
}

} // namespace

CsvStatus ParseCsv(std::string_view text, const std::string& name, CsvTable* table,
                   std::string* message, int threads, bool releasePages, bool keepSamples) {
    *table = CsvTable{};
    std::string tooLongMessage;
    table->name = name;
    if (threads <= 0)
        threads = UsableCpus().Cpus();
    if (text.empty()) {
        *message =
            name +
            ": the file is empty; a file of the program starts with a header such as \"CH0,\"";
        return CsvStatus::kMalformed;
    }
    // A byte order mark, or several (a file passed twice through an editor
    // that adds one), is no part of the first name.
    std::size_t start = 0;
    while (text.substr(start).starts_with("\xEF\xBB\xBF"))
        start += 3;
    // Every search for a line end is bounded, so a file that is no text (a
    // sparse file, a disk image) is refused after a look at its first bytes
    // rather than after a scan of all of them.
    const std::size_t headerEnd = Find(text, start, kMostLineBytes);
    if (headerEnd == std::string_view::npos) {
        *message = At(name, 1) + (text.size() - start > kMostLineBytes
                                      ? "the first line is longer than " + kMostLineText +
                                            "; it is no header of column names"
                                      : std::string("the header line has no line end (the file "
                                                    "may be cut short)"));
        return CsvStatus::kMalformed;
    }
    Header header;
    std::string why;
    if (!ParseHeader(text.substr(start, headerEnd - start), &header, &why)) {
        *message = At(name, 1) + why;
        return CsvStatus::kMalformed;
    }
    table->columns = header.columns;
    table->timeColumn = header.time;
    const int channels = static_cast<int>(header.columns.size());
    const int fields = channels + (header.time ? 1 : 0);

    // Pieces cut at line ends, the last one at the file's last line end
    // (a line after it was cut short); their lines counted first, so each
    // knows its first row and writes the pyramid's blocks in place.
    const std::size_t bodyBegin = headerEnd + 1;
    const std::size_t target = std::clamp(
        (text.size() - bodyBegin) / (static_cast<std::size_t>(threads) * 4), kMinPiece, kMaxPiece);
    std::vector<Piece> pieces;
    std::size_t bodyEnd = bodyBegin;
    std::size_t tooLong = std::string_view::npos; // where a line runs on beyond the bound
    for (std::size_t p = bodyBegin; p < text.size();) {
        std::size_t e = std::string_view::npos;
        if (text.size() - p > target) {
            const std::size_t from = p + target - 1;
            e = Find(text, from, kMostLineBytes);
            if (e == std::string_view::npos && text.size() - from > kMostLineBytes) {
                tooLong = from;
                break;
            }
        }
        if (e == std::string_view::npos) { // the rest of the file
            const auto* last =
                static_cast<const char*>(memrchr(text.data() + p, '\n', text.size() - p));
            if (!last)
                break;
            e = static_cast<std::size_t>(last - text.data());
        }
        Piece piece;
        piece.begin = p;
        piece.end = e + 1;
        pieces.push_back(std::move(piece));
        p = bodyEnd = e + 1;
    }
    RunPieces(pieces.size(), threads, [&](std::size_t i) {
        Piece& piece = pieces[i];
        piece.lines = std::count(text.begin() + static_cast<std::ptrdiff_t>(piece.begin),
                                 text.begin() + static_cast<std::ptrdiff_t>(piece.end), '\n');
        if (releasePages)
            Release(text.data(), piece.begin, piece.end);
    });
    int64_t lines = 0; // of the body, empty ones at its end too
    for (const Piece& piece : pieces)
        lines += piece.lines;
    if (tooLong != std::string_view::npos) {
        const int64_t line = 2 + lines +
                             std::count(text.begin() + static_cast<std::ptrdiff_t>(bodyEnd),
                                        text.begin() + static_cast<std::ptrdiff_t>(tooLong), '\n');
        tooLongMessage =
            At(name, line) + "a line longer than " + kMostLineText + "; it is no row of numbers";
    } else if (bodyEnd < text.size()) {
        table->warnings.push_back(
            At(name, 2 + lines) +
            "the last line has no line end (the file may be cut short); it is left out");
    }
    // Empty lines at the end say nothing (as far back as a line may be long;
    // before that they are empty lines between rows).
    // Each is looked at from its own line end back, so many of them cost no
    // more than their bytes.
    for (const std::size_t end = bodyEnd; bodyEnd > bodyBegin && end - bodyEnd < kMostLineBytes;) {
        std::size_t lineBegin = bodyEnd - 1; // the last line's line end
        if (lineBegin > bodyBegin && text[lineBegin - 1] == '\r')
            --lineBegin;
        if (lineBegin > bodyBegin && text[lineBegin - 1] != '\n')
            break;
        bodyEnd = lineBegin;
    }
    while (!pieces.empty() && pieces.back().begin >= bodyEnd)
        pieces.pop_back();
    if (!pieces.empty() && pieces.back().end > bodyEnd) {
        Piece& last = pieces.back();
        last.lines -= std::count(text.begin() + static_cast<std::ptrdiff_t>(bodyEnd),
                                 text.begin() + static_cast<std::ptrdiff_t>(last.end), '\n');
        last.end = bodyEnd;
    }
    // A row takes at least two bytes a field (a digit and a comma or the
    // line end), so a piece with more lines than that holds a line that is
    // no row: it ends after the first such line, which its parse reports.
    // The pyramid is then never larger than a file of rows would make it.
    const auto shortest = static_cast<std::size_t>(2 * fields);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        Piece& piece = pieces[i];
        if (static_cast<std::size_t>(piece.lines) * shortest <= piece.end - piece.begin)
            continue;
        int64_t kept = 0;
        for (std::size_t p = piece.begin;; ++kept) {
            const std::size_t e = text.find('\n', p) + 1;
            if (e - p < shortest) {
                piece.end = e;
                piece.lines = kept + 1;
                break;
            }
            p = e;
        }
        pieces.resize(i + 1);
        tooLongMessage.clear(); // this line comes first
        break;
    }
    int64_t rows = 0;
    for (Piece& piece : pieces) {
        piece.firstRow = rows;
        rows += piece.lines;
    }

    table->envelope = Envelope(channels, rows);
    table->rowOffsets.assign(
        static_cast<std::size_t>((rows + CsvTable::kRowIndexStep - 1) / CsvTable::kRowIndexStep),
        0);
    if (keepSamples && rows > 0)
        table->samples.reset(
            new float[static_cast<std::size_t>(rows) * static_cast<std::size_t>(channels)]);
    std::atomic<std::size_t> firstFailed{pieces.size()};
    RunPieces(pieces.size(), threads, [&](std::size_t i) {
        ParsePiece(text, pieces[i], header, table->envelope, table->rowOffsets,
                   table->samples.get(), firstFailed, i);
        if (pieces[i].failed) {
            std::size_t seen = firstFailed.load();
            while (i < seen && !firstFailed.compare_exchange_weak(seen, i)) {
            }
        }
        if (releasePages)
            Release(text.data(), pieces[i].begin, pieces[i].end);
    });

    if (const std::size_t failed = firstFailed.load(); failed < pieces.size()) {
        const Piece& piece = pieces[failed];
        const int64_t row = piece.firstRow + piece.failedLine;
        const int64_t line = row + 2;
        std::size_t lineBegin = piece.begin;
        for (int64_t l = 0; l < piece.failedLine; ++l)
            lineBegin = text.find('\n', lineBegin) + 1;
        const std::string_view lineText =
            text.substr(lineBegin, text.find('\n', lineBegin) - lineBegin);
        switch (piece.fault.fault) {
        case Fault::kEmpty:
            *message = At(name, line) + "an empty line between rows";
            break;
        case Fault::kFields:
            *message = At(name, line) + std::to_string(CountFields(lineText)) +
                       " fields where the header has " + std::to_string(fields);
            break;
        default: {
            const int f = piece.fault.field;
            if (piece.fault.fault == Fault::kEmptyField) {
                *message = At(name, line) + "field " + std::to_string(f + 1) + " is empty";
                break;
            }
            const std::string column =
                header.time && f == 0
                    ? std::string(kTimeColumn)
                    : Printable(
                          header.columns[static_cast<std::size_t>(f - (header.time ? 1 : 0))]);
            *message = At(name, line) + "field " + std::to_string(f + 1) + " (" + column +
                       ") is not a number: " + Quote(FieldText(lineText, f));
        }
        }
        *table = CsvTable{};
        return CsvStatus::kMalformed;
    }

    if (!tooLongMessage.empty()) {
        *message = tooLongMessage;
        *table = CsvTable{};
        return CsvStatus::kMalformed;
    }

    for (const Piece& piece : pieces)
        for (const Partial& partial : piece.partials)
            for (int c = 0; c < channels; ++c)
                table->envelope.Finest(c)[static_cast<std::size_t>(partial.block)].Add(
                    partial.pairs[static_cast<std::size_t>(c)]);
    table->envelope.BuildCoarser();
    table->rows = rows;
    table->rowsEnd = static_cast<int64_t>(bodyEnd);
    if (!pieces.empty()) {
        table->firstTime = pieces.front().firstTime;
        table->lastTime = pieces.back().lastTime;
    }
    return CsvStatus::kRead;
}

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0)
            close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// A mapped file cut short raises SIGBUS at each page beyond its new end.
// While a guard lives, the handler puts a page of zeros there instead and
// notes it, so the read goes on to its end and the reader says what happened
// rather than the process dying of the signal. A SIGBUS elsewhere goes to
// the handler there was before.
struct BusSlot {
    std::atomic<uintptr_t> begin{0}, end{0};
    std::atomic<bool> cut{false};
};
constexpr std::size_t kSlots = 8;
std::mutex s_mutex;
int s_users = 0;
uintptr_t s_page = 4096;
struct sigaction s_previous {};
BusSlot s_slots[kSlots];

void SignalDefault(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

void OnBus(int signal, siginfo_t* info, void* context) {
    const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
    for (BusSlot& slot : s_slots) {
        if (at < slot.begin.load() || at >= slot.end.load())
            continue;
        void* page = reinterpret_cast<void*>(at & ~(s_page - 1));
        if (mmap(page, s_page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
            MAP_FAILED) {
            slot.cut.store(true);
            return;
        }
    }
    if (s_previous.sa_flags & SA_SIGINFO) {
        s_previous.sa_sigaction(signal, info, context);
    } else if (s_previous.sa_handler != SIG_DFL && s_previous.sa_handler != SIG_IGN) {
        s_previous.sa_handler(signal);
    } else {
        // Returning faults again, now with the default action: the
        // process ends of the signal as it would have without a guard.
        SignalDefault(signal);
    }
}

} // namespace

CutShortGuard::CutShortGuard(void* base, std::size_t size) : m_slot(kSlots) {
    const std::lock_guard lock(s_mutex);
    for (m_slot = 0; m_slot < kSlots && s_slots[m_slot].end.load() != 0; ++m_slot) {
    }
    if (m_slot == kSlots)
        return; // more files at once than slots: as without a guard
    if (s_users++ == 0) {
        s_page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = OnBus;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &s_previous);
    }
    BusSlot& slot = s_slots[m_slot];
    slot.cut.store(false);
    slot.begin.store(reinterpret_cast<uintptr_t>(base));
    slot.end.store(reinterpret_cast<uintptr_t>(base) + size);
}

CutShortGuard::~CutShortGuard() {
    if (m_slot == kSlots)
        return;
    const std::lock_guard lock(s_mutex);
    s_slots[m_slot].end.store(0);
    s_slots[m_slot].begin.store(0);
    if (--s_users == 0)
        sigaction(SIGBUS, &s_previous, nullptr);
}

bool CutShortGuard::Cut() const {
    return m_slot < kSlots && s_slots[m_slot].cut.load();
}

namespace {

int64_t ModifiedNs(const struct stat& st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

class FileRows : public RawSamples {
public:
    FileRows(std::string path, const CsvTable& table)
        : m_path(std::move(path)), m_channels(static_cast<int>(table.columns.size())),
          m_time(table.timeColumn), m_rows(table.rows), m_offsets(table.rowOffsets),
          m_rowsEnd(table.rowsEnd), m_size(table.fileSize), m_modified(table.fileModified) {}

    bool Read(int64_t first, int64_t count, std::vector<float>* out) const override {
        if (first < 0 || count <= 0 || count > m_rows - first)
            return false;
        const FileDescriptor fd(open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        struct stat st {};
        if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_size != m_size || ModifiedNs(st) != m_modified)
            return false;
        const auto step = CsvTable::kRowIndexStep;
        const int64_t last = first + count - 1;
        const int64_t from = m_offsets[static_cast<std::size_t>(first / step)];
        const auto nextIndex = static_cast<std::size_t>(last / step + 1);
        const int64_t to = nextIndex < m_offsets.size() ? m_offsets[nextIndex] : m_rowsEnd;
        std::vector<char> bytes(static_cast<std::size_t>(to - from));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = pread(fd.get(), bytes.data() + done, bytes.size() - done,
                                    static_cast<off_t>(from + static_cast<int64_t>(done)));
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        out->resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(m_channels));
        const char* p = bytes.data();
        const char* end = p + bytes.size();
        double time = 0.0;
        for (int64_t row = first / step * step; row <= last; ++row) {
            const auto* lineEnd =
                static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (!lineEnd)
                return false;
            if (row >= first) {
                float* values = out->data() + static_cast<std::size_t>(row - first) *
                                                  static_cast<std::size_t>(m_channels);
                if (ParseRow(p, lineEnd, m_channels + (m_time ? 1 : 0), m_time, values, &time)
                        .fault != Fault::kNone)
                    return false;
            }
            p = lineEnd + 1;
        }
        return true;
    }

private:
    std::string m_path;
    int m_channels;
    bool m_time;
    int64_t m_rows;
    std::vector<int64_t> m_offsets;
    int64_t m_rowsEnd, m_size, m_modified;
};

} // namespace

CsvStatus ReadCsvFile(const std::string& path, CsvTable* table, std::string* message,
                      bool keepSamples, const std::function<void()>& mapped) {
    *table = CsvTable{};
    // Without waiting: a FIFO opens at once so, and is refused below before
    // anything is read from it.
    const FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
        *message = path + ": cannot be read: " + std::strerror(errno);
        return CsvStatus::kUnreadable;
    }
    if (!S_ISREG(st.st_mode)) {
        *message = path + ": cannot be read: " +
                   (S_ISDIR(st.st_mode)    ? "a folder"
                    : S_ISFIFO(st.st_mode) ? "a FIFO (a pipe), not a regular file"
                                           : "not a regular file");
        return CsvStatus::kUnreadable;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    CsvStatus status;
    bool cut = false;
    if (size == 0) {
        status = ParseCsv({}, path, table, message);
    } else {
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (map == MAP_FAILED) {
            *message = path + ": cannot be mapped: " + std::strerror(errno);
            return CsvStatus::kUnreadable;
        }
        {
            const CutShortGuard guard(map, size);
            madvise(map, size, MADV_SEQUENTIAL);
            if (mapped)
                mapped();
            status = ParseCsv({static_cast<const char*>(map), size}, path, table, message, 0, true,
                              keepSamples);
            cut = guard.Cut();
        }
        munmap(map, size);
    }
    // A file cut short or written to while it was read: what was read is
    // neither the old file nor the new one.
    struct stat after {};
    if (cut || fstat(fd.get(), &after) != 0 || after.st_size != st.st_size ||
        ModifiedNs(after) != ModifiedNs(st)) {
        *table = CsvTable{};
        *message = path +
                   ": cannot be read: the file changed while it was read (cut short or written "
                   "to); read it again once it is complete";
        return CsvStatus::kUnreadable;
    }
    table->fileSize = static_cast<int64_t>(st.st_size);
    table->fileModified = ModifiedNs(st);
    return status;
}

std::shared_ptr<RawSamples> CsvFileRows(const std::string& path, const CsvTable& table) {
    if (table.rows == 0)
        return nullptr;
    return std::make_shared<FileRows>(path, table);
}

namespace {

// Bytes read at a time for each core, cut at line ends into that many pieces.
constexpr std::size_t kStreamPiece = std::size_t{2} << 20;

struct StreamPiece {
    std::size_t begin = 0, end = 0; // in the buffer; end is just after a '\n'
    std::vector<float> values;      // rows x channels of them are the piece's
    std::vector<double> times;
    int64_t rows = 0;
    bool emptyLine = false;   // stopped at an empty line: the rest must be empty too
    bool failed = false;      // stopped at a row that is not one
    std::size_t failedAt = 0; // where that line begins
    RowFault fault;
};

void ParseStreamPiece(const char* base, StreamPiece& piece, int fields, bool time, int channels) {
    const char* p = base + piece.begin;
    const char* end = base + piece.end;
    piece.times.clear();
    piece.rows = 0;
    const auto width = static_cast<std::size_t>(channels);
    // The values go straight to their place; the buffer kept from the last
    // round grows only when a piece has more rows than any before.
    std::size_t used = 0;
    double rowTime = 0.0;
    while (p != end) {
        const auto* lineEnd =
            static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (used + width > piece.values.size())
            piece.values.resize(std::max<std::size_t>(2 * piece.values.size(), 4096) + width);
        const RowFault fault =
            ParseRow(p, lineEnd, fields, time, piece.values.data() + used, &rowTime);
        if (fault.fault != Fault::kNone) {
            piece.emptyLine = fault.fault == Fault::kEmpty;
            piece.failed = !piece.emptyLine;
            piece.failedAt = static_cast<std::size_t>(p - base);
            piece.fault = fault;
            return;
        }
        used += width;
        if (time)
            piece.times.push_back(rowTime);
        ++piece.rows;
        p = lineEnd + 1;
    }
}

bool OnlyLineEnds(const char* p, const char* end) {
    for (; p != end; ++p)
        if (*p != '\n' && *p != '\r')
            return false;
    return true;
}

} // namespace

CsvStreamStatus StreamCsvFile(
    const std::string& path, CsvTable* table, const std::function<bool(const CsvTable&)>& header,
    const std::function<bool(const float* values, const double* times, int64_t rows)>& sink,
    std::string* message) {
    *table = CsvTable{};
    table->name = path;
    const FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
        *message = path + ": cannot be read: " + std::strerror(errno);
        return CsvStreamStatus::kUnreadable;
    }
    if (!S_ISREG(st.st_mode)) {
        *message =
            path + ": cannot be read: " + (S_ISDIR(st.st_mode) ? "a folder" : "not a regular file");
        return CsvStreamStatus::kUnreadable;
    }
    const int threads = std::max(UsableCpus().Cpus(), 1);
    // The text being parsed, and the next, read meanwhile behind what is
    // left of a line.
    std::vector<char> buffer(kStreamPiece * static_cast<std::size_t>(threads));
    std::vector<char> spare(buffer.size());
    std::size_t held = 0; // bytes in buffer, from its start
    bool atEnd = false;
    // Fills b behind the *h bytes it holds; false, with why, on a read error.
    auto fill = [&fd, &path](std::vector<char>& b, std::size_t* h, bool* end, std::string* why) {
        while (!*end && *h < b.size()) {
            const ssize_t n = read(fd.get(), b.data() + *h, b.size() - *h);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                *why = path + ": cannot be read: " + std::strerror(errno);
                return false;
            }
            if (n == 0)
                *end = true;
            *h += static_cast<std::size_t>(n);
        }
        return true;
    };
    if (!fill(buffer, &held, &atEnd, message))
        return CsvStreamStatus::kUnreadable;
    if (held == 0) {
        *message =
            path +
            ": the file is empty; a file of the program starts with a header such as \"CH0,\"";
        return CsvStreamStatus::kMalformed;
    }
    const std::string_view text(buffer.data(), held);
    const std::size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    const std::size_t headerEnd = text.find('\n', start);
    if (headerEnd == std::string_view::npos) {
        *message =
            At(path, 1) + (atEnd ? "the header line has no line end (the file may be cut short)"
                                 : "the first line is too long to be a header");
        return CsvStreamStatus::kMalformed;
    }
    Header head;
    std::string why;
    if (!ParseHeader(text.substr(start, headerEnd - start), &head, &why)) {
        *message = At(path, 1) + why;
        return CsvStreamStatus::kMalformed;
    }
    table->columns = head.columns;
    table->timeColumn = head.time;
    if (!header(*table))
        return CsvStreamStatus::kStopped;
    const int channels = static_cast<int>(head.columns.size());
    const int fields = channels + (head.time ? 1 : 0);

    std::size_t from = headerEnd + 1; // the first byte not yet parsed
    int64_t rows = 0;
    bool emptySeen = false; // an empty line: from then on only empty lines may come
    int64_t emptyLine = 0;  // its line number
    // Two sets of pieces: one is handed to sink on a thread of its own while
    // the next part of the file is read and parsed into the other.
    // Four pieces a thread, so a thread that the machine holds back costs a
    // quarter of its share: the others take the rest.
    const auto pieceCount = static_cast<std::size_t>(threads) * 4;
    std::vector<StreamPiece> sets[2] = {std::vector<StreamPiece>(pieceCount),
                                        std::vector<StreamPiece>(pieceCount)};
    std::atomic<bool> handedOn{true};
    std::jthread handing; // joined before the sets go
    auto handOn = [&](std::vector<StreamPiece>& pieces, std::size_t count) {
        if (handing.joinable())
            handing.join();
        if (!handedOn)
            return false;
        handing = std::jthread([&pieces, count, &sink, &handedOn, time = head.time] {
            for (std::size_t i = 0; i < count && handedOn; ++i)
                if (pieces[i].rows > 0 &&
                    !sink(pieces[i].values.data(), time ? pieces[i].times.data() : nullptr,
                          pieces[i].rows))
                    handedOn = false;
        });
        return true;
    };
    for (int round = 0;; ++round) {
        std::vector<StreamPiece>& pieces = sets[round % 2];
        // The whole lines held, cut into pieces.
        const std::size_t last = std::string_view(buffer.data(), held).rfind('\n');
        const std::size_t bodyEnd = last == std::string_view::npos || last < from ? from : last + 1;
        const bool more = !atEnd;
        const std::size_t rest = held - bodyEnd;
        if (more && rest == buffer.size()) {
            *message = At(path, rows + 2) + "a line longer than " + std::to_string(buffer.size()) +
                       " bytes";
            return CsvStreamStatus::kMalformed;
        }
        std::memcpy(spare.data(), buffer.data() + bodyEnd, rest);
        std::size_t spareHeld = rest;
        bool spareEnd = atEnd, spareRead = true;
        std::string spareWhy;
        std::jthread reading; // joined before what it fills goes
        if (more)
            reading =
                std::jthread([&] { spareRead = fill(spare, &spareHeld, &spareEnd, &spareWhy); });
        if (emptySeen) {
            if (!OnlyLineEnds(buffer.data() + from, buffer.data() + bodyEnd)) {
                *message = At(path, emptyLine) + "an empty line between rows";
                return CsvStreamStatus::kMalformed;
            }
        } else if (bodyEnd > from) {
            const std::size_t target =
                std::max<std::size_t>((bodyEnd - from + pieces.size() - 1) / pieces.size(), 1);
            std::size_t count = 0;
            for (std::size_t p = from; p < bodyEnd; ++count) {
                const std::size_t e =
                    p + target >= bodyEnd
                        ? bodyEnd
                        : std::string_view(buffer.data(), bodyEnd).find('\n', p + target - 1) + 1;
                // The piece's buffers stay from round to round: no growing anew.
                StreamPiece& piece = pieces[count];
                piece.begin = p;
                piece.end = e;
                piece.emptyLine = piece.failed = false;
                p = e;
            }
            RunPieces(count, threads, [&](std::size_t i) {
                ParseStreamPiece(buffer.data(), pieces[i], fields, head.time, channels);
            });
            std::size_t handed = 0;
            for (; handed < count; ++handed) {
                StreamPiece& piece = pieces[handed];
                if (piece.rows > 0) {
                    if (rows == 0 && head.time)
                        table->firstTime = piece.times.front();
                    if (head.time)
                        table->lastTime = piece.times.back();
                    rows += piece.rows;
                }
                if (piece.failed || piece.emptyLine)
                    break;
            }
            if (!handOn(pieces, std::min(handed + 1, count)))
                return CsvStreamStatus::kStopped;
            if (handed < count) {
                StreamPiece& piece = pieces[handed];
                const int64_t line = rows + 2;
                if (piece.emptyLine) {
                    emptySeen = true;
                    emptyLine = line;
                    if (!OnlyLineEnds(buffer.data() + piece.failedAt, buffer.data() + bodyEnd)) {
                        *message = At(path, line) + "an empty line between rows";
                        return CsvStreamStatus::kMalformed;
                    }
                } else {
                    const std::string_view lineText(
                        buffer.data() + piece.failedAt,
                        std::string_view(buffer.data(), held).find('\n', piece.failedAt) -
                            piece.failedAt);
                    const int f = piece.fault.field;
                    if (piece.fault.fault == Fault::kFields) {
                        *message = At(path, line) + std::to_string(CountFields(lineText)) +
                                   " fields where the header has " + std::to_string(fields);
                    } else if (piece.fault.fault == Fault::kEmptyField) {
                        *message = At(path, line) + "field " + std::to_string(f + 1) + " is empty";
                    } else {
                        const std::string column =
                            head.time && f == 0
                                ? std::string(kTimeColumn)
                                : head.columns[static_cast<std::size_t>(f - (head.time ? 1 : 0))];
                        *message = At(path, line) + "field " + std::to_string(f + 1) + " (" +
                                   column + ") is not a number: " + Quote(FieldText(lineText, f));
                    }
                    return CsvStreamStatus::kMalformed;
                }
            }
        }
        if (reading.joinable())
            reading.join();
        if (!spareRead) {
            *message = spareWhy;
            return CsvStreamStatus::kUnreadable;
        }
        std::swap(buffer, spare);
        held = spareHeld;
        atEnd = spareEnd;
        from = 0;
        if (!more)
            break;
    }
    if (handing.joinable())
        handing.join();
    if (!handedOn)
        return CsvStreamStatus::kStopped;
    if (held > 0 && !OnlyLineEnds(buffer.data(), buffer.data() + held) &&
        !(held == 1 && buffer[0] == '\r'))
        table->warnings.push_back(
            At(path, rows + 2 + (emptySeen ? 1 : 0)) +
            "the last line has no line end (the file may be cut short); it is left out");
    table->rows = rows;
    return CsvStreamStatus::kRead;
}
