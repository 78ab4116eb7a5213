// The real program, from its command line on, acquiring from libsigrok's demo
// device through --driver sigrok: four channels acquired, saved, and each CSV
// column checked against the demo's signal for its channel. A user is played
// from inside the modal dialog; only the file chooser is a seam.
#include "app/VellobrinApp.h"
#include "app/driver_loader.h"
#include "framework/app.h"
#include "framework/testing.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

CVellobrinApp theApp(&LoadDriver);

namespace {

constexpr int kSamples = 2000;

struct Seen {
    std::string status;
    std::string csvPath;
} g_seen;

template <typename W> W* Control(QWidget* dlg, const char* name) {
    return dlg->findChild<W*>(QString::fromLatin1(name));
}

// The user: fills the form, starts, saves, exits.
void PlayUser() {
    QWidget* dlg = QApplication::activeModalWidget();
    if (!dlg) {
        ADD_FAILURE() << "no modal dialog";
        QCoreApplication::exit(1);
        return;
    }
    Control<QLineEdit>(dlg, "IDC_DEVICE_NAME")->setText("demo:analog_channels=4");
    for (const char* ch : {"IDC_CH0", "IDC_CH1", "IDC_CH2", "IDC_CH3"}) {
        Control<QCheckBox>(dlg, ch)->setChecked(true);
    }
    Control<QLineEdit>(dlg, "IDC_SAMPLING_CLOCK")->setText("1");
    Control<QLineEdit>(dlg, "IDC_SAMPLE_COUNT")->setText(QString::number(kSamples));
    QTest::mouseClick(Control<QPushButton>(dlg, "IDC_START"), Qt::LeftButton);
    AfxTestShowPendingTexts(*theApp.m_pMainWnd);
    g_seen.status = Control<QPlainTextEdit>(dlg, "IDC_STATUS")->toPlainText().toStdString();

    AfxSetFileDialogHook([](const CFileDialog&, std::string& path) {
        path = g_seen.csvPath;
        return static_cast<INT_PTR>(IDOK);
    });
    QTest::mouseClick(Control<QPushButton>(dlg, "IDC_SAVE"), Qt::LeftButton);
    AfxSetFileDialogHook({});
    QTest::mouseClick(Control<QPushButton>(dlg, "IDOK"), Qt::LeftButton);
}

void ScheduleUser() {
    QTimer::singleShot(0, &PlayUser);
}

// The demo's analog signals, ±10 V: a square of period 10 starting low, a
// sine, a triangle and a sawtooth of period 20. At the sawtooth's jump the
// demo's rounding gives either end, so that sample is compared by size.
double DemoSignal(int channel, int sample) {
    const int k = sample % 20;
    switch (channel) {
    case 0:
        return sample % 10 < 5 ? -10.0 : 10.0;
    case 1:
        return 10.0 * std::sin(2.0 * M_PI * k / 20.0);
    case 2:
        return k <= 5 ? 2.0 * k : k <= 15 ? 20.0 - 2.0 * k : 2.0 * k - 40.0;
    default:
        return k < 10 ? k : k - 20.0;
    }
}

TEST(Program, AcquiresFourChannelsFromTheSigrokDemoAndSavesThemAsCsv) {
    g_seen.csvPath = testing::TempDir() + "program_sigrok_test.csv";
    std::remove(g_seen.csvPath.c_str());
    char arg0[] = "vellobrin";
    char arg1[] = "--driver";
    char arg2[] = "sigrok";
    char* argv[] = {arg0, arg1, arg2, nullptr};
    ASSERT_EQ(AfxWinMain(3, argv), 0);

    EXPECT_EQ(g_seen.status, "データ収集が完了しました\nデータ取得が完了しました\n");
    std::ifstream in(g_seen.csvPath, std::ios::binary);
    ASSERT_TRUE(in) << g_seen.csvPath;
    std::stringstream all;
    all << in.rdbuf();
    const std::string csv = all.str();
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = csv.find("\r\n", at)) != std::string::npos; at = end + 2) {
        lines.push_back(csv.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kSamples + 1));
    EXPECT_EQ(lines[0], "CH0,CH1,CH2,CH3,");
    for (int s = 0; s < kSamples; ++s) {
        double v[4];
        ASSERT_EQ(std::sscanf(lines[static_cast<std::size_t>(s) + 1].c_str(), "%lf,%lf,%lf,%lf",
                              &v[0], &v[1], &v[2], &v[3]),
                  4)
            << lines[static_cast<std::size_t>(s) + 1];
        for (int c = 0; c < 4; ++c) {
            const bool jump = c == 3 && s % 20 == 10;
            ASSERT_NEAR(jump ? std::fabs(v[c]) : v[c], jump ? 10.0 : DemoSignal(c, s), 0.0015)
                << "sample " << s << " channel " << c;
        }
    }
    std::remove(g_seen.csvPath.c_str());
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(ScheduleUser)

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
