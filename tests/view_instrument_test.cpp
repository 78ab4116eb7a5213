// The view as a measuring instrument: the simulated board's ±8 V sine (CH0)
// and ±8 V triangle (CH1) in lanes, overlaid, or one of them hidden, checked
// by their pixels; the axis labels; the measurements against the board's
// documented signals; and the real window's keys, mouse, cursors, table and
// what a screen reader is told.
#include "support/dialog_fixture.h"
#include "view/commands.h"
#include "view/file_waveform.h"
#include "view/measurements.h"
#include "view/plot_painter.h"
#include "view/range_save.h"
#include "view/waveform_window.h"

#include <QAccessible>
#include <QCheckBox>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QSvgRenderer>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

int PixelsOf(const QImage& image, const QRect& area, QColor colour) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += image.pixelColor(x, y) == colour ? 1 : 0;
    return n;
}

// The rows of column x within area drawn in colour.
std::vector<int> RowsIn(const QImage& image, int x, QColor colour, const QRect& area) {
    std::vector<int> rows;
    for (int y = area.top(); y <= area.bottom(); ++y)
        if (image.pixelColor(x, y) == colour)
            rows.push_back(y);
    return rows;
}

const QColor kSine = ChannelColour("CH0", 0), kTriangle = ChannelColour("CH1", 1);

class InstrumentTest : public DialogTest {
protected:
    // CH0 and CH1 at 1 µs from the simulated board through the dialog.
    std::shared_ptr<Waveform> SineAndTriangle(int32_t samples = 20000) {
        for (int n = 0; n < 4; ++n)
            dlg->m_bChannel[n] = n < 2 ? 1 : 0;
        dlg->m_lSampleCount = samples;
        dlg->m_fSamplingClock = 1.0f;
        dlg->UpdateData(FALSE);
        ClockStepsPerStatusRead(std::chrono::milliseconds(1));
        dlg->OnBnClickedStart();
        EXPECT_TRUE(dlg->m_pData);
        return WaveformFromHeld(dlg->m_pData, TickedChannelNames(dlg->m_bChannel));
    }
};

// Each lane holds its channel's whole swing, ±8 V from top to bottom of its
// own axis, in nearly every column, and nothing of the other channel.
TEST_F(InstrumentTest, BothEightVoltChannelsShowWholeInLanesOfTheirOwn) {
    const auto w = SineAndTriangle();
    QImage image(1200, 600, QImage::Format_RGB32);
    PaintWaveform(&image, w.get(), PlotOptions{});
    const PlotLayout layout = LayOutPlot(w.get(), image.size());
    ASSERT_EQ(layout.lanes.size(), 2u);
    for (int c = 0; c < 2; ++c) {
        const Lane& lane = *layout.LaneOf(c);
        const QColor mine = c == 0 ? kSine : kTriangle, other = c == 0 ? kTriangle : kSine;
        const int top = ValueToRow(8.0, lane.yMin, lane.yMax, lane.rect.top(), lane.rect.height());
        const int bottom =
            ValueToRow(-8.0, lane.yMin, lane.yMax, lane.rect.top(), lane.rect.height());
        int drawn = 0, highest = bottom, lowest = top;
        for (int x = lane.rect.left(); x <= lane.rect.right(); ++x) {
            const std::vector<int> rows = RowsIn(image, x, mine, lane.rect);
            if (rows.empty())
                continue;
            ++drawn;
            highest = std::min(highest, rows.front());
            lowest = std::max(lowest, rows.back());
        }
        EXPECT_GE(drawn, lane.rect.width() - 2) << "channel " << c;
        EXPECT_LE(std::abs(highest - top), 1) << "channel " << c;
        EXPECT_LE(std::abs(lowest - bottom), 1) << "channel " << c;
        EXPECT_EQ(PixelsOf(image, lane.rect, other), 0) << "channel " << c;
    }
}

TEST_F(InstrumentTest, AHiddenChannelIsGoneAndOverlaidOnesShareOneAxis) {
    const auto w = SineAndTriangle();
    QImage image(1000, 500, QImage::Format_RGB32);
    PlotOptions hidden;
    hidden.hidden = {true, false};
    PaintWaveform(&image, w.get(), hidden);
    EXPECT_EQ(PixelsOf(image, image.rect(), kSine), 0); // its legend entry too
    const PlotLayout one = LayOutPlot(w.get(), image.size(), hidden);
    ASSERT_EQ(one.lanes.size(), 1u);
    EXPECT_EQ(one.LaneOf(0), nullptr);
    EXPECT_EQ(one.lanes[0].rect, one.plot);
    EXPECT_GT(PixelsOf(image, one.plot, kTriangle), one.plot.width());

    PlotOptions overlay;
    overlay.lanes = false;
    PaintWaveform(&image, w.get(), overlay);
    const PlotLayout shared = LayOutPlot(w.get(), image.size(), overlay);
    ASSERT_EQ(shared.lanes.size(), 1u);
    EXPECT_EQ(shared.LaneOf(0), shared.LaneOf(1));
    // The triangle is drawn over the sine, which still shows between.
    EXPECT_GT(PixelsOf(image, shared.plot, kSine), shared.plot.width() / 2);
    EXPECT_GT(PixelsOf(image, shared.plot, kTriangle), shared.plot.width());
}

// plot's SVG holds the same lanes as vectors: rendered again, each lane
// shows its own channel's colour and not the other's.
TEST_F(InstrumentTest, TheSvgPictureHoldsBothLanesAsVectors) {
    SineAndTriangle();
    QTemporaryDir dir;
    chosenPath = dir.filePath("run.csv").toStdString();
    dlg->OnCmdMsg(WM_COMMAND, IDC_SAVE);
    const std::string svg = dir.filePath("run.svg").toStdString();
    ASSERT_EQ(RunPlotCommand({chosenPath, "--output", svg, "--size", "800x400"}), 0);
    QSvgRenderer renderer(QString::fromStdString(svg));
    ASSERT_TRUE(renderer.isValid());
    EXPECT_EQ(renderer.viewBox(), QRect(0, 0, 800, 400));
    QImage image(800, 400, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        renderer.render(&painter);
    }
    FileWaveform file;
    ASSERT_EQ(LoadWaveformFile(chosenPath, &file), CsvStatus::kRead);
    const PlotLayout layout = LayOutPlot(file.waveform.get(), image.size());
    ASSERT_EQ(layout.lanes.size(), 2u);
    // Antialiased, a vector stroke's middle keeps its colour near enough.
    auto near = [&](const QRect& area, QColor colour) {
        int n = 0;
        for (int y = area.top() + 1; y < area.bottom(); ++y)
            for (int x = area.left() + 1; x < area.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                n += std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                                 std::abs(c.blue() - colour.blue()) <
                             24
                         ? 1
                         : 0;
            }
        return n;
    };
    const QRect sineLane = layout.LaneOf(0)->rect, triangleLane = layout.LaneOf(1)->rect;
    EXPECT_GT(near(sineLane, kSine), sineLane.width());
    EXPECT_EQ(near(sineLane, kTriangle), 0);
    EXPECT_GT(near(triangleLane, kTriangle), triangleLane.width());
    EXPECT_EQ(near(triangleLane, kSine), 0);
}

// Every size down to a single pixel paints within the image.
TEST_F(InstrumentTest, AnySizeAndScalePaintsInsideTheImage) {
    const auto w = SineAndTriangle(2000);
    for (const QSize size :
         {QSize(1, 1), QSize(2, 3), QSize(17, 9), QSize(60, 400), QSize(400, 30)})
        for (const double scale : {1.0, 3.0}) {
            QImage image(size, QImage::Format_RGB32);
            PlotOptions o;
            o.scale = scale;
            o.cursors[0] = 10.0;
            PaintWaveform(&image, w.get(), o);
            EXPECT_EQ(image.size(), size);
        }
}

TEST(PlotAxis, DeepInsideALongRunTheLabelsCountFromAnOffset) {
    Waveform w;
    w.secondsPerRow = 1e-7;
    w.envelope = Envelope(1, 20'000'000);
    w.envelope.BuildCoarser();
    // 0.99990 s to 0.99995 s: an offset, and labels of a few digits.
    const XTicks deep = XTicksFor(&w, 9'999'000, 9'999'500, 6);
    EXPECT_EQ(deep.offset, "+0.9999 s");
    EXPECT_EQ(deep.title, "time [µs]");
    ASSERT_FALSE(deep.labels.empty());
    EXPECT_EQ(deep.labels.front(), "0");
    EXPECT_EQ(deep.labels.back(), "50");
    // A whole run needs none.
    const XTicks whole = XTicksFor(&w, 0, 20'000'000, 6);
    EXPECT_EQ(whole.offset, "");
    EXPECT_EQ(whole.title, "time [s]");
    EXPECT_EQ(whole.labels.back(), "2.0");
    // Rows without seconds.
    Waveform rows;
    rows.envelope = Envelope(1, 2'000'000);
    EXPECT_EQ(XTicksFor(&rows, 0, 2'000'000, 6).labels.back(), "2000000");
    EXPECT_EQ(XTicksFor(&rows, 1'999'000, 1'999'100, 6).offset, "+1999000 row");
}

// The last label of the x axis, "2000000" at the plot's right end, shows
// whole inside the picture.
TEST(PlotAxis, NoLabelIsCutAtTheEdge) {
    Waveform w;
    w.names = {"CH0"};
    w.envelope = Envelope(1, 2'000'000);
    for (MinMax& m : w.envelope.Finest(0))
        m = {0.0f, 1.0f};
    w.envelope.BuildCoarser();
    QImage image(1200, 600, QImage::Format_RGB32);
    PaintWaveform(&image, &w, 0, 2'000'000);
    const PlotLayout layout = LayOutPlot(&w, image.size());
    QFont font;
    font.setPixelSize(12);
    const int textWidth = QFontMetrics(font).horizontalAdvance(QStringLiteral("2000000"));
    // The dark pixels of the labels' band at the right end.
    int left = image.width(), right = -1;
    for (int y = layout.plot.bottom() + 2; y < layout.plot.bottom() + 20; ++y)
        for (int x = layout.plot.right() - textWidth; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    ASSERT_GE(right, 0);
    EXPECT_LT(right, image.width() - 1);
    EXPECT_GE(right - left + 1, textWidth * 8 / 10);
}

// The board's documented signals over 20000 samples at 1 µs (each repeats
// every 1000 samples but the ramp, every 20000).
TEST_F(InstrumentTest, MeasurementsGiveTheBoardsDocumentedSignals) {
    for (int n = 0; n < 4; ++n)
        dlg->m_bChannel[n] = 1;
    dlg->m_lSampleCount = 40000;
    dlg->m_fSamplingClock = 1.0f;
    dlg->UpdateData(FALSE);
    ClockStepsPerStatusRead(std::chrono::milliseconds(1));
    dlg->OnBnClickedStart();
    ASSERT_TRUE(dlg->m_pData);
    const float* values = dlg->m_pData->Sample(0);
    struct Expected {
        double min, max, mean, rms, periodRows;
    };
    const Expected expected[] = {{-8, 8, 0, 8 / std::sqrt(2.0), 1000},
                                 {-8, 8, 0, 8 / std::sqrt(3.0), 1000},
                                 {-5, 5, 0, 5, 1000},
                                 {-10, 9.999, -0.0005, 10 / std::sqrt(3.0), 20000}};
    for (const int threads : {1, 7}) {
        const std::vector<Measurement> m = Measure(values, 4, 0, 40000, {0, 1, 2, 3}, threads);
        ASSERT_EQ(m.size(), 4u);
        for (int c = 0; c < 4; ++c) {
            const Expected& e = expected[c];
            SCOPED_TRACE("channel " + std::to_string(c) + ", threads " + std::to_string(threads));
            EXPECT_EQ(m[c].rows, 40000);
            EXPECT_NEAR(m[c].min, e.min, 1e-6);
            EXPECT_NEAR(m[c].max, e.max, 1e-6);
            EXPECT_NEAR(m[c].PeakToPeak(), e.max - e.min, 1e-6);
            EXPECT_NEAR(m[c].mean, e.mean, 1e-5);
            EXPECT_NEAR(m[c].rms, e.rms, 1e-3);
            ASSERT_TRUE(m[c].CyclesPerRow());
            EXPECT_DOUBLE_EQ(1.0 / *m[c].CyclesPerRow(), e.periodRows);
        }
    }
}

TEST(Measurements, CrossingsJoinAcrossPiecesAndNoiseIsNoPeriod) {
    // A sine of 1000 rows with noise of 5 % of its swing at every row.
    const int64_t rows = 3'000'000;
    std::vector<float> v(static_cast<std::size_t>(rows) * 2);
    for (int64_t r = 0; r < rows; ++r) {
        const double noise = ((r * 7919) % 13 - 6) / 6.0 * 0.4;
        v[static_cast<std::size_t>(2 * r)] =
            static_cast<float>(4 * std::sin(2 * M_PI * static_cast<double>(r) / 1000.0) + noise);
        v[static_cast<std::size_t>(2 * r + 1)] = r == 5 ? NAN : 1.5f; // flat, and a NaN
    }
    const std::vector<Measurement> one = Measure(v.data(), 2, 0, rows, {0, 1}, 1);
    for (const int threads : {2, 5, 16}) {
        const std::vector<Measurement> many = Measure(v.data(), 2, 0, rows, {0, 1}, threads);
        EXPECT_EQ(many[0].periods, one[0].periods);
        EXPECT_EQ(many[0].periodRows, one[0].periodRows);
        EXPECT_DOUBLE_EQ(many[0].min, one[0].min);
    }
    // The first rise is the second period's: the first starts above the band.
    EXPECT_EQ(one[0].periods, rows / 1000 - 2);
    EXPECT_NEAR(1.0 / *one[0].CyclesPerRow(), 1000.0, 0.01);
    EXPECT_EQ(one[1].rows, rows - 1);
    EXPECT_DOUBLE_EQ(one[1].mean, 1.5);
    EXPECT_FALSE(one[1].CyclesPerRow());
    // An empty range, and a stop asked for first.
    EXPECT_EQ(Measure(v.data(), 2, 10, 10, {0})[0].rows, 0);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_TRUE(Measure(v.data(), 2, 0, rows, {0}, 4, stop.get_token()).empty());
}

TEST(Measurements, EngineeringTextPicksThePrefix) {
    const struct {
        double value;
        const char* unit;
        const char* text;
    } cases[] = {{-8.0, "V", "-8.000 V"},
                 {0.0125, "V", "12.50 mV"},
                 {1000.0000000000001, "Hz", "1.000 kHz"},
                 {5.6568542, "V", "5.657 V"},
                 {-0.0005, "V", "-500.0 µV"},
                 {0.0, "V", "0.000 V"},
                 {0.99996, "s", "1.000 s"},
                 {2e-7, "s", "200.0 ns"},
                 {-1e-12, "V", "-1.000 pV"},
                 {NAN, "V", "—"}};
    for (const auto& c : cases)
        EXPECT_EQ(EngineeringText(c.value, c.unit), c.text) << c.value;
}

// The real window, offscreen: keys and clicks move the view, the channels
// and the cursors, and the panel reads them out.
TEST_F(InstrumentTest, KeysAndClicksDriveCursorsChannelsAndTheTable) {
    WaveformWindow window;
    window.resize(1000, 640);
    window.SetWaveform(SineAndTriangle());
    window.show();
    auto* table = window.findChild<QTableWidget*>(QStringLiteral("measurements"));
    auto* readout = window.findChild<QLabel*>(QStringLiteral("cursors"));
    ASSERT_TRUE(table && readout);
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_FALSE(window.windowIcon().isNull());

    // Over every row: the board's sine and triangle.
    ASSERT_TRUE(window.WaitForMeasurements(10000));
    auto cell = [&](int row, const char* column) {
        for (int c = 0; c < table->columnCount(); ++c)
            if (table->horizontalHeaderItem(c)->text() == QString::fromUtf8(column))
                return table->item(row, c)->text().toStdString();
        return std::string("no column");
    };
    EXPECT_EQ(cell(0, "channel"), "CH0");
    EXPECT_EQ(cell(0, "min"), "-8.000 V");
    EXPECT_EQ(cell(0, "max"), "8.000 V");
    EXPECT_EQ(cell(0, "RMS"), "5.657 V");
    EXPECT_EQ(cell(1, "RMS"), "4.619 V");
    EXPECT_EQ(cell(0, "frequency"), "1/(1000 samples)");

    // C places both cursors; ] moves the first by a pixel column's rows, X
    // chooses the second; the values at them are the board's.
    QTest::keyClick(&window, Qt::Key_C);
    ASSERT_TRUE(window.Options().cursors[0] && window.Options().cursors[1]);
    const double perColumn = 20000.0 / window.Layout().plot.width();
    const double c0 = *window.Options().cursors[0];
    QTest::keyClick(&window, Qt::Key_BracketRight);
    EXPECT_NEAR(*window.Options().cursors[0], c0 + std::max(perColumn, 1.0), 1e-9);
    QTest::keyClick(&window, Qt::Key_X);
    window.SetCursor(1, 2750.0);
    window.SetCursor(0, 250.0);
    QTest::keyClick(&window, Qt::Key_BracketLeft); // the second, as X chose
    EXPECT_EQ(*window.Options().cursors[0], 250.0);
    const double c1 = *window.Options().cursors[1];
    EXPECT_NEAR(c1, 2750.0 - std::max(perColumn, 1.0), 1e-9);
    window.SetCursor(1, 2750.0);
    const std::string text = readout->text().toStdString();
    EXPECT_NE(text.find("t₁ = sample 250"), std::string::npos) << text;
    EXPECT_NE(text.find("Δt = 2500 samples"), std::string::npos) << text;
    EXPECT_EQ(cell(0, "at t₁"), "8.000 V"); // sin at a quarter period
    EXPECT_EQ(cell(0, "at t₂"), "-8.000 V");
    EXPECT_EQ(cell(0, "ΔV"), "-16.00 V");
    EXPECT_EQ(cell(1, "at t₁"), "0.000 V"); // the triangle's zero
    // Between the cursors now: 2501 rows.
    EXPECT_EQ(cell(0, "min"), "…");
    ASSERT_TRUE(window.WaitForMeasurements(10000));
    EXPECT_EQ(cell(0, "min"), "-8.000 V");
    EXPECT_EQ(cell(0, "frequency"), "1/(1000 samples)");

    // The digit 0 hides CH0, a click on its legend entry shows it again.
    QTest::keyClick(&window, Qt::Key_0);
    EXPECT_TRUE(window.Options().hidden[0]);
    EXPECT_EQ(table->rowCount(), 1);
    EXPECT_FALSE(window.findChild<QCheckBox*>(QStringLiteral("show CH0"))->isChecked());
    const QRect entry = window.Layout().legend[0];
    ASSERT_FALSE(entry.isNull());
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, entry.center());
    EXPECT_FALSE(window.Options().hidden[0]);
    EXPECT_EQ(table->rowCount(), 2);
    // L overlays them, and again gives lanes.
    QTest::keyClick(&window, Qt::Key_L);
    EXPECT_FALSE(window.Options().lanes);
    EXPECT_EQ(window.Layout().lanes.size(), 1u);
    QTest::keyClick(&window, Qt::Key_L);
    EXPECT_EQ(window.Layout().lanes.size(), 2u);

    // A band dragged with Shift zooms to the rows under it; a click places
    // the cursors in turn.
    const QRect plot = window.Layout().plot;
    const int a = plot.left() + plot.width() / 4, b = plot.left() + plot.width() / 2;
    const int y = plot.top() + 20;
    QTest::mousePress(&window, Qt::LeftButton, Qt::ShiftModifier, QPoint(a, y));
    QTest::mouseMove(&window, QPoint(b, y));
    QTest::mouseRelease(&window, Qt::LeftButton, Qt::ShiftModifier, QPoint(b, y));
    EXPECT_NEAR(window.First(), 5000.0, 20000.0 / plot.width());
    EXPECT_NEAR(window.Last(), 10000.0, 20000.0 / plot.width());
    QTest::keyClick(&window, Qt::Key_C); // removes both
    EXPECT_FALSE(window.Options().cursors[0] || window.Options().cursors[1]);
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, QPoint(a, y));
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, QPoint(b, y));
    ASSERT_TRUE(window.Options().cursors[0] && window.Options().cursors[1]);
    EXPECT_LT(*window.Options().cursors[0], *window.Options().cursors[1]);
}

// What a screen reader finds: the channels as check boxes with their state,
// the cursors' readout, the table's cells, and the plot described.
TEST_F(InstrumentTest, AScreenReaderFindsChannelsCursorsAndMeasurements) {
    WaveformWindow window;
    window.resize(1000, 640);
    window.SetWaveform(SineAndTriangle());
    window.show();
    window.SetCursor(0, 250.0);
    window.SetCursor(1, 750.0);
    ASSERT_TRUE(window.WaitForMeasurements(10000));

    QAccessibleInterface* plot = QAccessible::queryAccessibleInterface(&window);
    ASSERT_NE(plot, nullptr);
    EXPECT_EQ(plot->text(QAccessible::Name).toStdString(), "waveform");
    const std::string description = plot->text(QAccessible::Description).toStdString();
    EXPECT_NE(description.find("CH0, CH1 in lanes"), std::string::npos) << description;

    auto* box = window.findChild<QCheckBox*>(QStringLiteral("show CH1"));
    ASSERT_NE(box, nullptr);
    QAccessibleInterface* boxed = QAccessible::queryAccessibleInterface(box);
    EXPECT_EQ(boxed->role(), QAccessible::CheckBox);
    EXPECT_EQ(boxed->text(QAccessible::Name).toStdString(), "CH1");
    EXPECT_TRUE(boxed->state().checked);

    QAccessibleInterface* readout =
        QAccessible::queryAccessibleInterface(window.findChild<QLabel*>(QStringLiteral("cursors")));
    EXPECT_EQ(readout->text(QAccessible::Name).toStdString(), "cursors");
    EXPECT_NE(readout->text(QAccessible::Description).toStdString().find("Δt = 500 samples"),
              std::string::npos);

    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(
        window.findChild<QTableWidget*>(QStringLiteral("measurements")));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->text(QAccessible::Name).toStdString(), "measurements");
    QAccessibleTableInterface* cells = table->tableInterface();
    ASSERT_NE(cells, nullptr);
    EXPECT_EQ(cells->rowCount(), 2);
    EXPECT_EQ(cells->columnCount(), 10);
    EXPECT_EQ(cells->columnDescription(8).toStdString(), "RMS");
    EXPECT_EQ(cells->cellAt(0, 0)->text(QAccessible::Name).toStdString(), "CH0");
    EXPECT_EQ(cells->cellAt(0, 1)->text(QAccessible::Name).toStdString(), "8.000 V");
    // Between the cursors: rows 250 to 750 of the triangle.
    const std::vector<Measurement> m = Measure(dlg->m_pData->Sample(0), 2, 250, 751, {1});
    EXPECT_EQ(cells->cellAt(1, 8)->text(QAccessible::Name).toStdString(),
              EngineeringText(m[0].rms, "V"));
}

} // namespace

// S saves the rows in view through the program's writer to the file the
// chooser gives; a failure is a message box and the window goes on; a
// window without a file says so and asks for none.
TEST_F(InstrumentTest, STheVisibleRangeGoesToTheChosenFileOrSaysWhyNot) {
    struct Saved {
        std::string source, out;
        int64_t first = -1, end = -1;
    } saved;
    std::string failure;
    SetRangeWriter([&](const std::string& source, const std::string& out, int64_t first,
                       int64_t end, std::string* why) {
        saved = {source, out, first, end};
        *why = failure;
        return failure.empty();
    });
    std::vector<std::string> suggestions;
    std::string answer;
    SetSaveChooser([&](QWidget*, const std::string& suggested) {
        suggestions.push_back(suggested);
        return answer;
    });
    auto boxText = [](QWidget& w) {
        const auto boxes = w.findChildren<QMessageBox*>();
        std::string text = boxes.empty() ? "" : boxes.back()->text().toStdString();
        for (QMessageBox* b : boxes)
            b->close();
        QCoreApplication::processEvents();
        return text;
    };

    WaveformWindow window;
    window.resize(800, 500);
    window.SetWaveform(SineAndTriangle(2000));
    window.show();
    // Without a file there is nothing to save and no chooser.
    QTest::keyClick(&window, Qt::Key_S);
    EXPECT_NE(boxText(window).find("no file"), std::string::npos);
    EXPECT_TRUE(suggestions.empty());

    window.SetSourceFile("run.csv");
    window.ShowRows(100.5, 700.0);
    answer = "";
    QTest::keyClick(&window, Qt::Key_S); // the chooser cancelled
    ASSERT_EQ(suggestions.size(), 1u);
    EXPECT_EQ(suggestions[0], "run-101-700.csv");
    EXPECT_EQ(saved.first, -1);

    answer = "cut.h5";
    QTest::keyClick(&window, Qt::Key_S);
    EXPECT_EQ(saved.source, "run.csv");
    EXPECT_EQ(saved.out, "cut.h5");
    EXPECT_EQ(saved.first, 101);
    EXPECT_EQ(saved.end, 700);
    EXPECT_EQ(boxText(window), "");

    failure = "cannot create cut.h5: No space left on device";
    QTest::keyClick(&window, Qt::Key_S);
    EXPECT_NE(boxText(window).find(failure), std::string::npos);
    window.ShowAll();
    EXPECT_EQ(window.Last(), 2000.0);
    EXPECT_TRUE(window.isVisible());
    SetRangeWriter(nullptr);
    SetSaveChooser(nullptr);
}
