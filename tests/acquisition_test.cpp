// The start command on the simulated board: configuration, polling, the
// sample read, device errors, and handlers that nest inside its pump.
#include "support/dialog_fixture.h"
#include "support/resident_memory.h"

#include <QTemporaryDir>
#include <QWidget>

#include <chrono>
#include <cstring>
#include <fstream>

namespace {

using namespace std::chrono_literals;

constexpr const char* kDone = "データ収集が完了しました\r\nデータ取得が完了しました\r\n";

class StartTest : public DialogTest {
protected:
    void ExpectHeldSamples(int32_t samples, int channel = 0) {
        ASSERT_NE(dlg->m_pData, nullptr);
        EXPECT_EQ(dlg->m_pData->Samples(), samples);
        EXPECT_EQ(dlg->m_pData->Channels(), 1);
        for (int32_t s = 0; s < samples; ++s)
            ASSERT_EQ(dlg->m_pData->Sample(s)[0], sim::SignalValue(channel, s)) << s;
    }
};

// The channel count the board reports, and the memory size asked for with it.
struct ConfigureCase {
    int16_t reported;
    const char* memory;
};

class ConfigureTest : public StartTest, public ::testing::WithParamInterface<ConfigureCase> {};

TEST_P(ConfigureTest, ConfiguresTheBoardInOrderAndHoldsEverySample) {
    const ConfigureCase& c = GetParam();
    SmallRun();
    sim::ForceChannels(c.reported);
    dlg->OnBnClickedStart();
    const std::string id = std::to_string(dlg->m_sId);
    const std::vector<sim::Call> calls = sim::Calls();
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"AioInit", "AIO000"},
        {"AioResetProcess", id},
        {"AioResetDevice", id},
        {"AioSetAiChannel", id + ",0,1"},
        {"AioSetAiChannel", id + ",1,0"},
        {"AioSetAiChannel", id + ",2,0"},
        {"AioSetAiChannel", id + ",3,0"},
        {"AioSetAiRangeAll", id + ",0"},
        {"AioSetAiSamplingClock", id + ",10"},
        {"AioSetAiStopTimes", id + ",100"},
        {"AioGetAiChannels", id},
        {"AioSetAiMemorySize", id + "," + c.memory},
        {"AioStopAi", id},
        {"AioStartAi", id},
    };
    ASSERT_GE(calls.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(calls[i].op, expected[i].first) << i;
        EXPECT_EQ(calls[i].args, expected[i].second) << calls[i].op;
        EXPECT_EQ(calls[i].result, 0) << calls[i].op;
    }
    if (c.reported == 1) {
        EXPECT_EQ(dlg->m_strStatus, kDone);
        EXPECT_EQ(dlg->m_lSamplingCount, 100);
        ExpectHeldSamples(100);
        // 10 samples a turn: the loop saw the board busy nine times.
        EXPECT_EQ(Count("AioGetAiStatus"), 10);
    }
}

void PrintTo(const ConfigureCase& c, std::ostream* os) {
    *os << c.reported << " channels, memory " << c.memory;
}

INSTANTIATE_TEST_SUITE_P(ReportedChannels, ConfigureTest,
                         ::testing::Values(ConfigureCase{1, "405"}, ConfigureCase{2, "405"},
                                           ConfigureCase{3, "809"}, ConfigureCase{4, "809"},
                                           ConfigureCase{0, "405"}, ConfigureCase{5, "405"}),
                         [](const auto& info) {
                             return std::to_string(info.param.reported) + "_channels";
                         });

TEST_F(StartTest, ProgressIsShownOnEveryTurn) {
    SmallRun();
    std::vector<std::string> shown;
    OnEveryCall("AioGetAiStatus", [&] { shown.push_back(dlg->m_strStatus); });
    dlg->OnBnClickedStart();
    ASSERT_EQ(shown.size(), 10u);
    // The clock moves just before each status read, so each turn shows the
    // count of the turn before.
    for (std::size_t i = 0; i < shown.size(); ++i)
        EXPECT_EQ(shown[i], "データ収集中：" + std::to_string(i * 10) + "%\r") << i;
}

TEST_F(StartTest, BoardAlreadyIdleAtTheFirstStatusReadRunsTheLoopOnce) {
    SmallRun();
    sim::OnCall("AioGetAiSamplingCount", 1, [] { sim::AdvanceClock(1s); });
    dlg->OnBnClickedStart();
    EXPECT_EQ(Count("AioGetAiStatus"), 1);
    EXPECT_EQ(dlg->m_strStatus, kDone);
    ExpectHeldSamples(100);
}

struct FailCase {
    const char* op;
    int nth; // counted within the failing run
    const char* label;
};

std::ostream& operator<<(std::ostream& os, const FailCase& c) {
    return os << c.op << " #" << c.nth;
}

class StartFailureTest : public StartTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(StartFailureTest, ReportsThreeLinesMakesNoFurtherCallAndKeepsHeldData) {
    const FailCase c = GetParam();
    SmallRun();
    dlg->OnBnClickedStart(); // an earlier run whose data is held
    ASSERT_EQ(dlg->m_strStatus, kDone);
    const HeldDataPtr earlier = dlg->m_pData;
    sim::ClearCalls();

    constexpr int32_t kCode = 4242;
    sim::FailNth(c.op, c.nth, kCode);
    std::string statusAtFailure;
    sim::OnCall(c.op, c.nth, [&] { statusAtFailure = dlg->m_strStatus; });
    dlg->OnBnClickedStart();

    EXPECT_EQ(dlg->m_strStatus, statusAtFailure + ErrorLines(kCode, c.label));
    EXPECT_EQ(LastDeviceCall().op, c.op);
    EXPECT_EQ(LastDeviceCall().result, kCode);
    EXPECT_EQ(Count(c.op), c.nth);
    if (std::strcmp(c.op, "AioGetAiSamplingDataEx") == 0) {
        // The new buffer is held, with the count as the failed read left it.
        ASSERT_NE(dlg->m_pData, nullptr);
        EXPECT_NE(dlg->m_pData, earlier);
    } else {
        EXPECT_EQ(dlg->m_pData, earlier);
        EXPECT_EQ(dlg->m_pData->Samples(), 100);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, StartFailureTest,
    ::testing::Values(FailCase{"AioInit", 1, "AioInit"},
                      FailCase{"AioResetProcess", 1, "AioResetProcess"},
                      FailCase{"AioResetDevice", 1, "AioResetDevice"},
                      FailCase{"AioSetAiChannel", 1, "AioSetAiChannel"},
                      FailCase{"AioSetAiChannel", 3, "AioSetAiChannel"},
                      FailCase{"AioSetAiRangeAll", 1, "AioSetAiRange"},
                      FailCase{"AioSetAiSamplingClock", 1, "AioSetAiSamplingClock"},
                      FailCase{"AioSetAiStopTimes", 1, "AioSetAiStopTimes"},
                      FailCase{"AioGetAiChannels", 1, "AioGetAiChannels"},
                      FailCase{"AioSetAiMemorySize", 1, "AioSetAiMemorySize"},
                      FailCase{"AioStopAi", 1, "AioStopAi"},
                      FailCase{"AioStartAi", 1, "AioStartAi"},
                      FailCase{"AioGetAiSamplingCount", 1, "AioGetAiSamplingCount"},
                      FailCase{"AioGetAiSamplingCount", 11, "AioGetAiSamplingCount"},
                      FailCase{"AioGetAiStatus", 4, "AioGetAiStatus"},
                      FailCase{"AioGetAiSamplingDataEx", 1, "AioGetAiSamplingDataEx"}),
    [](const auto& info) {
        return std::string(info.param.op) + "_call" + std::to_string(info.param.nth);
    });

TEST_F(StartTest, ErrorLinesAccumulateUntilAProgressTextReplacesThem) {
    sim::FailNth("AioInit", 1, 11);
    sim::FailNth("AioInit", 2, 12);
    dlg->OnBnClickedStart();
    dlg->OnBnClickedStart();
    EXPECT_EQ(dlg->m_strStatus, ErrorLines(11, "AioInit") + ErrorLines(12, "AioInit"));
    EXPECT_EQ(StatusShown().find("エラーコード:12"), StatusShown().rfind("エラーコード:"));

    SmallRun();
    std::string firstProgress;
    sim::OnCall("AioGetAiStatus", 1, [&] { firstProgress = dlg->m_strStatus; });
    dlg->OnBnClickedStart();
    EXPECT_EQ(firstProgress, "データ収集中：0%\r");
}

TEST_F(StartTest, TheDescriptionIsReadNoFurtherThanTheDriversBuffer) {
    // A driver that fills the whole buffer with no terminator.
    sim::FillErrorTextUnterminated(true);
    sim::FailNth("AioInit", 1, 5);
    dlg->OnBnClickedStart();
    EXPECT_EQ(dlg->m_strStatus,
              "関数\"AioInit\"でエラーが発生しました。\r\nエラーコード:5\r\nエラー内容：" +
                  std::string(AIO_ERROR_STRING_SIZE, 'x') + "\r\n");

    // One that leaves it unwritten: an empty description.
    sim::FillErrorTextUnterminated(false);
    sim::FailNth("AioInit", 1, -7);
    sim::FailNth("AioGetErrorString", 1, 1);
    dlg->SetStatus("");
    dlg->UpdateData(FALSE);
    dlg->OnBnClickedStart();
    EXPECT_EQ(dlg->m_strStatus,
              "関数\"AioInit\"でエラーが発生しました。\r\nエラーコード:-7\r\nエラー内容：\r\n");
}

TEST_F(StartTest, AnUnknownDeviceIsReportedWithTheDriversText) {
    dlg->m_strDeviceName = "NOSUCH";
    dlg->UpdateData(FALSE);
    dlg->OnBnClickedStart();
    EXPECT_EQ(dlg->m_strStatus, ErrorLines(sim::err::kUnknownDevice, "AioInit"));
    EXPECT_EQ(dlg->m_sId, CVellobrinDlg::kNoDevice);
}

TEST_F(StartTest, AnUnreadableFormStillRunsWithThePreviousValues) {
    SmallRun();
    Type(IDC_SAMPLE_COUNT, "abc");
    dlg->OnBnClickedStart();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Please enter an integer.");
    EXPECT_EQ(dlg->m_strStatus, kDone);
    ExpectHeldSamples(100);
}

TEST_F(StartTest, StopDeliveredByThePumpEndsTheLoopAndKeepsWhatWasTaken) {
    SmallRun();
    sim::OnCall("AioGetAiStatus", 3, [&] { QueueClick(IDC_STOP); });
    dlg->OnBnClickedStart();
    // Turn 4's pump delivers the stop; the board froze at 30 samples.
    EXPECT_EQ(Count("AioGetAiStatus"), 4);
    EXPECT_TRUE(dlg->m_bStopRequested);
    EXPECT_EQ(dlg->m_strStatus, kDone);
    EXPECT_EQ(dlg->m_lSamplingCount, 30);
    ExpectHeldSamples(30);
}

TEST_F(StartTest, StopBeforeTheFirstSampleHoldsAnEmptyBuffer) {
    SmallRun();
    sim::OnCall("AioStartAi", 1, [&] { QueueClick(IDC_STOP); });
    dlg->OnBnClickedStart();
    EXPECT_EQ(dlg->m_strStatus, kDone);
    ASSERT_NE(dlg->m_pData, nullptr);
    EXPECT_EQ(dlg->m_pData->Samples(), 0);
    EXPECT_EQ(dlg->m_lSamplingCount, 0);
}

// The board hands each sample out once: the nested run reads them all, and
// the outer one, resuming, must not replace them with what is left (nothing).
TEST_F(StartTest, ADoubleClickKeepsTheNestedRunsSamplesAndASaveWritesEveryRow) {
    SmallRun();
    sim::OnCall("AioGetAiStatus", 2, [&] { QueueClick(IDC_START); });
    dlg->OnBnClickedStart();
    EXPECT_EQ(Count("AioInit"), 2);
    EXPECT_EQ(Count("AioGetAiSamplingDataEx"), 1);
    EXPECT_EQ(dlg->m_strStatus, kDone);
    ExpectHeldSamples(100);

    QTemporaryDir dir;
    const std::string path = dir.filePath("out.csv").toStdString();
    dlg->SaveCsv(path);
    std::ifstream in(path, std::ios::binary);
    std::string line;
    int rows = 0;
    while (std::getline(in, line))
        ++rows;
    EXPECT_EQ(rows, 1 + 100);
}

// The nested run's read fails: the outer run, resuming, must not call the
// samples taken, and still keeps the buffer the failed read left.
TEST_F(StartTest, ADoubleClickWhoseNestedReadFailsIsNotReportedComplete) {
    SmallRun();
    constexpr int32_t kCode = 77;
    sim::FailNth("AioGetAiSamplingDataEx", 1, kCode);
    sim::OnCall("AioGetAiStatus", 2, [&] { QueueClick(IDC_START); });
    dlg->OnBnClickedStart();
    EXPECT_EQ(Count("AioGetAiSamplingDataEx"), 1);
    EXPECT_EQ(dlg->m_strStatus, std::string("データ収集が完了しました\r\n") +
                                    ErrorLines(kCode, "AioGetAiSamplingDataEx"));
    EXPECT_NE(dlg->m_pData, nullptr);
}

// An auto-clicker: a click arrives at every turn of whichever run polls, so
// each one is delivered by the pump of the run started by the click before.
TEST_F(StartTest, ThousandsOfStartClicksNestABoundedNumberOfRuns) {
    SmallRun();
    int clicks = 5000;
    OnEveryCall("AioGetAiStatus", [&] {
        if (clicks > 0) {
            --clicks;
            QueueClick(IDC_START);
        }
    });
    dlg->OnBnClickedStart();
    EXPECT_EQ(Count("AioInit"), CVellobrinDlg::kMaxRunsAtOnce);
    EXPECT_EQ(Count("AioGetAiSamplingDataEx"), 1);
    EXPECT_EQ(dlg->m_strStatus, kDone);
    ExpectHeldSamples(100);
    // Once the runs have ended, a click starts a run again.
    clicks = 0;
    QCoreApplication::processEvents();
    sim::ClearCalls();
    dlg->OnBnClickedStart();
    EXPECT_EQ(Count("AioInit"), 1);
    ExpectHeldSamples(100);
}

TEST_F(StartTest, ExitDuringARunClosesTheDeviceAndTheRunReportsItsNextCall) {
    SmallRun();
    dlg->OnBnClickedStart();
    ASSERT_NE(dlg->m_pData, nullptr);
    AfxTestWidget(*dlg)->show();
    sim::ClearCalls();
    sim::OnCall("AioGetAiStatus", 2, [&] { QueueClick(IDOK); });
    std::string before;
    sim::OnCall("AioGetAiSamplingCount", 3, [&] { before = dlg->m_strStatus; });
    dlg->OnBnClickedStart();
    EXPECT_EQ(Count("AioExit"), 1);
    EXPECT_EQ(dlg->m_pData, nullptr);
    EXPECT_FALSE(AfxTestWidget(*dlg)->isVisible());
    EXPECT_EQ(dlg->m_strStatus, before + ErrorLines(sim::err::kNotOpen, "AioGetAiSamplingCount"));
}

TEST_F(StartTest, ABufferThatCannotBeObtainedIsReportedAndNothingIsHeld) {
    SmallRun();
    dlg->OnBnClickedStart();
    ASSERT_NE(dlg->m_pData, nullptr);
    dlg->m_lSampleCount = 20000000;
    dlg->m_fSamplingClock = 0.1f;
    dlg->UpdateData(FALSE);
    sim::ForceChannels(100); // 100 x 20,000,000 floats: beyond 32-bit bytes
    sim::OnCall("AioGetAiStatus", 1, [] { sim::AdvanceClock(10s); });
    dlg->OnBnClickedStart();
    EXPECT_EQ(dlg->m_strStatus, "データ保存用メモリの確保ができません");
    EXPECT_EQ(dlg->m_pData, nullptr);
    EXPECT_EQ(Count("AioGetAiSamplingDataEx"), 1);
}

TEST_F(StartTest, TheMemorySizeWrapsIn32BitsAsTheDriverWordDoes) {
    dlg->m_lSampleCount = 600000000;
    dlg->UpdateData(FALSE);
    dlg->OnBnClickedStart();
    ASSERT_EQ(LastDeviceCall().op, "AioSetAiMemorySize");
    // (600000000 + 1) x 4 + 1 = 2400000005, which is -1894967291 in 32 bits.
    EXPECT_EQ(LastDeviceCall().args, std::to_string(dlg->m_sId) + ",-1894967291");
    EXPECT_EQ(dlg->m_strStatus, ErrorLines(sim::err::kBadMemorySize, "AioSetAiMemorySize"));
}

// Polling turns on the real clock at full speed: whatever a turn leaves behind
// (in the program or the driver) shows as memory that grows with the time.
TEST_F(StartTest, ResidentMemoryStaysFlatOverALongRunOnTheRealClock) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's quarantine keeps freed memory resident";
#endif
    sim::Reset(); // the board as the program finds it: no test control on
    dlg->m_lSampleCount = 1000;
    const auto run = [&](float intervalUs) {
        dlg->m_fSamplingClock = intervalUs;
        dlg->UpdateData(FALSE);
        dlg->OnBnClickedStart();
        ASSERT_EQ(dlg->m_strStatus, kDone);
        ASSERT_EQ(dlg->m_pData->Samples(), 1000);
    };
    run(100.0f); // 0.1 s
    const long shortRun = ResidentKiB();
    run(1500.0f); // 1.5 s
    const long longRun = ResidentKiB();
    EXPECT_LE(longRun - shortRun, 1024) << "KiB grown while polling";
}

} // namespace
