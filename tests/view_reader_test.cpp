// The view's reader of saved files and its min/max pyramid: what is an error
// (and where it is said to be) and what is drawn, exact numbers, the same
// pyramid however many threads read, and a lone spike that every zoom keeps.
#include "view/csv_reader.h"
#include "view/envelope.h"
#include "view/waveform.h"

#include "support/resident_memory.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A file in a folder of its own, removed with everything in it by the destructor, so the object
// has to outlive each read of its path.
struct TempFile {
    explicit TempFile(const std::string& text, const std::string& name = "data.csv") {
        // The process id keeps test processes running side by side apart, and the counter does so
        // for files within one process, as in view_reader_4711_0 and view_reader_4711_1.
        dir = fs::temp_directory_path() /
              ("view_reader_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
        fs::create_directories(dir);
        path = (dir / name).string();
        // The stream is a temporary, closed at the end of this statement, so the whole text is
        // written before the constructor returns.
        std::ofstream(path, std::ios::binary) << text;
    }
    ~TempFile() { fs::remove_all(dir); }
    fs::path dir;
    std::string path;
    static inline int counter = 0;
};

struct ReadCase {
    const char* name;
    std::string text;
    CsvStatus status;
    // Only a pointer is kept, so the text has to live as long as the tests: a literal or the
    // namespace-scope kCutName.
    const char* message; // a part of it; for a file read, of its one warning or ""
    int64_t rows;
};

// GoogleTest calls this to describe a parameter. Without it a failure would print the raw bytes of
// the object instead of the case's name.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadTable : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTable, SaysWhatAndWhereOrDraws) {
    const ReadCase& c = GetParam();
    CsvTable table;
    std::string message;
    ASSERT_EQ(ParseCsv(c.text, "f.csv", &table, &message, 4), c.status) << message;
    // For a refused text only the message is checked; the row count in its case is a filler and is
    // not compared.
    if (c.status != CsvStatus::kRead) {
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        return;
    }
    EXPECT_EQ(table.rows, c.rows);
    // The reader's row count and the pyramid's are kept separately and have to agree.
    EXPECT_EQ(table.envelope.Rows(), c.rows);
    // An empty expected message means that no warning at all may appear; otherwise there has to be
    // exactly one.
    if (*c.message) {
        ASSERT_EQ(table.warnings.size(), 1u);
        EXPECT_NE(table.warnings[0].find(c.message), std::string::npos) << table.warnings[0];
    } else {
        EXPECT_TRUE(table.warnings.empty()) << table.warnings[0];
    }
}

// Names such as "C0,C1," with a comma after the last one too. That comma opens no further column:
// with n at kMaxColumns the header is accepted, and one more is refused.
std::string Columns(int n) {
    std::string header;
    for (int i = 0; i < n; ++i)
        header += "C" + std::to_string(i) + ",";
    return header + "\r\n";
}

// A 100,000-byte name, as a message gives it.
const std::string kCutName = "field 1 (" + std::string(40, 'N') + "...) is not a number";

INSTANTIATE_TEST_SUITE_P(
    Files, ReadTable,
    ::testing::Values(
        ReadCase{"Empty", "", CsvStatus::kMalformed, "f.csv: the file is empty", 0},
        ReadCase{"HeaderWithoutLineEnd", "CH0,CH1,", CsvStatus::kMalformed,
                 "f.csv:1: the header line has no line end", 0},
        ReadCase{"HeaderAlone", "CH0,CH2,\r\n", CsvStatus::kRead, "", 0},
        ReadCase{"NumbersForAHeader", "1.000,2.000,\r\n3.000,4.000,\r\n", CsvStatus::kMalformed,
                 "f.csv:1: the first line is not a header", 0},
        ReadCase{"EmptyColumnName", "CH0,,CH2,\r\n", CsvStatus::kMalformed,
                 "f.csv:1: column 2 of the header has no name", 0},
        ReadCase{"TimeAlone", "TIME_S,\r\n0,\r\n", CsvStatus::kMalformed,
                 "f.csv:1: the header names no channel besides TIME_S", 0},
        ReadCase{"TooManyColumns", Columns(kMaxColumns + 1), CsvStatus::kMalformed,
                 "more than 64 columns", 0},
        ReadCase{"MostColumns", Columns(kMaxColumns), CsvStatus::kRead, "", 0},
        ReadCase{"TooManyFields", "CH0,CH1,\r\n1.000,2.000\r\n1.000,2.000,3.000\r\n",
                 CsvStatus::kMalformed, "f.csv:3: 3 fields where the header has 2", 0},
        ReadCase{"TooFewFields", "CH0,CH1,\r\n1.000,2.000\r\n1.000,2.000\r\n1.000\r\n",
                 CsvStatus::kMalformed, "f.csv:4: 1 fields where the header has 2", 0},
        ReadCase{"NotANumber", "CH0,CH2,\r\n1.000,2.000\r\n1.000,2.x00\r\n", CsvStatus::kMalformed,
                 "f.csv:3: field 2 (CH2) is not a number: \"2.x00\"", 0},
        ReadCase{"EmptyField", "CH0,CH2,\r\n1.000,,\r\n", CsvStatus::kMalformed,
                 "f.csv:2: field 2 is empty", 0},
        ReadCase{"ControlBytesQuoted", std::string("CH0,\r\nab\0\x01,\r\n", 13),
                 CsvStatus::kMalformed, "is not a number: \"ab??\"", 0},
        ReadCase{"EmptyLineBetweenRows", "CH0,\r\n1.000\r\n\r\n2.000\r\n", CsvStatus::kMalformed,
                 "f.csv:3: an empty line between rows", 0},
        ReadCase{"TimeNotANumber", "TIME_S,CH0,\r\n0,1.000\r\nx,1.000\r\n", CsvStatus::kMalformed,
                 "f.csv:3: field 1 (TIME_S) is not a number", 0},
        // A capture cut short leaves a last line that may be incomplete.
        ReadCase{"LastLineCut", "CH0,CH1,\r\n1.000,2.000\r\n1.000,2.000\r\n1.000,2.0",
                 CsvStatus::kRead, "f.csv:4: the last line has no line end", 2},
        ReadCase{"LastLineCutInsideItsEnd", "CH0,\r\n1.000\r\n2.000\r", CsvStatus::kRead,
                 "f.csv:3: the last line has no line end", 1},
        ReadCase{"EmptyLinesAtTheEnd", "CH0,\r\n1.000\r\n2.000\r\n\r\n\r\n", CsvStatus::kRead, "",
                 2},
        ReadCase{"LineFeedsAlone", "CH0,CH1\n1.000,2.000\n3,4\n", CsvStatus::kRead, "", 2},
        ReadCase{"ByteOrderMark",
                 "\xEF\xBB\xBF"
                 "CH0,\r\n1.000\r\n",
                 CsvStatus::kRead, "", 1},
        ReadCase{"PaddedNanAndInfinities", "CH0,CH1,\r\n  nan, -inf\r\n  inf,-nan\r\n",
                 CsvStatus::kRead, "", 2},
        ReadCase{"TimeColumnAndExactValues",
                 "TIME_S,CH0,CH3,\r\n0,0.1,-10\r\n1e-07,0.2,-9.999\r\n2e-07,0.3,-9.998\r\n",
                 CsvStatus::kRead, "", 3},
        // What a message quotes stays one short, readable line.
        ReadCase{"SecondByteOrderMark",
                 "\xEF\xBB\xBF\xEF\xBB\xBF"
                 "CH0,\r\nx\r\n",
                 CsvStatus::kMalformed, "f.csv:2: field 1 (CH0) is not", 0},
        ReadCase{"BytesThatAreNoTextEscaped",
                 "CH0,\r\n\xff\xfe"
                 "1\r\n",
                 CsvStatus::kMalformed,
                 "is not a number: \"\\xff\\xfe"
                 "1\"",
                 0},
        ReadCase{"TextKeptWhole", "CH0,\r\n\xEF\xBC\x91\r\n", CsvStatus::kMalformed,
                 "is not a number: \"\xEF\xBC\x91\"", 0},
        ReadCase{"LongNameCut", std::string(100000, 'N') + ",\r\nx\r\n", CsvStatus::kMalformed,
                 kCutName.c_str(), 0},
        // No search for a line end goes beyond 1 MiB.
        ReadCase{"NoHeaderWithinItsBound", std::string(std::size_t{2} << 20, '\0'),
                 CsvStatus::kMalformed, "f.csv:1: the first line is longer than 1 MiB", 0},
        ReadCase{"LineBeyondItsBound",
                 "CH0,\n1.000\n" + std::string(std::size_t{3} << 20, '\0') + "\n1.000\n",
                 CsvStatus::kMalformed, "f.csv:3: a line longer than 1 MiB", 0},
        ReadCase{"MoreEmptyLinesAtTheEndThanItsBound",
                 "CH0,\n1.000\n" + std::string(std::size_t{3} << 20, '\n'), CsvStatus::kMalformed,
                 "f.csv:3: an empty line between rows", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A value read back is the float nearest its text, for the program's two
// layouts: "%5.3f" and the shortest text that reads back to the float.
TEST(CsvReader, ReadsTheNearestFloat) {
    // A fixed seed gives the same values on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string text = "CH0,CH1,\r\n";
    std::vector<float> expected;
    for (int row = 0; row < 5000; ++row) {
        float v;
        do {
            // Random bits rather than random numbers reach every exponent, both signs and
            // subnormal values. NaN and the infinities are drawn again.
            const uint32_t bits = random();
            std::memcpy(&v, &bits, sizeof v);
        } while (!std::isfinite(v));
        // The longest "%5.3f" of a float has 39 digits before the point: with sign, point, three
        // decimals and the closing zero that makes 45 bytes.
        char fixed[64], shortest[64];
        // to_chars, used next, writes no closing zero, so one byte is held back for it and set at
        // the end it returns.
        std::snprintf(fixed, sizeof fixed, "%5.3f", static_cast<double>(v));
        *std::to_chars(shortest, shortest + sizeof shortest - 1, v).ptr = '\0';
        text += std::string(fixed) + "," + shortest + "\r\n";
        // Three decimals lose part of v, so the expected value is what the C library reads from
        // that text. The shortest text has to give back v itself.
        expected.push_back(std::strtof(fixed, nullptr));
        expected.push_back(v);
    }
    const TempFile file(text);
    CsvTable table;
    std::string message;
    ASSERT_EQ(ReadCsvFile(file.path, &table, &message), CsvStatus::kRead) << message;
    ASSERT_EQ(table.rows, 5000);
    std::vector<float> values;
    ASSERT_TRUE(CsvFileRows(file.path, table)->Read(0, table.rows, &values));
    ASSERT_EQ(values.size(), expected.size());
    // Values are interleaved, two to a row. Comparing bytes tells -0.0 from 0.0, which == would
    // not: a tiny negative value is printed as "-0.000".
    for (std::size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(std::memcmp(&values[i], &expected[i], sizeof(float)), 0)
            << "row " << i / 2 << " column " << i % 2 << ": " << values[i] << " vs " << expected[i];
}

TEST(CsvReader, NumbersBeyondTheFloatRangeAreInfinitiesOrZeros) {
    CsvTable table;
    std::string message;
    // 1e39 and -1e-50 fit a double but not a float, while -1e400 and 1e-400 are beyond a double as
    // well; both kinds have to end up alike.
    ASSERT_EQ(ParseCsv("A,B,\r\n1e39,-1e-50\r\n-1e400,1e-400\r\n", "f.csv", &table, &message, 1),
              CsvStatus::kRead)
        << message;
    EXPECT_EQ(table.envelope.Extent(0).max, INFINITY);
    EXPECT_EQ(table.envelope.Extent(0).min, -INFINITY);
    // -0.0 equals 0.0 here, so the sign of the zeros is not checked.
    EXPECT_EQ(table.envelope.Extent(1).min, 0.0f);
    EXPECT_EQ(table.envelope.Extent(1).max, 0.0f);
}

// Rows a little over several pieces of the reader, values that tell rows
// apart, and one of every few rows planted far out.
std::string ManyRows(int64_t rows, std::vector<float>* values) {
    // The values handed back are interleaved, three to a row, and leave out TIME_S, so they can go
    // straight into an Envelope to compare with.
    std::string text = "TIME_S,CH0,CH1,CH2,\r\n";
    // Reserves about a row's length for each row, so that megabytes of text are not copied again
    // and again while it grows.
    text.reserve(static_cast<std::size_t>(rows) * 26);
    std::mt19937 random(11);
    char line[96];
    for (int64_t r = 0; r < rows; ++r) {
        // CH0 climbs from 0 to 1.998 every 1999 rows, CH1 is random from -9.999 to 0, and CH2 is 0
        // except for 9.5 at rows 5, 99996, 199987 and so on.
        const float v[3] = {static_cast<float>(r % 1999) * 0.001f,
                            -static_cast<float>(random() % 10000) * 0.001f,
                            r % 99991 == 5 ? 9.5f : 0.0f};
        const int n = std::snprintf(line, sizeof line, "%.7g,%5.3f,%5.3f,%5.3f\r\n",
                                    static_cast<double>(r) * 1e-7, static_cast<double>(v[0]),
                                    static_cast<double>(v[1]), static_cast<double>(v[2]));
        text.append(line, static_cast<std::size_t>(n));
        // The expected value is read back from the printed text, because the float nearest three
        // decimals need not be the float that was printed.
        for (const float x : v) {
            char t[32];
            std::snprintf(t, sizeof t, "%5.3f", static_cast<double>(x));
            values->push_back(std::strtof(t, nullptr));
        }
    }
    return text;
}

TEST(CsvReader, ThePyramidIsTheSameOnOneThreadAndOnMany) {
    std::vector<float> values;
    const int64_t rows = 400003; // about 10 MB: a dozen pieces
    const std::string text = ManyRows(rows, &values);
    // Built in one go from the values, with no text or threads involved, as the measure for each
    // thread count.
    const Envelope reference = Envelope::FromInterleaved(values.data(), 3, rows);
    for (const int threads : {1, 3, 8}) {
        CsvTable table;
        std::string message;
        ASSERT_EQ(ParseCsv(text, "f.csv", &table, &message, threads), CsvStatus::kRead) << message;
        ASSERT_EQ(table.rows, rows);
        EXPECT_DOUBLE_EQ(table.firstTime, 0.0);
        // The last row is 400002, printed as 0.0400002 within the seven digits of "%.7g", so
        // nothing is lost in the text. The comparison allows for the rounding of the product.
        EXPECT_DOUBLE_EQ(table.lastTime, static_cast<double>(rows - 1) * 1e-7);
        ASSERT_EQ(table.envelope.Levels(), reference.Levels());
        for (int c = 0; c < 3; ++c)
            for (int l = 0; l < reference.Levels(); ++l) {
                // Every level is compared, not just the finest, so a mistake where two pieces meet
                // shows in whichever level it reaches.
                const auto& got = table.envelope.Level(c, l);
                const auto& want = reference.Level(c, l);
                ASSERT_EQ(got.size(), want.size());
                for (std::size_t b = 0; b < got.size(); ++b)
                    ASSERT_TRUE(got[b].min == want[b].min && got[b].max == want[b].max)
                        << threads << " threads, channel " << c << " level " << l << " block " << b;
            }
    }
}

TEST(CsvReader, TheFirstFaultOfTheFileIsTheOneReported) {
    std::vector<float> values;
    std::string text = ManyRows(400000, &values);
    // Two faults in different pieces: line 300001 (row 299999) and line 100001.
    auto lineStart = [&](int64_t line) {
        std::size_t at = 0;
        for (int64_t l = 1; l < line; ++l)
            at = text.find('\n', at) + 1;
        return at;
    };
    // Overwriting one byte keeps all lines where they are. It spoils the first digit of the time,
    // hence the fault in field 1.
    text[lineStart(300001)] = 'x';
    text[lineStart(100001)] = 'y';
    CsvTable table;
    std::string message;
    // With eight threads the later fault may be met first. The earlier one still has to win, and
    // its line number has to include the lines of the pieces before it.
    ASSERT_EQ(ParseCsv(text, "f.csv", &table, &message, 8), CsvStatus::kMalformed);
    EXPECT_NE(message.find("f.csv:100001: field 1 (TIME_S) is not a number"), std::string::npos)
        << message;
}

TEST(CsvReader, FilesThatCannotBeReadAreNamed) {
    CsvTable table;
    std::string message;
    EXPECT_EQ(ReadCsvFile("/nonexistent/x.csv", &table, &message), CsvStatus::kUnreadable);
    EXPECT_EQ(message, "/nonexistent/x.csv: cannot be read: No such file or directory");
    const TempFile file("CH0,\r\n");
    // The folder exists, so this failure differs from the missing file above and has a wording of
    // its own.
    EXPECT_EQ(ReadCsvFile(file.dir.string(), &table, &message), CsvStatus::kUnreadable);
    EXPECT_NE(message.find("a folder"), std::string::npos) << message;
}

TEST(CsvReader, RowsAreNotReadAgainFromAFileThatChanged) {
    TempFile file("CH0,\r\n1.000\r\n2.000\r\n");
    CsvTable table;
    std::string message;
    ASSERT_EQ(ReadCsvFile(file.path, &table, &message), CsvStatus::kRead);
    const auto rows = CsvFileRows(file.path, table);
    std::vector<float> values;
    // The arguments are the first row and a count of rows, so (1, 1) gives the second row alone
    // and (1, 2) asks for one row too many.
    ASSERT_TRUE(rows->Read(1, 1, &values));
    EXPECT_EQ(values, std::vector<float>{2.0f});
    EXPECT_FALSE(rows->Read(1, 2, &values)); // beyond the rows read
    // Row 0 still stands in the shorter file with the same text, yet it is refused: the check is
    // on the file as a whole, not on the rows asked for.
    std::ofstream(file.path, std::ios::binary) << "CH0,\r\n1.000\r\n";
    EXPECT_FALSE(rows->Read(0, 1, &values));
}

// The program's three-decimal text read the fast way is what from_chars
// reads, value and end, for every such text the fast way takes: every
// thousandth from -2^24 to 2^24, negative zero too; beyond, and for any other
// form, it leaves the text to from_chars.
TEST(CsvReader, TheThreeDecimalTextReadsAsFromCharsDoesEverywhere) {
    char text[32];
    // Takes the value as a count of thousandths, so 5 becomes "0.005" and 16777216 becomes
    // "16777.216". The sign is passed apart from it, because a negative zero cannot be told from
    // n.
    auto check = [&](int64_t n, bool negative) {
        const auto whole = static_cast<unsigned long long>(n / 1000);
        const int length = std::snprintf(text, sizeof text, "%s%llu.%03d", negative ? "-" : "",
                                         whole, static_cast<int>(n % 1000));
        const char* end = text + length;
        double fast = 0.0;
        const char* next = ReadThousandths(text, end, &fast);
        float expected = 0.0f;
        const auto [at, ec] = std::from_chars(text, end, expected);
        // Past the bound the only right answer is null, which leaves the text to from_chars.
        if (n > (int64_t{1} << 24))
            return next == nullptr;
        // The fast value is compared after narrowing to float, and by its bits, so that -0.000 has
        // to keep its sign.
        return ec == std::errc() && next == at && next == end &&
               std::bit_cast<uint32_t>(static_cast<float>(fast)) ==
                   std::bit_cast<uint32_t>(expected);
    };
    int64_t wrong = 0;
    // About 33.5 million texts, going 2000 steps past the bound to see both sides of it. Every
    // mismatch is counted, but only the first ten are printed.
    for (int64_t n = 0; n <= (int64_t{1} << 24) + 2000; ++n)
        for (const bool negative : {false, true})
            if (!check(n, negative) && wrong++ < 10)
                ADD_FAILURE() << text;
    EXPECT_EQ(wrong, 0);
    // Each text differs in one way: digits after the point, an exponent, no leading digit, a plus
    // sign, size or a stray character. 4294968.000 is 4294968000 thousandths, which would wrap to
    // 704 in 32 bits and so look small enough.
    for (const char* other : {"1.0000", "1.00", "1.000e3", "1.000E-3", ".500", "+1.000",
                              "123456.000", "1.00x", "4294968.000", "nan", "-", "1."}) {
        double fast = 0.0;
        EXPECT_EQ(ReadThousandths(other, other + std::strlen(other), &fast), nullptr) << other;
    }
    double fast = 0.0;
    const char field[] = "-9.999,";
    // The end given lies after the comma, and the result points at the comma: a number may be
    // followed by a separator, though not by a letter as in "1.00x".
    EXPECT_EQ(ReadThousandths(field, field + 7, &fast), field + 6);
    // The value is already rounded to the nearest float; the double nearest -9.999 would not
    // compare equal.
    EXPECT_EQ(fast, static_cast<double>(-9.999f));
}

// A file cut short or written to while mapped and read: the pages beyond
// its new end raise SIGBUS, which the reader survives and says, keeping
// nothing of what it read; the handler there was before is back after.
TEST(CsvReader, AFileCutShortOrWrittenToWhileReadIsRefused) {
    std::string text = "CH0,CH1,\r\n";
    // Rows of 14 bytes up to just over 12 MiB, so that much is still unread when the file changes.
    while (text.size() < (std::size_t{12} << 20))
        text += "1.000,-2.000\r\n";
    const struct {
        const char* name;
        std::function<void(const std::string&)> change; // none: the file stays
    } cases[] = {
        {"untouched", nullptr},
        {"emptied", [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 0), 0); }},
        {"cut inside a page",
         [&](const std::string& path) {
             // The text has 12582916 bytes, so the cut falls at 4194322, 18 bytes into a 4096-byte
             // page. The rest of that page reads as zeros without a signal; only the pages after
             // it raise SIGBUS.
             ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(text.size() / 3 + 17)), 0);
         }},
        {"written to in place",
         [](const std::string& path) {
             // Byte 9 is the header's line feed. Opening for input and output does not empty the
             // file, and its size stays the same, so no page goes missing and the write itself has
             // to be noticed.
             std::fstream(path, std::ios::in | std::ios::out | std::ios::binary).seekp(9) << "9";
         }},
    };
    struct sigaction before {};
    // With a null new action this only asks for the handler in place, to compare with after each
    // refused read.
    sigaction(SIGBUS, nullptr, &before);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFile file(text);
        CsvTable table;
        std::string message;
        // The callback makes the change in the midst of the read, at a point fixed by the reader,
        // so the test does not depend on timing.
        const CsvStatus status = ReadCsvFile(file.path, &table, &message, false, [&] {
            if (c.change)
                c.change(file.path);
        });
        // The control case: the same text and the same callback without a change are read
        // normally, so the refusals come from the change.
        if (!c.change) {
            EXPECT_EQ(status, CsvStatus::kRead) << message;
            continue;
        }
        EXPECT_EQ(status, CsvStatus::kUnreadable);
        EXPECT_EQ(message, file.path + ": cannot be read: the file changed while it was read (cut "
                                       "short or written to); read it again once it is complete");
        // A refused read leaves no rows behind in the table, even if some pieces had been parsed
        // before the change.
        EXPECT_EQ(table.rows, 0);
        struct sigaction now {};
        sigaction(SIGBUS, nullptr, &now);
        EXPECT_EQ(now.sa_handler, before.sa_handler);
    }
}

// The peak of the process's resident memory, in KiB, counted again from
// now on after PeakFromNow.
void PeakFromNow() {
    // On Linux this write sets VmHWM back to the current resident size. Without it the peaks of
    // earlier tests would count as well.
    std::ofstream("/proc/self/clear_refs") << "5";
}
long PeakKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    return 0;
}

// A 5 GiB sparse file, with a header or without, is refused after a look at
// its first MiB or so, in a few pieces' memory.
TEST(CsvReader, AHugeSparseFileIsRefusedWithinTheReadersMemory) {
    for (const std::string head : {"", "CH0,CH1,\r\n1.000,2.000\r\n"}) {
        const TempFile file(head);
        // Making the file longer leaves a hole that takes no disk space and reads as zero bytes,
        // so no further line feed follows the head.
        ASSERT_EQ(truncate(file.path.c_str(), off_t{5} << 30), 0);
        // The peak is reset before the starting size is taken, so the difference below covers the
        // read alone.
        PeakFromNow();
        const long before = ResidentKiB();
        CsvTable table;
        std::string message;
        EXPECT_EQ(ReadCsvFile(file.path, &table, &message), CsvStatus::kMalformed);
        EXPECT_NE(message.find(head.empty() ? ":1: the first line is longer than 1 MiB"
                                            : ":3: a line longer than 1 MiB"),
                  std::string::npos)
            << message;
        // 64 MiB against a file of 5 GiB: reading on through the file or keeping its pages
        // resident would go far beyond it.
        EXPECT_LT(PeakKiB() - before, 64 * 1024) << "KiB more at the peak";
    }
}

// Ten million held samples of 0 but one: every picture of them shows it, in
// the column its row falls in; from the pyramid alone once the buffer is
// gone, within the columns of its finest block.
TEST(Envelope, ALoneSpikeShowsAtEveryZoom) {
    const int32_t rows = 10'000'000, spike = 7'654'321;
    std::shared_ptr<HeldData> data = HeldData::Allocate(1, rows);
    data->SetSamples(rows);
    data->Values()[spike] = 3.0f;
    const auto waveform = WaveformFromHeld(data, {"CH0"});
    // The samples take 40,000,000 bytes, so the pyramid has to stay below 1,600,000.
    EXPECT_LT(waveform->envelope.Bytes(), rows * sizeof(float) / 25); // a few percent
    struct Zoom {
        double x0, x1;
    };
    // The held pass has to come first: releasing the buffer cannot be undone, and the same
    // waveform object serves both passes.
    for (const bool held : {true, false}) {
        if (!held)
            data.reset();
        // From the whole run, about 10,000 rows to a column, down to views where one row spans
        // many columns. The fractional edges start or end the view inside a row, the last one in
        // the middle of the spike's row.
        for (const Zoom z :
             {Zoom{0, 1e7}, Zoom{7.6e6, 7.7e6}, Zoom{spike - 3000.5, spike + 2000.25},
              Zoom{spike - 10, spike + 30}, Zoom{spike - 1.5, spike + 0.5}}) {
            for (const int width : {997, 1200}) {
                std::vector<MinMax> columns;
                waveform->Columns(z.x0, z.x1, width, &columns);
                ASSERT_EQ(columns.size(), static_cast<std::size_t>(width));
                std::vector<int> shown;
                for (int i = 0; i < width; ++i)
                    if (columns[static_cast<std::size_t>(i)].max == 3.0f)
                        shown.push_back(i);
                const double perColumn = (z.x1 - z.x0) / width;
                // A row covers the stretch from its number to the next. In the last view at width
                // 1200 the spike starts 1.5 rows in, near column 900, and runs on past the right
                // edge, so the end is clamped to column 1199.
                double from = spike, to = spike + 1;
                // Without the samples the finest pair says only that the spike is somewhere in its
                // block. Once columns are narrower than a block, all those the block covers may
                // show it; the division rounds down to the block's start.
                if (!held && perColumn < Envelope::kBaseBlock) {
                    from = spike / Envelope::kBaseBlock * Envelope::kBaseBlock;
                    to = from + Envelope::kBaseBlock;
                }
                // One column of slack on each side allows for rounding at column edges, and the
                // bounds are kept inside the picture.
                const int first =
                    std::max(0, static_cast<int>(std::floor((from - z.x0) / perColumn)) - 1);
                const int last =
                    std::min(width - 1, static_cast<int>(std::floor((to - z.x0) / perColumn)) + 1);
                SCOPED_TRACE(testing::Message() << (held ? "held " : "released ") << z.x0 << ".."
                                                << z.x1 << " at " << width);
                // Checked first, since front() and back() need at least one element.
                ASSERT_FALSE(shown.empty());
                EXPECT_GE(shown.front(), first);
                EXPECT_LE(shown.back(), last);
            }
        }
    }
}

// The live view's pyramid grows read by read: each read's rows (every
// second sample of the run, as a thinning of 1 keeps them) reduced to the
// finest pairs and appended, then the last part block. Whatever the reads'
// sizes, the same pairs at every scale as the pyramid built at once.
TEST(Envelope, GrownReadByReadItIsThePyramidBuiltAtOnce) {
    for (const int channels : {1, 3, 4}) {
        const int64_t rows = 64 * 4681 + 37; // past a scale's edge, and a part block at the end
        const auto width = static_cast<std::size_t>(channels);
        // The run has two samples for each kept row, so consecutive kept rows lie 2 * width floats
        // apart.
        std::vector<float> run(static_cast<std::size_t>(rows) * 2 * width), kept;
        std::mt19937 random(25);
        std::uniform_real_distribution<float> volts(-10.0f, 10.0f);
        for (float& v : run)
            v = volts(random);
        // Puts a NaN in the first channel of kept row 12345. A NaN is not equal to itself, so the
        // comparisons at the end hold only if it stays out of the pairs in both ways of building.
        run[12345 * 2 * width] = std::nanf("");
        for (int64_t r = 0; r < rows; ++r)
            for (std::size_t c = 0; c < width; ++c)
                kept.push_back(run[static_cast<std::size_t>(r) * 2 * width + c]);
        const Envelope whole = Envelope::FromInterleaved(kept.data(), channels, rows);
        // Sizes below, at and above a block of 64 rows, most of them not multiples of it, so
        // blocks are also split between reads.
        for (const int64_t read :
             {int64_t{1}, int64_t{63}, int64_t{64}, int64_t{1000}, int64_t{65536}}) {
            Envelope grown(channels, 0);
            grown.BuildCoarser();
            // One reducer serves all reads of a run, because it carries the rows of an unfinished
            // block from one Add to the next. A fresh one for each read would lose them.
            BlockReducer reducer(channels);
            std::vector<MinMax> pairs;
            for (int64_t r = 0; r < rows; r += read) {
                // Emptied each time, so that blocks appended earlier are not appended again.
                pairs.clear();
                // The stride skips every second sample, and the last read takes only what is left:
                // in steps of 65536 the fifth starts at row 262144 and has 37477 rows.
                reducer.Add(run.data() + static_cast<std::size_t>(r) * 2 * width, 2 * width,
                            std::min(read, rows - r), &pairs);
                // Each finished block gives one pair per channel. A read that finishes none gives
                // zero blocks, and the Append that follows then adds no rows.
                const auto blocks = static_cast<int64_t>(pairs.size()) / channels;
                grown.Append(pairs.data(), blocks, blocks * Envelope::kBaseBlock);
            }
            pairs.clear();
            grown.Append(pairs.data(), 1, reducer.Tail(&pairs));
            SCOPED_TRACE(testing::Message() << channels << " channels, reads of " << read);
            ASSERT_EQ(grown.Rows(), rows);
            // The number of scales is compared before any is indexed, and so is each scale's
            // length below.
            ASSERT_EQ(grown.Levels(), whole.Levels());
            for (int c = 0; c < channels; ++c)
                for (int l = 0; l < whole.Levels(); ++l) {
                    const auto& a = grown.Level(c, l);
                    const auto& b = whole.Level(c, l);
                    ASSERT_EQ(a.size(), b.size()) << "channel " << c << " scale " << l;
                    for (std::size_t k = 0; k < a.size(); ++k)
                        ASSERT_TRUE(a[k].min == b[k].min && a[k].max == b[k].max)
                            << "channel " << c << " scale " << l << " pair " << k;
                }
        }
    }
}

} // namespace
