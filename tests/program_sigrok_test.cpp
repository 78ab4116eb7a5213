// The real program, from its command line on, acquiring through --driver
// sigrok: from libsigrok's demo device, four channels acquired, saved, and
// each CSV column checked against the demo's signal for its channel; and from
// the fake oscilloscope, the dialog's save against `vellobrin capture` of the
// same frame, a link that fails mid-run, and the device found by name. A user
// is played from inside the modal dialog; only the file chooser is a seam.
#include "app/VellobrinApp.h"
#include "app/driver_loader.h"
#include "framework/app.h"
#include "framework/testing.h"
#include "support/fake_scope.h"
#include "view/file_waveform.h"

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
#include <functional>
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

// What the user does in the dialog, set by each test before the program runs.
std::function<void(QWidget*)> g_play;

void PlayUser() {
    QWidget* dlg = QApplication::activeModalWidget();
    if (!dlg) {
        ADD_FAILURE() << "no modal dialog";
        QCoreApplication::exit(1);
        return;
    }
    g_play(dlg);
}

std::string StatusOf(QWidget* dlg) {
    AfxTestShowPendingTexts(*theApp.m_pMainWnd);
    return Control<QPlainTextEdit>(dlg, "IDC_STATUS")->toPlainText().toStdString();
}

void Start(QWidget* dlg, const std::string& device, int samples, const char* interval) {
    Control<QLineEdit>(dlg, "IDC_DEVICE_NAME")->setText(QString::fromStdString(device));
    for (const char* ch : {"IDC_CH0", "IDC_CH1", "IDC_CH2", "IDC_CH3"}) {
        Control<QCheckBox>(dlg, ch)->setChecked(true);
    }
    Control<QLineEdit>(dlg, "IDC_SAMPLING_CLOCK")->setText(interval);
    Control<QLineEdit>(dlg, "IDC_SAMPLE_COUNT")->setText(QString::number(samples));
    QTest::mouseClick(Control<QPushButton>(dlg, "IDC_START"), Qt::LeftButton);
}

void SaveAndExit(QWidget* dlg) {
    AfxSetFileDialogHook([](const CFileDialog&, std::string& path) {
        path = g_seen.csvPath;
        return static_cast<INT_PTR>(IDOK);
    });
    QTest::mouseClick(Control<QPushButton>(dlg, "IDC_SAVE"), Qt::LeftButton);
    AfxSetFileDialogHook({});
    QTest::mouseClick(Control<QPushButton>(dlg, "IDOK"), Qt::LeftButton);
}

// The user on the demo: fills the form, starts, saves, exits.
void PlayDemo(QWidget* dlg) {
    Start(dlg, "demo:analog_channels=4", kSamples, "1");
    g_seen.status = StatusOf(dlg);
    SaveAndExit(dlg);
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

int RunProgram() {
    char arg0[] = "vellobrin";
    char arg1[] = "--driver";
    char arg2[] = "sigrok";
    char* argv[] = {arg0, arg1, arg2, nullptr};
    return AfxWinMain(3, argv);
}

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Runs the program's own executable; its standard output, and its status in *status.
std::string RunVellobrin(const std::string& args, int* status) {
    std::string out;
    FILE* pipe = popen((std::string(VELLOBRIN_EXE) + " " + args + " 2>&1").c_str(), "r");
    char buffer[4096];
    std::size_t n = 0;
    while (pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int raw = pipe ? pclose(pipe) : -1;
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

TEST(Program, AcquiresFourChannelsFromTheSigrokDemoAndSavesThemAsCsv) {
    g_seen.csvPath = testing::TempDir() + "program_sigrok_test.csv";
    std::remove(g_seen.csvPath.c_str());
    g_play = PlayDemo;
    ASSERT_EQ(RunProgram(), 0);

    EXPECT_EQ(g_seen.status, "データ収集が完了しました\nデータ取得が完了しました\n");
    const std::string csv = FileBytes(g_seen.csvPath);
    ASSERT_FALSE(csv.empty()) << g_seen.csvPath;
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

// One frame of the fake scope through the dialog and through the capture:
// the same bytes, and the capture's record and the view say volts.
TEST(Program, TheDialogsSaveOfAScopesFrameIsTheCapturesBytes) {
    FakeScope scope;
    ASSERT_TRUE(scope.Ready());
    const std::string device = scope.Device();
    g_seen.csvPath = testing::TempDir() + "program_sigrok_scope.csv";
    const std::string captured = testing::TempDir() + "program_sigrok_capture.csv";
    std::remove(g_seen.csvPath.c_str());
    g_play = [&](QWidget* dlg) {
        Start(dlg, device, 1200, "10");
        g_seen.status = StatusOf(dlg);
        SaveAndExit(dlg);
    };
    ASSERT_EQ(RunProgram(), 0);
    EXPECT_EQ(g_seen.status, "データ収集が完了しました\nデータ取得が完了しました\n");

    int status = -1;
    const std::string said =
        RunVellobrin("capture --quiet --driver sigrok --device " + device +
                         " --channels 0,1,2,3 --interval 10 --count 1200 --output " + captured,
                     &status);
    ASSERT_EQ(status, 0) << said;
    const std::string saved = FileBytes(g_seen.csvPath);
    const std::string first = "CH0,CH1,CH2,CH3,\r\n-5.080,-2.520,0.040,2.600\r\n";
    EXPECT_EQ(saved.substr(0, first.size()), first);
    EXPECT_EQ(saved.size(), FileBytes(captured).size());
    EXPECT_TRUE(saved == FileBytes(captured)) << "the dialog's save and the capture differ";

    const std::string record = FileBytes(captured + ".json");
    EXPECT_NE(record.find("\"unit\": \"V\",\n  \"units\": [\"V\", \"V\", \"V\", \"V\"],\n"
                          "  \"quantities\": [\"voltage\", \"voltage\", \"voltage\", \"voltage\"]"),
              std::string::npos)
        << record;
    FileWaveform file;
    ASSERT_EQ(LoadWaveformFile(captured, &file), CsvStatus::kRead) << file.message;
    EXPECT_TRUE(file.metadata);
    EXPECT_EQ(file.waveform->valueUnit, "V");
    for (const std::string& path : {g_seen.csvPath, captured, captured + ".json"})
        std::remove(path.c_str());
}

// A scope whose connection closes mid-frame: the run ends with the driver's
// error at the status step, and the dialog goes on to a good scope.
TEST(Program, ALinkThatFailsMidRunEndsTheRunAndTheDialogGoesOn) {
    FakeScope broken("close");
    FakeScope good;
    ASSERT_TRUE(broken.Ready() && good.Ready());
    std::string failed, after;
    g_play = [&](QWidget* dlg) {
        Start(dlg, broken.Device(), 1200, "10");
        failed = StatusOf(dlg);
        Start(dlg, good.Device(), 100, "10");
        after = StatusOf(dlg);
        QTest::mouseClick(Control<QPushButton>(dlg, "IDOK"), Qt::LeftButton);
    };
    ASSERT_EQ(RunProgram(), 0);
    EXPECT_NE(failed.find("関数\"AioGetAiStatus\"でエラーが発生しました。\nエラーコード:20026\n"
                          "エラー内容：デバイスからの応答が途絶えました"),
              std::string::npos)
        << failed;
    EXPECT_EQ(after, "データ収集が完了しました\nデータ取得が完了しました\n");
}

// A scope on the network, which no scan finds, listed by its name.
TEST(Program, TheDevicesListNamesAScopeGivenByItsAddress) {
    FakeScope scope;
    ASSERT_TRUE(scope.Ready());
    int status = -1;
    const std::string out =
        RunVellobrin("devices --driver sigrok --device-hint " + scope.Device(), &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("sigrok\t" + scope.Device() +
                       "\tRigol DS1054Z (driver rigol-ds), connection "
                       "tcp-rigol/127.0.0.1:" +
                       std::to_string(scope.Port()) + ", 4 analog channels: CH1, CH2, CH3, CH4\n"),
              std::string::npos)
        << out;
    const std::string nowhere = RunVellobrin(
        "devices --driver sigrok --device-hint rigol-ds:conn=tcp-rigol/127.0.0.1/1", &status);
    EXPECT_EQ(status, 3) << nowhere;
    EXPECT_NE(nowhere.find("error 20002: デバイスが見つかりません"), std::string::npos) << nowhere;
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(ScheduleUser)

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
