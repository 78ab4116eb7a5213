// The view's picture and window: a known simulated capture drawn from the
// held samples and from its saved file, a planted spike, the axes with and
// without the capture's record, the mouse and keys, and the preview fed
// after runs.
#include "support/dialog_fixture.h"
#include "view/commands.h"
#include "view/file_waveform.h"
#include "view/plot_painter.h"
#include "view/preview.h"
#include "view/waveform_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

namespace {

// The rows of column x drawn in colour.
std::vector<int> RowsIn(const QImage& image, int x, QColor colour, const QRect& plot) {
    // The match is exact, so a pixel blended with the background does not count. Rows are gathered
    // from the top down, so front() is the highest pixel of the trace in that column, back() the
    // lowest, and the vector is empty where the colour does not appear.
    std::vector<int> rows;
    for (int y = plot.top(); y <= plot.bottom(); ++y)
        if (image.pixelColor(x, y) == colour)
            rows.push_back(y);
    return rows;
}

// Draws the whole capture, from row 0 to Rows(). The 32-bit format keeps the channel colours
// unchanged, which the comparison in RowsIn depends on.
QImage Picture(const Waveform& w, QSize size = {1200, 600}) {
    QImage image(size, QImage::Format_RGB32);
    PaintWaveform(&image, &w, 0.0, static_cast<double>(w.Rows()));
    return image;
}

// CH2 (square, ±5 V, 1000-sample period) and CH3 (ramp from -10 V in 1 mV
// steps) of the simulated board over 20000 samples, each in its own lane.
void ExpectSquareAndRamp(const QImage& image, const Waveform& w) {
    // The layout is worked out again from the same waveform and size as the picture, so its
    // rectangles apply to the image only if both match what was painted.
    const PlotLayout layout = LayOutPlot(&w, image.size());
    ASSERT_EQ(layout.lanes.size(), 2u);
    const Lane& squareLane = *layout.LaneOf(0);
    const Lane& rampLane = *layout.LaneOf(1);
    // Image rows grow downwards, so this says that the first channel's lane lies wholly above the
    // second's.
    EXPECT_LT(squareLane.rect.bottom(), rampLane.rect.top());
    const QRect& plot = squareLane.rect;
    auto row = [](const Lane& lane, double v) {
        return ValueToRow(v, lane.yMin, lane.yMax, lane.rect.top(), lane.rect.height());
    };
    const QColor square = ChannelColour("CH2", 0), ramp = ChannelColour("CH3", 1);
    const int plus5 = row(squareLane, 5.0);
    const int minus5 = row(squareLane, -5.0);
    // Rows per pixel column, usually a fraction. A plot 1100 pixels wide would give 20000 / 1100,
    // or about 18.2.
    const double perColumn = static_cast<double>(w.Rows()) / plot.width();
    int high = 0, low = 0, columns = 0;
    // Starts one row below the lane, so any row inside it passes the first comparison.
    int lastRampRow = rampLane.rect.bottom() + 1;
    for (int i = 0; i < plot.width(); ++i) {
        const int x = plot.left() + i;
        const int64_t first = static_cast<int64_t>(i * perColumn),
                      last = static_cast<int64_t>((i + 1) * perColumn);
        // Phases within the square wave's period. A column that runs over the end of a period has
        // k1 below k0 and is left out of the level check.
        const int64_t k0 = first % 1000, k1 = last % 1000;
        const std::vector<int> rows = RowsIn(image, x, square, plot);
        // Columns inside a half period, and after a column of the same half,
        // show one level and not the other.
        const double margin = perColumn + 1;
        // With 18.2 rows per column the margin is 19.2: a column counts as high if it starts after
        // phase 19.2 and ends before 500, and as low from phase 519.2. The column before it then
        // starts in the same half as well, so no stroke joining the two levels can fall into a
        // checked column.
        if (k1 > k0 && ((k0 > margin && k1 < 500) || (k0 >= 500 + margin))) {
            ++columns;
            const bool up = k1 < 500;
            for (const int y : rows) {
                ASSERT_LE(std::abs(y - (up ? plus5 : minus5)), 1) << "column " << i << " row " << y;
            }
            // A column without the square's colour is not an error by itself. It just goes
            // uncounted, and the totals after the loop limit how many of these there may be.
            if (!rows.empty())
                ++(up ? high : low);
        }
        // The ramp rises from left to right, one row per column or so.
        const std::vector<int> rampRows = RowsIn(image, x, ramp, rampLane.rect);
        ASSERT_FALSE(rampRows.empty()) << "column " << i;
        // A rising voltage means a falling row number. Equal rows are allowed, since neighbouring
        // columns may round to the same one.
        ASSERT_LE(rampRows.front(), lastRampRow) << "column " << i;
        lastRampRow = rampRows.front();
        // Neither lane shows the other's trace.
        ASSERT_TRUE(RowsIn(image, x, ramp, squareLane.rect).empty()) << "column " << i;
        ASSERT_TRUE(RowsIn(image, x, square, rampLane.rect).empty()) << "column " << i;
    }
    // The halves of the period are equally long, so each level should own about half of the
    // checked columns. The 3 leaves room for uneven counts at the edges of the periods.
    EXPECT_GE(high, columns / 2 - 3);
    EXPECT_GE(low, columns / 2 - 3);
    const int minus10 = row(rampLane, -10.0);
    // The last of 20000 samples is -10 V + 19999 × 1 mV = 9.999 V, just short of the top of the
    // range.
    const int plus10 = row(rampLane, 9.999);
    // The ramp starts at its lowest point, so the bottom pixel of the first column is compared.
    // After the loop lastRampRow holds the top pixel of the last column, where the ramp ends.
    EXPECT_LE(std::abs(RowsIn(image, plot.left(), ramp, rampLane.rect).back() - minus10), 1);
    EXPECT_LE(std::abs(lastRampRow - plus10), 1);
}

// Adds to the dialog fixture a folder of its own for each test, which is deleted with its files
// when the fixture is destroyed.
class PictureTest : public DialogTest {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test writes into a folder
    // that could not be made.
    void SetUp() override {
        DialogTest::SetUp();
        ASSERT_TRUE(dir.isValid());
    }
    // CH2 and CH3 at 1 µs, taken from the simulated board through the dialog.
    void RunSquareAndRamp(int32_t samples = 20000) {
        for (int n = 0; n < 4; ++n)
            dlg->m_bChannel[n] = n >= 2 ? 1 : 0;
        dlg->m_lSampleCount = samples;
        dlg->m_fSamplingClock = 1.0f;
        // Copies the members into the dialog's controls, so the settings made above must come
        // before it.
        dlg->UpdateData(FALSE);
        ClockStepsPerStatusRead(std::chrono::milliseconds(1));
        dlg->OnBnClickedStart();
        ASSERT_TRUE(dlg->m_pData);
        ASSERT_EQ(dlg->m_pData->Samples(), samples);
    }
    std::string Path(const char* name) { return dir.filePath(name).toStdString(); }
    QTemporaryDir dir;
};

TEST_F(PictureTest, TheHeldSquareWaveAndRampShowTheirLevelsAndSlope) {
    RunSquareAndRamp();
    // The names must be in the order of the held columns: channel 2 becomes column 0 and channel 3
    // column 1, which is what ExpectSquareAndRamp takes for the square and the ramp.
    const auto w = WaveformFromHeld(dlg->m_pData, TickedChannelNames(dlg->m_bChannel));
    ASSERT_EQ(w->names, (std::vector<std::string>{"CH2", "CH3"}));
    ExpectSquareAndRamp(Picture(*w), *w);
}

TEST_F(PictureTest, TheSavedCaptureRendersTheSamePictureOffscreen) {
    RunSquareAndRamp();
    // The save command writes to the path held here, so it has to be set before the command is
    // sent.
    chosenPath = Path("capture.csv");
    dlg->OnCmdMsg(WM_COMMAND, IDC_SAVE);
    const std::string png = Path("capture.png");
    ASSERT_EQ(RunPlotCommand({chosenPath, "--output", png, "--size", "1000x500"}), 0);
    const QImage image(QString::fromStdString(png));
    ASSERT_EQ(image.size(), QSize(1000, 500));
    FileWaveform file;
    ASSERT_EQ(LoadWaveformFile(chosenPath, &file), CsvStatus::kRead) << file.message;
    // A PNG may load in another pixel format, so it is brought to the one Picture uses. The layout
    // comes from the saved file's waveform, since that is what the command drew.
    ExpectSquareAndRamp(image.convertToFormat(QImage::Format_RGB32), *file.waveform);
}

TEST_F(PictureTest, OneSpikeAmongTwoMillionRowsShowsInItsColumn) {
    // At most 1200 columns for 2000000 rows means more than 1600 rows in each. A painter that
    // picked single rows per column would almost surely miss the spike, so each column has to show
    // its extremes.
    const int64_t rows = 2'000'000, spike = 1'234'567;
    const std::string csv = Path("spike.csv");
    {
        std::string text = "CH1,\r\n";
        for (int64_t r = 0; r < rows; ++r)
            text += r == spike ? "7.500\r\n" : "0.000\r\n";
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the command opens it. Binary mode keeps the line ends as written.
        std::ofstream(csv, std::ios::binary) << text;
    }
    const std::string png = Path("spike.png");
    ASSERT_EQ(RunPlotCommand({csv, "--output=" + png}), 0);
    const QImage image = QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_RGB32);
    // No size was given, so this also pins the default of 1200 by 600.
    ASSERT_EQ(image.size(), QSize(1200, 600));
    FileWaveform file;
    ASSERT_EQ(LoadWaveformFile(csv, &file), CsvStatus::kRead);
    const PlotLayout layout = LayOutPlot(file.waveform.get(), image.size());
    const QRect& plot = layout.plot;
    // One volt separates the flat trace at 0 V from the spike at 7.5 V. A smaller row number is
    // higher up, so a column whose top pixel lies above this row holds the spike.
    const int above = ValueToRow(1.0, layout.yMin, layout.yMax, plot.top(), plot.height());
    const int peak = ValueToRow(7.5, layout.yMin, layout.yMax, plot.top(), plot.height());
    std::vector<int> high;
    for (int i = 0; i < plot.width(); ++i) {
        const std::vector<int> drawn =
            RowsIn(image, plot.left() + i, ChannelColour("CH1", 0), plot);
        if (!drawn.empty() && drawn.front() < above) {
            high.push_back(i);
            EXPECT_EQ(drawn.front(), peak);
        }
    }
    // The spike stands at 1234567 / 2000000 = 0.617 of the width, which is column 679 of a plot
    // 1100 wide. One column of rounding is allowed, but the spike may not spread over two.
    const int at = static_cast<int>(static_cast<double>(spike) / rows * plot.width());
    ASSERT_EQ(high.size(), 1u);
    EXPECT_LE(std::abs(high[0] - at), 1);
}

// The capture's record beside a file gives seconds and a title.
const char kRecord[] = R"({"format": "vellobrin-capture-metadata", "format_version": 1,
  "device": "AIO000", "columns": ["CH0", "CH2"], "interval_us": 0.1, "row_interval_s": 4e-07,
  "start_utc": "2026-12-25T07:45:11.123Z", "outcome": "completed", "unknown_key": [1, 2],
  "csv": {"time_column": false}})";

struct RecordCase {
    const char* name;
    std::string record; // empty: none
    // 0 means that the axis counts rows, which is the outcome wherever a record is absent or
    // refused.
    double secondsPerRow;
    const char* caption;
    const char* warning; // a part of it, "" for none
};

// GoogleTest finds this by the argument's type and prints the case's name with a failure, instead
// of the bytes of the struct.
void PrintTo(const RecordCase& c, std::ostream* os) {
    *os << c.name;
}

class RecordTest : public PictureTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordTest, TheAxisAndTitleFollowTheRecord) {
    const RecordCase& c = GetParam();
    const std::string csv = Path("run.csv");
    std::ofstream(csv, std::ios::binary) << "CH0,CH2,\r\n1.000,2.000\r\n3.000,4.000\r\n";
    // The record is looked for under the full name of the file with .json added, here
    // run.csv.json.
    if (!c.record.empty())
        std::ofstream(csv + ".json", std::ios::binary) << c.record;
    FileWaveform file;
    ASSERT_EQ(LoadWaveformFile(csv, &file), CsvStatus::kRead) << file.message;
    // A refused record does not fail the load: the values are still read, and the test expects 0
    // seconds, the bare file name and one warning. An accepted one gives 4e-07 from
    // row_interval_s, while the 0.1 µs in the caption is interval_us.
    EXPECT_DOUBLE_EQ(file.waveform->secondsPerRow, c.secondsPerRow);
    EXPECT_EQ(file.waveform->rowUnit, "row");
    EXPECT_EQ(file.waveform->caption, c.caption);
    if (*c.warning) {
        ASSERT_EQ(file.warnings.size(), 1u);
        EXPECT_NE(file.warnings[0].find(c.warning), std::string::npos) << file.warnings[0];
    } else {
        EXPECT_TRUE(file.warnings.empty());
    }
}

// Changes the first occurrence only. The text to replace must be there: otherwise find returns
// npos and replace throws std::out_of_range.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
}

// The last argument names each test after its case, so the names must be unique and hold only
// letters, digits and underscores. Each altered record differs from kRecord in one place, which
// ties the expected warning or caption to that change.
INSTANTIATE_TEST_SUITE_P(
    , RecordTest,
    ::testing::Values(
        RecordCase{"None", "", 0.0, "run.csv", ""},
        RecordCase{"Read", kRecord, 4e-7, "run.csv — AIO000, 0.1 µs, 2026-12-25 07:45:11 UTC", ""},
        RecordCase{"Stopped", Replaced(kRecord, "\"completed\"", "\"stopped\""), 4e-7,
                   "run.csv — AIO000, 0.1 µs, 2026-12-25 07:45:11 UTC (stopped)", ""},
        RecordCase{"AnotherVersion",
                   Replaced(kRecord, "\"format_version\": 1", "\"format_version\": 2"), 0.0,
                   "run.csv", "format_version 2 is not known"},
        RecordCase{"OtherColumns", Replaced(kRecord, "\"CH2\"", "\"CH3\""), 0.0, "run.csv",
                   "its columns are not the file's"},
        RecordCase{"NotJson", "{\"format\": ", 0.0, "run.csv", "not JSON"},
        RecordCase{"SomethingElse", "{\"format\": \"other\"}", 0.0, "run.csv",
                   "not a capture's record"},
        RecordCase{"AnArray", "[1, 2]", 0.0, "run.csv",
                   "run.csv.json: not a capture's record (a JSON array, not an object); the x "
                   "axis counts rows"},
        RecordCase{"AnIntervalNoAxisShows", Replaced(kRecord, "4e-07", "1e308"), 0.0, "run.csv",
                   "row_interval_s 1e+308 is beyond what a time axis shows"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PictureTest, ATimeColumnWithoutARecordStillGivesSeconds) {
    const std::string csv = Path("timed.csv");
    std::ofstream(csv, std::ios::binary) << "TIME_S,CH1,\r\n0,1\r\n2.5e-06,2\r\n5e-06,3\r\n";
    FileWaveform file;
    ASSERT_EQ(LoadWaveformFile(csv, &file), CsvStatus::kRead) << file.message;
    // The time column is taken as the axis and not as a channel, so only CH1 is left to draw. The
    // step between its rows is 2.5e-06 s.
    EXPECT_EQ(file.waveform->names, std::vector<std::string>{"CH1"});
    EXPECT_DOUBLE_EQ(file.waveform->secondsPerRow, 2.5e-6);
}

TEST_F(PictureTest, TheViewCommandTitlesItsWindowFromTheRecord) {
    const std::string csv = Path("run.csv");
    std::ofstream(csv, std::ios::binary) << "CH0,CH2,\r\n1.000,2.000\r\n3.000,4.000\r\n";
    std::ofstream(csv + ".json", std::ios::binary) << kRecord;
    QString title;
    // RunViewCommand does not return while its window is open, so the check is queued beforehand
    // and runs from the command's event loop. Closing the window there is what lets the command
    // return.
    QTimer::singleShot(0, [&title] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* window = dynamic_cast<WaveformWindow*>(w); window && window->isVisible()) {
                title = window->windowTitle();
                EXPECT_DOUBLE_EQ(window->Shown()->secondsPerRow, 4e-7);
                window->close();
            }
    });
    EXPECT_EQ(RunViewCommand({csv}), 0);
    // Had the timer found no visible window, title would still be empty and this would fail.
    EXPECT_EQ(title.toStdString(), "波形 — run.csv — AIO000, 0.1 µs, 2026-12-25 07:45:11 UTC");
}

TEST_F(PictureTest, TheViewCommandOpensNoWindowOnAFileItCannotRead) {
    const std::string csv = Path("short.csv");
    // The header names two columns and the row holds one value, which makes the file malformed.
    std::ofstream(csv, std::ios::binary) << "CH0,CH2,\r\n1.000\r\n";
    EXPECT_EQ(RunViewCommand({csv}), 7);
    EXPECT_EQ(RunViewCommand({Path("missing.csv")}), 6);
    // The same file gave 7 above, so the 2 shows that the arguments are judged before the file is.
    EXPECT_EQ(RunViewCommand({csv, "--size", "3x3"}), 2);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_EQ(dynamic_cast<WaveformWindow*>(w), nullptr);
}

struct CommandCase {
    const char* name;
    std::vector<std::string> args; // "IN" and "OUT" stand for files of the test
    const char* input;             // the input file's text; nullptr: no file
    // Across the cases 0 means drawn, 2 wrong arguments, 4 an output that cannot be written, 6 an
    // input that cannot be opened or read, and 7 an input whose content is not a capture.
    int status;
};

void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

class PlotCommandTest : public PictureTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(PlotCommandTest, EachFailureHasItsStatus) {
    const CommandCase& c = GetParam();
    const std::string in = Path("in.csv"), out = Path("out.png");
    // A null input leaves the file out, while an empty string creates an empty one. The two end
    // differently, with 6 and 7.
    if (c.input)
        std::ofstream(in, std::ios::binary) << c.input;
    std::vector<std::string> args;
    // Only an argument that is exactly IN or OUT is replaced; "--output=OUT" is passed on as it
    // stands.
    for (const std::string& a : c.args)
        args.push_back(a == "IN" ? in : a == "OUT" ? out : a);
    EXPECT_EQ(RunPlotCommand(args), c.status);
    // Only a successful run may leave a picture behind at this path.
    EXPECT_EQ(QFile::exists(QString::fromStdString(out)), c.status == 0);
}

const char kGood[] = "CH0,\r\n1.000\r\n2.000\r\n";

// An unfinished last line such as "2.0" is still drawn, but a row with more values than the header
// has columns is refused. On Linux every write to /dev/full fails for want of space, and since
// that name has no suffix the case has to give the format itself.
INSTANTIATE_TEST_SUITE_P(
    , PlotCommandTest,
    ::testing::Values(
        CommandCase{"Written", {"IN", "--output", "OUT"}, kGood, 0},
        CommandCase{"CutShortIsDrawn", {"IN", "--output", "OUT"}, "CH0,\r\n1.000\r\n2.0", 0},
        CommandCase{"HeaderAloneIsDrawn", {"IN", "--output", "OUT"}, "CH0,\r\n", 0},
        CommandCase{"NoOutput", {"IN"}, kGood, 2},
        CommandCase{"NoInput", {"--output", "OUT"}, kGood, 2},
        CommandCase{"TwoInputs", {"IN", "IN", "--output", "OUT"}, kGood, 2},
        CommandCase{"UnknownOption", {"IN", "--output", "OUT", "--colour", "red"}, kGood, 2},
        CommandCase{"OutputTwice", {"IN", "--output", "OUT", "--output=OUT"}, kGood, 2},
        CommandCase{"SizeWithoutX", {"IN", "--output", "OUT", "--size", "1200"}, kGood, 2},
        CommandCase{"SizeTooSmall", {"IN", "--output", "OUT", "--size", "100x100"}, kGood, 2},
        CommandCase{"SizeTooLarge", {"IN", "--output", "OUT", "--size", "9000x600"}, kGood, 2},
        CommandCase{"SizeNotANumber", {"IN", "--output", "OUT", "--size", "12ax600"}, kGood, 2},
        CommandCase{"OutputValueMissing", {"IN", "--output"}, kGood, 2},
        CommandCase{"Unwritable", {"IN", "--output", "/nonexistent/folder/out.png"}, kGood, 4},
        CommandCase{"DiskFull", {"IN", "--output", "/dev/full", "--format", "png"}, kGood, 4},
        CommandCase{"NoSuchFile", {"IN", "--output", "OUT"}, nullptr, 6},
        CommandCase{"Folder", {"/", "--output", "OUT"}, nullptr, 6},
        CommandCase{"Empty", {"IN", "--output", "OUT"}, "", 7},
        CommandCase{"Malformed", {"IN", "--output", "OUT"}, "CH0,\r\n1.000\r\n1,2\r\n", 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlotScale, RoundTicksStepByOneTwoOrFive) {
    // The last argument is a wished-for number of ticks that these cases never exceed. A span of
    // 21 for 5 ticks gives 4.2 each and steps by 5; a span of 16.575 for 8 gives about 2.07 and
    // steps by 2.
    EXPECT_EQ(RoundTicks(-10.5, 10.5, 5), (std::vector<double>{-10, -5, 0, 5, 10}));
    EXPECT_EQ(RoundTicks(0, 1e7, 6), (std::vector<double>{0, 2e6, 4e6, 6e6, 8e6, 1e7}));
    EXPECT_EQ(RoundTicks(-11.05, 5.525, 8), (std::vector<double>{-10, -8, -6, -4, -2, 0, 2, 4}));
    const std::vector<double> small = RoundTicks(0.0004, 0.0037, 5);
    ASSERT_EQ(small.size(), 3u);
    EXPECT_NEAR(small[0], 0.001, 1e-15);
    EXPECT_NEAR(small[2], 0.003, 1e-15);
    // An empty or endless span has no usable step, so there are no ticks at all.
    EXPECT_TRUE(RoundTicks(1, 1, 5).empty());
    EXPECT_TRUE(RoundTicks(0, INFINITY, 5).empty());
}

TEST(PlotScale, TheXAxisCountsRowsOrSamplesOrTellsTime) {
    // Left at their defaults, a waveform's rows are called "row" and have no time.
    Waveform file, held, timed;
    held.rowUnit = "sample";
    timed.secondsPerRow = 1e-7;
    EXPECT_EQ(XAxisFor(nullptr, 0, 1).title, "sample");
    EXPECT_EQ(XAxisFor(&file, 0, 1e6).title, "row");
    EXPECT_EQ(XAxisFor(&held, 0, 1e6).title, "sample");
    EXPECT_EQ(XAxisFor(&timed, 0, 1e7).title, "time [s]");
    // The unit follows the time in view: 1e6 rows of 1e-7 s are 0.1 s, shown in milliseconds, and
    // 8 rows are 800 ns. One millisecond is 1e-3 / 1e-7 = 1e4 rows, the rowsPerUnit checked last.
    EXPECT_EQ(XAxisFor(&timed, 0, 1e6).title, "time [ms]");
    EXPECT_EQ(XAxisFor(&timed, 5e5, 5.5e5).title, "time [ms]");
    EXPECT_EQ(XAxisFor(&timed, 0, 1e3).title, "time [µs]");
    EXPECT_EQ(XAxisFor(&timed, 0, 8).title, "time [ns]");
    EXPECT_DOUBLE_EQ(XAxisFor(&timed, 0, 1e6).rowsPerUnit, 1e4);
}

// A window may be made any size (a tiling window manager ignores its
// minimum): the picture stays within the image's own pixels. The image
// lies in a buffer with a guard after it, so a stray write shows even
// without a sanitizer.
TEST(PlotScale, EverySizeDownToOnePixelIsPaintedWithinTheImage) {
    constexpr int64_t rows = 5000;
    std::vector<float> values(static_cast<std::size_t>(rows) * 2);
    for (int64_t r = 0; r < rows; ++r) {
        // The channels are interleaved, so channel c of row r is at r * 2 + c. The second one
        // jumps from -9.5 to 1e30 every 997 rows, far beyond any axis.
        values[static_cast<std::size_t>(r) * 2] = static_cast<float>(8.0 * std::sin(r * 0.01));
        values[static_cast<std::size_t>(r) * 2 + 1] = r % 997 == 0 ? 1e30f : -9.5f;
    }
    // Index 7 is row 3 of the second channel, so an infinity passes through the envelope and the
    // painter too.
    values[7] = std::numeric_limits<float>::infinity();
    Waveform w;
    w.names = {"CH0", "CH1"};
    w.envelope = Envelope::FromInterleaved(values.data(), 2, rows);
    // Far wider than any picture here, so the title has to be cut or clipped as well.
    w.caption = std::string(300, 'x');
    std::vector<QSize> sizes = {{1, 1}, {10, 10}, {45, 30}, {60, 20}, {1, 200}, {320, 1}};
    for (int width = 1; width <= 400; width += 9)
        for (int height = 1; height <= 300; height += 7)
            sizes.emplace_back(width, height);
    constexpr std::size_t kGuard = 4096;
    for (const QSize size : sizes) {
        // Four bytes a pixel and no padding, so the guard starts right behind the last pixel and
        // even one pixel too many changes it.
        const auto stride = static_cast<std::size_t>(size.width()) * 4;
        std::vector<uchar> buffer(stride * static_cast<std::size_t>(size.height()) + kGuard, 0xA5);
        // The first range packs all 5000 rows into the width; the second starts between two rows
        // and spreads 40 of them, so that both many rows per column and many columns per row are
        // painted.
        for (const double x0 : {0.0, 1234.5}) {
            QImage image(buffer.data(), size.width(), size.height(), static_cast<qsizetype>(stride),
                         QImage::Format_RGB32);
            PaintWaveform(&image, &w, x0, x0 + (x0 == 0.0 ? rows : 40.0));
            // QImage copies its pixels if it detaches from the buffer. Painting would then go
            // elsewhere and the guard would prove nothing.
            ASSERT_EQ(image.constBits(), buffer.data()) << size.width() << "x" << size.height();
            const PlotLayout layout = LayOutPlot(&w, size);
            ASSERT_TRUE(layout.plot.isEmpty() || QRect(QPoint(0, 0), size).contains(layout.plot))
                << size.width() << "x" << size.height();
        }
        ASSERT_TRUE(
            std::all_of(buffer.end() - kGuard, buffer.end(), [](uchar b) { return b == 0xA5; }))
            << "written beyond a picture of " << size.width() << "x" << size.height();
    }
}

TEST(PlotScale, ValuesMapToRowsTopDown) {
    // 401 rows from 20 to 420 hold 400 steps for 20 V, or 20 rows per volt. So 5 V lies 100 rows
    // below the top, at 120.
    EXPECT_EQ(ValueToRow(10.0, -10.0, 10.0, 20, 401), 20);
    EXPECT_EQ(ValueToRow(-10.0, -10.0, 10.0, 20, 401), 420);
    EXPECT_EQ(ValueToRow(0.0, -10.0, 10.0, 20, 401), 220);
    EXPECT_EQ(ValueToRow(5.0, -10.0, 10.0, 20, 401), 120);
    // Beyond the plot only the side matters, however far.
    EXPECT_EQ(ValueToRow(1e30, -10.0, 10.0, 20, 401), 18);
    // Values outside stop two rows beyond the plot, 18 above its top row 20 and 422 below its
    // bottom row 420, so lines still leave on the right side without huge coordinates.
    EXPECT_EQ(ValueToRow(-INFINITY, -10.0, 10.0, 20, 401), 422);
}

TEST(PlotScale, AChannelKeepsItsColourWhereverItStands) {
    // The name decides the colour and the position is ignored. Only a name without a colour of its
    // own, such as A, takes the colour belonging to its position.
    EXPECT_EQ(ChannelColour("CH0", 3), QColor(0x00, 0x72, 0xB2));
    EXPECT_EQ(ChannelColour("CH1", 0), QColor(0xE6, 0x9F, 0x00));
    EXPECT_EQ(ChannelColour("CH2", 0), QColor(0x00, 0x9E, 0x73));
    EXPECT_EQ(ChannelColour("CH3", 1), QColor(0xD5, 0x5E, 0x00));
    EXPECT_EQ(ChannelColour("A", 2), ChannelColour("CH2", 0));
}

// 100000 samples with the row number as value.
std::shared_ptr<Waveform> Counting(std::shared_ptr<HeldData>* keep, int32_t samples = 100000) {
    *keep = HeldData::Allocate(1, samples);
    (*keep)->SetSamples(samples);
    // A float holds whole numbers exactly up to 2^24, so every row number here is exact.
    for (int32_t s = 0; s < samples; ++s)
        (*keep)->Values()[s] = static_cast<float>(s);
    return WaveformFromHeld(*keep, {"CH0"});
}

TEST(WaveformWindowTest, MouseAndKeysZoomAndPan) {
    // Kept by the test and declared before the window, so the samples stay held for as long as the
    // window may draw them.
    std::shared_ptr<HeldData> data;
    WaveformWindow window;
    window.resize(800, 400);
    window.SetWaveform(Counting(&data));
    window.show();
    EXPECT_EQ(window.windowTitle().toStdString(), "波形");
    EXPECT_TRUE(window.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(window.First(), 0.0);
    EXPECT_EQ(window.Last(), 100000.0);

    // The wheel zooms by 2x a notch and keeps the row under the pointer
    // where it is.
    const QRect plot = window.Layout().plot;
    const int x = plot.left() + plot.width() / 4;
    auto rowAt = [&] {
        return window.First() + (window.Last() - window.First()) * (x - plot.left()) / plot.width();
    };
    const double before = rowAt();
    // An angle delta of 120 is one notch, so 240 is two: the span shrinks by 2 × 2 to a quarter,
    // 25000 rows.
    QWheelEvent wheel(QPointF(x, 200), window.mapToGlobal(QPointF(x, 200)), QPoint(),
                      QPoint(0, 240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&window, &wheel);
    EXPECT_NEAR(window.Last() - window.First(), 100000.0 * 0.25, 1e-6);
    EXPECT_NEAR(rowAt(), before, 1e-6);

    // Dragging to the left shows later rows, by the pixels moved.
    const double x0 = window.First(), span = window.Last() - window.First();
    // The pointer moves 100 pixels, which is 100 × 25000 / width rows. The view now starts near
    // row 18750, far enough from both ends for the pan not to be cut short.
    QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, QPoint(400, 200));
    QTest::mouseMove(&window, QPoint(300, 200));
    QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, QPoint(300, 200));
    EXPECT_NEAR(window.First(), x0 + 100 * span / plot.width(), 1e-6);
    EXPECT_NEAR(window.Last() - window.First(), span, 1e-6);

    // The keyboard alone.
    QTest::keyClick(&window, Qt::Key_Plus);
    EXPECT_NEAR(window.Last() - window.First(), span * 0.5, 1e-6);
    QTest::keyClick(&window, Qt::Key_Minus);
    EXPECT_NEAR(window.Last() - window.First(), span, 1e-6);
    const double atKey = window.First();
    QTest::keyClick(&window, Qt::Key_Right);
    EXPECT_NEAR(window.First(), atKey + span * 0.1, 1e-6);
    QTest::keyClick(&window, Qt::Key_Home);
    EXPECT_EQ(window.First(), 0.0);
    EXPECT_EQ(window.Last(), 100000.0);
    // Never past either end, nor closer than a few rows.
    QTest::keyClick(&window, Qt::Key_Left);
    EXPECT_EQ(window.First(), 0.0);
    for (int i = 0; i < 100; ++i)
        QTest::keyClick(&window, Qt::Key_Plus);
    // Halving 100000 rows reaches the limit of 8 at the 14th key press, and the others change
    // nothing.
    EXPECT_NEAR(window.Last() - window.First(), 8.0, 1e-9);
    for (int i = 0; i < 100; ++i)
        QTest::keyClick(&window, Qt::Key_Minus);
    // Compared exactly, because zooming out ends at the capture's own bounds and not at a product
    // of doublings.
    EXPECT_EQ(window.Last() - window.First(), 100000.0);
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
}

TEST(WaveformWindowTest, AWindowWithNothingYetOrNoSamplesPaints) {
    WaveformWindow window;
    window.resize(400, 300);
    // grab() paints the widget without showing it, so the paint code runs here with no waveform at
    // all.
    EXPECT_FALSE(window.grab().isNull());
    window.SetWaveform(WaveformFromHeld(HeldData::Allocate(2, 0), {"CH0", "CH1"}));
    EXPECT_FALSE(window.grab().isNull());
}

// The dialog's hook for a view: told the held samples after each completed
// read, again after a run a nested one interrupted, never after a failed one.
TEST_F(PictureTest, TheDialogTellsItsViewOfEveryCompletedRead) {
    std::vector<HeldDataPtr> told;
    dlg->m_onSamplesHeld = [&told](const HeldDataPtr& data) { told.push_back(data); };
    SmallRun(100);
    dlg->OnBnClickedStart();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], dlg->m_pData);

    told.clear();
    // The third status read queues a click on Start, so a second run begins and ends inside the
    // first. Both then report, and both name the buffer the dialog holds at the end.
    sim::OnCall("AioGetAiStatus", 3, [this] { QueueClick(IDC_START); });
    dlg->OnBnClickedStart();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0], dlg->m_pData);
    EXPECT_EQ(told[1], dlg->m_pData);

    told.clear();
    // The first attempt to fetch the samples fails, so the run has nothing complete to report.
    sim::FailNth("AioGetAiSamplingDataEx", 1, 10002);
    dlg->OnBnClickedStart();
    EXPECT_TRUE(told.empty());
}

// The held samples of a real run handed to the preview as the dialog does.
TEST_F(PictureTest, ThePreviewShowsTheLatestHeldSamplesAndOutlivesThem) {
    WaveformPreview preview;
    preview.Show();
    ASSERT_TRUE(preview.Window()->isVisible());
    EXPECT_EQ(preview.Window()->Shown(), nullptr);
    EXPECT_TRUE(preview.Window()->testAttribute(Qt::WA_ShowWithoutActivating));

    RunSquareAndRamp();
    preview.OnSamplesHeld(dlg->m_pData, TickedChannelNames(dlg->m_bChannel));
    // The picture is made away from this call and delivered later, so the test has to wait, here
    // for at most 10 seconds.
    ASSERT_TRUE(preview.WaitUntilShown(10000));
    const Waveform* shown = preview.Window()->Shown();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->Rows(), 20000);
    EXPECT_EQ(shown->names, (std::vector<std::string>{"CH2", "CH3"}));
    // The same buffer again is the same picture.
    preview.OnSamplesHeld(dlg->m_pData, TickedChannelNames(dlg->m_bChannel));
    ASSERT_TRUE(preview.WaitUntilShown(10000));
    // Comparing the addresses shows that the waveform was kept and not built again with equal
    // contents.
    EXPECT_EQ(preview.Window()->Shown(), shown);

    // A closer look than the pyramid's reads the buffer only while it is held.
    preview.Window()->ShowRows(100, 200);
    // Taken while the dialog still holds the buffer, as the picture to compare with. Resetting
    // m_pData must then really free the samples: if the preview kept them alive, both pictures
    // would be the same.
    const QImage held = preview.Window()->grab().toImage();
    dlg->m_pData.reset();
    const QImage released = preview.Window()->grab().toImage();
    EXPECT_FALSE(released.isNull());
    EXPECT_NE(held, released); // drawn from the pyramid's blocks instead

    RunSquareAndRamp(5000);
    preview.OnSamplesHeld(dlg->m_pData, TickedChannelNames(dlg->m_bChannel));
    ASSERT_TRUE(preview.WaitUntilShown(10000));
    EXPECT_EQ(preview.Window()->Shown()->Rows(), 5000);
}

// A picture is handed over by a call queued to the window: one that a newer
// run overtook is dropped on arrival, a closed window still takes the
// latest, and a preview that is gone takes none (its window goes with it,
// and the call with the window).
TEST_F(PictureTest, ThePreviewTakesOnlyTheLatestPictureAndNoneOnceGone) {
    // The locals keep both buffers alive, since the second run replaces the one the dialog holds.
    // The different lengths tell later which picture arrived.
    RunSquareAndRamp(5000);
    const HeldDataPtr older = dlg->m_pData;
    RunSquareAndRamp(7000);
    const HeldDataPtr newer = dlg->m_pData;
    {
        WaveformPreview preview;
        preview.Show();
        preview.OnSamplesHeld(older, {"CH2", "CH3"});
        // The older picture made and its call queued, undelivered, before
        // the dialog holds nothing, which shows at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Needs no event loop to take effect, which is why the window is checked before
        // processEvents. That call then delivers the older picture, which must not replace the
        // empty view.
        preview.OnSamplesHeld(nullptr, {});
        EXPECT_EQ(preview.Window()->Shown(), nullptr);
        QApplication::processEvents();
        EXPECT_EQ(preview.Window()->Shown(), nullptr) << "an overtaken picture was shown";

        preview.OnSamplesHeld(newer, {"CH2", "CH3"});
        // Closing only hides the window here; the object lives on with the preview and can still
        // receive the queued picture.
        preview.Window()->close();
        ASSERT_TRUE(preview.WaitUntilShown(10000));
        ASSERT_NE(preview.Window()->Shown(), nullptr);
        EXPECT_EQ(preview.Window()->Shown()->Rows(), 7000);
    }
    {
        WaveformPreview preview;
        preview.OnSamplesHeld(newer, {"CH2", "CH3"});
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // made, its call queued
    }
    // Qt discards calls queued to an object when that object is destroyed, so running the loop now
    // must not touch the window that is gone.
    QApplication::processEvents(); // nothing left to deliver it to
}

} // namespace
