// The stop and exit commands, and the other ways out of the dialog.
#include "support/dialog_fixture.h"

#include <QTest>
#include <QWidget>

#include <chrono>

namespace {

using namespace std::chrono_literals;

using StopExitTest = DialogTest;

// Start runs the whole acquisition before it returns, so the stop here meets a board that has
// finished. The control shows "\n" where the log holds "\r\n", hence the two expected texts.
TEST_F(StopExitTest, StopWhenIdleStopsTheLastDeviceAndTheNextStartClearsTheFlag) {
    SmallRun();
    dlg->OnBnClickedStart();
    const int16_t id = dlg->m_sId;
    // A run issues an AioStopAi of its own before it starts; clearing the record leaves the
    // button's call as the one counted.
    sim::ClearCalls();
    dlg->OnBnClickedStop();
    ASSERT_EQ(CallsOf("AioStopAi").size(), 1u);
    EXPECT_EQ(CallsOf("AioStopAi")[0].args, std::to_string(id));
    EXPECT_TRUE(dlg->m_bStopRequested);
    EXPECT_EQ(dlg->m_strStatus, "データ取得を停止しました\r\n");
    EXPECT_EQ(StatusShown(), "データ取得を停止しました\n");

    // The clock hook set by SmallRun re-arms itself, so this second run reaches its 100 samples
    // without another set-up.
    dlg->OnBnClickedStart();
    EXPECT_FALSE(dlg->m_bStopRequested);
    EXPECT_EQ(dlg->m_pData->Samples(), 100);
}

// Before a start m_sId is still -1, and the stop passes it on. The refusal must leave the flag
// down and put the driver's error in the log.
TEST_F(StopExitTest, StopBeforeAnyStartIsRefusedByTheDriverAndReported) {
    dlg->OnBnClickedStop();
    ASSERT_EQ(CallsOf("AioStopAi").size(), 1u);
    EXPECT_EQ(CallsOf("AioStopAi")[0].args, "-1");
    EXPECT_FALSE(dlg->m_bStopRequested);
    EXPECT_EQ(dlg->m_strStatus, ErrorLines(sim::err::kNotOpen, "AioStopAi"));
}

TEST_F(StopExitTest, AFailedStopLeavesTheRunGoingUntilTheBoardFinishes) {
    SmallRun();
    sim::FailNth("AioStopAi", 2, 77); // the first is the run's own, before its start
    // The click is queued because this hook runs inside a driver call; the run's next message pump
    // delivers it, and that stop is the second AioStopAi, which fails with 77.
    sim::OnCall("AioGetAiStatus", 3, [&] { QueueClick(IDC_STOP); });
    std::string atNextStatus;
    sim::OnCall("AioGetAiStatus", 4, [&] { atNextStatus = dlg->m_strStatus; });
    dlg->OnBnClickedStart();
    EXPECT_FALSE(dlg->m_bStopRequested);
    // Each status read moves the clock 100 µs, which is ten samples at 10 µs, so 100 samples take
    // ten reads. Fewer reads would mean the failed stop had ended the run.
    EXPECT_EQ(CallsOf("AioGetAiStatus").size(), 10u);
    // Captured as the fourth read begins: three reads have passed 300 µs, so 30 of 100 samples are
    // in.
    EXPECT_EQ(atNextStatus, "データ収集中：30%\r");
    EXPECT_EQ(dlg->m_pData->Samples(), 100);
}

TEST_F(StopExitTest, ExitBeforeAnyStartClosesNothingAndEndsTheDialog) {
    // The window has to be shown first, or the check that it is hidden afterwards would hold
    // without any exit.
    AfxTestWidget(*dlg)->show();
    dlg->OnBnClickedExit();
    EXPECT_TRUE(CallsOf("AioExit").empty());
    EXPECT_FALSE(AfxTestWidget(*dlg)->isVisible());
}

TEST_F(StopExitTest, ExitClosesTheDeviceReleasesTheDataAndEndsTheDialog) {
    SmallRun();
    dlg->OnBnClickedStart();
    AfxTestWidget(*dlg)->show();
    const int16_t id = dlg->m_sId;
    sim::ClearCalls();
    // Clicking the real button also covers its connection to the exit command, which a direct call
    // would bypass.
    QTest::mouseClick(Button(IDOK), Qt::LeftButton);
    ASSERT_EQ(CallsOf("AioExit").size(), 1u);
    EXPECT_EQ(CallsOf("AioExit")[0].args, std::to_string(id));
    EXPECT_EQ(CallsOf("AioExit")[0].result, 0);
    EXPECT_EQ(dlg->m_pData, nullptr);
    EXPECT_FALSE(AfxTestWidget(*dlg)->isVisible());
    // Destroying the dialog inside the test, before TearDown resets the simulator, lets a second
    // AioExit from the destructor be counted.
    dlg.reset();
    EXPECT_EQ(CallsOf("AioExit").size(), 1u) << "closed once only";
}

TEST_F(StopExitTest, ExitWithAnUnreadableNumberKeepsTheDialogOpenWithTheDeviceClosed) {
    SmallRun();
    dlg->OnBnClickedStart();
    AfxTestWidget(*dlg)->show();
    // "abc" cannot be converted to a sample count, so ending the dialog fails after the device and
    // data have already gone.
    Type(IDC_SAMPLE_COUNT, "abc");
    dlg->OnBnClickedExit();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Please enter an integer.");
    EXPECT_TRUE(AfxTestWidget(*dlg)->isVisible());
    EXPECT_EQ(CallsOf("AioExit").size(), 1u);
    EXPECT_EQ(dlg->m_pData, nullptr);

    // The dialog is still usable after the failed exit, so a save must cope with the null m_pData
    // and refuse before it opens the file chooser.
    dlg->OnBnClickedSave();
    EXPECT_EQ(dlg->m_strStatus, "保存するデータが存在しません。\r\n");
    EXPECT_TRUE(chooserCalls.empty());
    dlg.reset();
    EXPECT_EQ(CallsOf("AioExit").size(), 1u) << "closed once only";
}

enum class Way { Escape, CloseBox };

class OtherWayOutTest : public StopExitTest, public ::testing::WithParamInterface<Way> {};

TEST_P(OtherWayOutTest, AlsoLeavesTheBoardClosed) {
    const Way way = GetParam();
    SmallRun();
    dlg->OnBnClickedStart();
    const int16_t id = dlg->m_sId;
    QWidget* window = AfxTestWidget(*dlg);
    window->show();
    if (way == Way::Escape)
        QTest::keyClick(Button(IDOK), Qt::Key_Escape);
    else
        window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(CallsOf("AioExit").empty()) << "cancel runs no exit command";
    // With no exit command run, the device stays open until the destructor closes it.
    dlg.reset();
    ASSERT_EQ(CallsOf("AioExit").size(), 1u);
    EXPECT_EQ(CallsOf("AioExit")[0].args, std::to_string(id));
    // Opening the same board again must succeed once the dialog is gone. AioInit takes a non-const
    // char*, so the name sits in a writable array.
    int16_t again = 0;
    char name[] = "AIO000";
    EXPECT_EQ(AioInit(name, &again), 0);
}

// GoogleTest finds this by argument-dependent lookup, so it must share the namespace of Way.
void PrintTo(Way way, std::ostream* os) {
    *os << (way == Way::Escape ? "Escape" : "CloseBox");
}

// The empty prefix leaves test names without a leading part, as in
// OtherWayOutTest.AlsoLeavesTheBoardClosed/Escape.
INSTANTIATE_TEST_SUITE_P(, OtherWayOutTest, ::testing::Values(Way::Escape, Way::CloseBox),
                         [](const auto& info) {
                             return info.param == Way::Escape ? "Escape" : "CloseBox";
                         });

} // namespace
