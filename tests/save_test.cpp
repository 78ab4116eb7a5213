// The save command on the real dialog: the chooser, the file, the status log,
// and handlers delivered from the save's own pump.
#include "framework/app.h"
#include "framework/file.h"
#include "framework/filedialog.h"
#include "support/dialog_fixture.h"
#include "support/file_bytes.h"
#include "support/reference_csv.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Rows are interleaved, and each value tells its place: sample 3 of channel 2 is 1.5 - 2.5 = -1.
// All values are multiples of 0.25, exact in a float at these sizes, so a wrong row or column
// shows in the text.
std::shared_ptr<HeldData> MakeHeld(int channels, int32_t samples) {
    auto held = HeldData::Allocate(channels, samples);
    for (int32_t s = 0; s < samples; ++s)
        for (int i = 0; i < channels; ++i)
            held->Values()[static_cast<std::size_t>(s) * channels + i] =
                static_cast<float>(s) * 0.5f - static_cast<float>(i) * 1.25f;
    // Allocate gives the room; how many samples are held is set apart from it, here once they are
    // filled in.
    held->SetSamples(samples);
    return held;
}

class SaveTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        chosenPath = dir.filePath("out.csv").toStdString();
    }
    void Tick(int id, bool on) { qobject_cast<QCheckBox*>(Control(id))->setChecked(on); }
    // As a user clicks it: through the routing table, whose dispatch reports
    // the framework's exceptions.
    void ClickSave() { dlg->OnCmdMsg(WM_COMMAND, IDC_SAVE); }
    // Runs fn inside the next pump, after what is already queued.
    void InNextPump(std::function<void()> fn) {
        // Queued explicitly, since on the same thread a default call would run fn at once instead
        // of from the pump. What fn captures by reference has to live until then.
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn),
                                  Qt::QueuedConnection);
    }
    QTemporaryDir dir;
};

TEST_F(SaveTest, NothingHeldSaysSoWithoutReadingTheFormOrAskingForAFile) {
    // A sample count that is no number would bring up a message if the form were read, so the
    // empty message list shows that it was not.
    Type(IDC_SAMPLE_COUNT, "abc");
    ClickSave();
    EXPECT_EQ(dlg->m_strStatus, "保存するデータが存在しません。\r\n");
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(chooserCalls.empty());
}

TEST_F(SaveTest, AsksForACsvFileAndACancelChangesNothing) {
    dlg->m_pData = MakeHeld(1, 10);
    dlg->SetStatus("before\r\n");
    // Puts the status on the form too, so that reading the form back would find the same text.
    dlg->UpdateData(FALSE);
    chosenPath.clear();
    // Built as an open dialog on purpose: the false expected below can then only come from the
    // dialog the hook was given.
    CFileDialog seen(TRUE);
    AfxSetFileDialogHook([&](const CFileDialog& d, std::string&) {
        seen = d;
        return INT_PTR{IDCANCEL};
    });
    ClickSave();
    EXPECT_FALSE(seen.m_bOpenFileDialog);
    EXPECT_EQ(seen.m_strDefExt, "csv");
    EXPECT_EQ(seen.m_strFileName, "Vellobrin.csv");
    EXPECT_EQ(seen.m_dwFlags, 6u);
    EXPECT_EQ(seen.m_strFilter, "CSVファイル (*.csv)|*.csv|");
    EXPECT_EQ(seen.m_pParentWnd, dlg.get());
    EXPECT_EQ(dlg->m_strStatus, "before\r\n");
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST_F(SaveTest, TheRealChooserOffersVellobrinCsvAndConfirmsReplacing) {
    AfxSetFileDialogHook({}); // the real chooser
    dlg->m_pData = MakeHeld(1, 10);
    AfxTestWidget(*dlg)->show();
    bool seen = false;
    // The chooser is modal and ClickSave does not return while it is up, so the checks are queued
    // beforehand and run from the chooser's own event loop.
    InNextPump([&] {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(chooser, nullptr);
        seen = true;
        EXPECT_EQ(chooser->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(chooser->defaultSuffix().toStdString(), "csv");
        EXPECT_EQ(chooser->nameFilters(), QStringList{QString::fromUtf8("CSVファイル (*.csv)")});
        EXPECT_FALSE(chooser->testOption(QFileDialog::DontConfirmOverwrite));
        EXPECT_EQ(chooser->parentWidget(), AfxTestWidget(*dlg));
        // Qt's own file dialog gives its name field this object name.
        auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->text().toStdString(), "Vellobrin.csv");
        // Ends the modal loop; without it ClickSave would wait for a user.
        chooser->reject();
    });
    ClickSave();
    // Without this the test would pass even if the queued checks had never run.
    EXPECT_TRUE(seen);
    EXPECT_EQ(dlg->m_strStatus, "");
}

// Ticks on the form, the header they give, and the held data and thinning.
struct RowsCase {
    const char* name;
    bool ticks[4];
    const char* header;
    int channels;
    int32_t samples, thinning;
};

class SavedRowsTest : public SaveTest, public ::testing::WithParamInterface<RowsCase> {};

TEST_P(SavedRowsTest, WritesTheTickedHeaderAndTheKeptRows) {
    const RowsCase& c = GetParam();
    dlg->m_pData = MakeHeld(c.channels, c.samples);
    // Relies on the four check boxes having consecutive ids from IDC_CH0.
    for (int n = 0; n < 4; ++n)
        Tick(IDC_CH0 + n, c.ticks[n]);
    Type(IDC_THINNING, std::to_string(c.thinning).c_str());
    ClickSave();
    EXPECT_TRUE(SameBytes(ReadFile(chosenPath), ReferenceCsv(c.header, *dlg->m_pData, c.thinning)));
    EXPECT_EQ(dlg->m_strStatus, "データ保が完了しました");
    EXPECT_TRUE(messages.empty());
}

void PrintTo(const RowsCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    , SavedRowsTest,
    ::testing::Values(
        RowsCase{"TwoOfFourEverySecond", {true, false, true, false}, "CH0,CH2,", 2, 1000, 1},
        RowsCase{"AllFour", {true, true, true, true}, "CH0,CH1,CH2,CH3,", 4, 1000, 0},
        RowsCase{"NoneTicked", {false, false, false, false}, "", 3, 50, 3},
        RowsCase{"ThinnedPastTheEnd", {false, true, false, false}, "CH1,", 1, 1000, 5000},
        RowsCase{"NoSamples", {true, false, false, false}, "CH0,", 1, 0, 0},
        // Segments large enough for the formatting threads.
        RowsCase{"LargeAllFour", {true, true, true, true}, "CH0,CH1,CH2,CH3,", 4, 300'000, 0},
        RowsCase{"LargeThinned", {true, false, true, false}, "CH0,CH2,", 3, 300'001, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SaveTest, AFileThatCannotBeCreatedIsReported) {
    dlg->m_pData = MakeHeld(1, 10);
    // The chooser hands over this path like any other; it is the missing directory that makes
    // creating the file fail.
    chosenPath = dir.filePath("no/such/dir/out.csv").toStdString();
    ClickSave();
    EXPECT_EQ(dlg->m_strStatus, "ファイルの作成ができません。\r\n");
}

TEST_F(SaveTest, AFullDiskIsReportedByTheFrameworkAndTheLastProgressStays) {
    dlg->m_pData = MakeHeld(4, 20000);
    // This Linux device opens normally and refuses each write as if the disk were full, so the
    // failure comes after the save has begun.
    chosenPath = "/dev/full";
    ClickSave();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Disk full while accessing /dev/full.");
    EXPECT_EQ(messages[0].type, MB_ICONSTOP | MB_OK);
    EXPECT_EQ(messages[0].caption, AfxGetAppName());
    // Searching backwards from position 0 tests for a prefix, leaving the progress figures open.
    EXPECT_EQ(dlg->m_strStatus.rfind("データ保存中：", 0), 0u) << dlg->m_strStatus;
}

TEST_F(SaveTest, ASecondSaveOfTheSameFileFromThePumpCannotOpenIt) {
    dlg->m_pData = MakeHeld(2, 1000);
    // Queued ahead of the function below, which can then read the status the nested save left
    // before the outer one replaces it.
    QueueClick(IDC_SAVE);
    std::string nested;
    InNextPump([&] { nested = dlg->m_strStatus; });
    ClickSave();
    // Two calls show that the nested click got as far as asking for a file and was refused when
    // opening it.
    EXPECT_EQ(chooserCalls.size(), 2u);
    EXPECT_EQ(nested, "ファイルの作成ができません。\r\n");
    EXPECT_TRUE(SameBytes(ReadFile(chosenPath), ReferenceCsv("CH0,", *dlg->m_pData, 0)));
    EXPECT_EQ(dlg->m_strStatus, "データ保が完了しました");
}

// The inner save formats on its own while the outer one's threads wait.
TEST_F(SaveTest, ASaveOfAnotherFileFromThePumpWritesBothWhole) {
    const HeldDataPtr held = MakeHeld(4, 100'000);
    dlg->m_pData = held;
    // Copied because chosenPath is changed from the pump, by which time the outer save has already
    // had its answer from the chooser.
    const std::string outer = chosenPath;
    const std::string inner = dir.filePath("inner.csv").toStdString();
    InNextPump([&] {
        chosenPath = inner;
        ClickSave();
    });
    ClickSave();
    const std::string expected = ReferenceCsv("CH0,", *held, 0);
    EXPECT_TRUE(SameBytes(ReadFile(outer), expected));
    EXPECT_TRUE(SameBytes(ReadFile(inner), expected));
    EXPECT_EQ(dlg->m_strStatus, "データ保が完了しました");
}

TEST_F(SaveTest, StopFromThePumpDoesNotEndTheSave) {
    SmallRun();
    dlg->OnBnClickedStart();
    QueueClick(IDC_STOP);
    ClickSave();
    // Proves that the stop was delivered during the save; the file below is whole all the same.
    EXPECT_TRUE(dlg->m_bStopRequested);
    EXPECT_TRUE(SameBytes(ReadFile(chosenPath), ReferenceCsv("CH0,", *dlg->m_pData, 0)));
    EXPECT_EQ(dlg->m_strStatus, "データ保が完了しました");
}

TEST_F(SaveTest, ExitFromThePumpLetsTheSaveFinishFromTheBufferItHolds) {
    // A pointer of the test's own, because the exit clears the dialog's and the rows are still
    // needed for the comparison.
    const HeldDataPtr held = MakeHeld(3, 1000);
    dlg->m_pData = held;
    AfxTestWidget(*dlg)->show();
    QueueClick(IDOK);
    ClickSave();
    EXPECT_EQ(dlg->m_pData, nullptr);
    EXPECT_FALSE(AfxTestWidget(*dlg)->isVisible());
    EXPECT_TRUE(SameBytes(ReadFile(chosenPath), ReferenceCsv("CH0,", *held, 0)));
}

TEST_F(SaveTest, AStartCompletedFromThePumpSuppliesTheRemainingRows) {
    SmallRun(200);
    dlg->OnBnClickedStart();
    ASSERT_EQ(dlg->m_pData->Channels(), 1);
    Tick(IDC_CH3, true); // the next run takes CH0 and CH3
    // Queued from the first progress point (b = 0), the click is delivered
    // at the second (b = 2).
    InNextPump([&] { QueueClick(IDC_START); });
    ClickSave();
    // Looked up after the save, so this is the nested run's buffer with two channels, not the one
    // the save began with.
    const HeldData& now = *dlg->m_pData;
    ASSERT_EQ(now.Channels(), 2);
    std::string expected = "CH0,CH3,\r\n";
    for (int32_t s = 0; s < 200; ++s) {
        // The signal depends on channel and sample alone, so CH0 has the same values in both runs.
        const float row[] = {sim::SignalValue(0, s), sim::SignalValue(3, s)};
        // Rows 0 and 1 were written from the first buffer with its one channel; from row 2 on the
        // save reads the new buffer and writes two values.
        expected += ReferenceRow(row, s >= 2 ? 2 : 1);
    }
    EXPECT_TRUE(SameBytes(ReadFile(chosenPath), expected));
}

TEST_F(SaveTest, AStartFailingFromThePumpLeavesTheSaveWithinTheHeldBuffer) {
    SmallRun(200);
    dlg->OnBnClickedStart();
    // Lets the test check afterwards that the dialog still has the very same buffer, not an equal
    // one.
    const HeldDataPtr held = dlg->m_pData;
    Tick(IDC_CH1, true);
    Tick(IDC_CH2, true);
    Type(IDC_SAMPLE_COUNT, "100000");
    // The nested run gets far enough to describe itself in the fields, then
    // fails; the buffer stays as it was.
    sim::OnCall("AioGetAiStatus", 1, [] { sim::AdvanceClock(std::chrono::milliseconds(500)); });
    // The first status call moves the clock so that samples pile up, and the second fails, after
    // the nested run has written its channel and sample counts to the dialog.
    sim::FailNth("AioGetAiStatus", 2, 99);
    QueueClick(IDC_START);
    ClickSave();
    EXPECT_EQ(dlg->m_pData, held);
    // The fields now say three channels and more samples than are held. A save that went by them
    // would read outside the buffer of one channel and 200 samples, so it must take both counts
    // from the buffer.
    EXPECT_EQ(dlg->m_sChannels, 3);
    EXPECT_GT(dlg->m_lSamplingCount, held->Samples());
    EXPECT_TRUE(SameBytes(ReadFile(chosenPath), ReferenceCsv("CH0,CH1,CH2,", *held, 0)));
    EXPECT_EQ(dlg->m_strStatus, "データ保が完了しました");
}

// A named pipe as the save target. The held data stays in every case, so the
// user can save it again elsewhere, and the program goes on.
class SaveToPipeTest : public SaveTest {
protected:
    void SetUp() override {
        SaveTest::SetUp();
        // Made after the base set-up, which chooses the path. Opening the pipe for writing does
        // not replace it, so the save meets a pipe where it expects a file.
        ASSERT_EQ(::mkfifo(chosenPath.c_str(), 0600), 0);
        held = MakeHeld(4, 20000); // several times what a pipe buffers
        dlg->m_pData = held;
    }
    void TearDown() override {
        // -1 stands for no open reader, including one that a test has closed itself, so no
        // descriptor is closed twice.
        if (reader >= 0)
            ::close(reader);
        SaveTest::TearDown();
    }
    void OpenReader() {
        // Without O_NONBLOCK the open would wait for a writer, and the writer is the save that
        // this same thread starts later.
        reader = ::open(chosenPath.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
    }
    void ExpectWriteErrorReported() {
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text,
                  "An unexpected error occurred while accessing " + chosenPath + ".");
        EXPECT_EQ(dlg->m_pData, held);
        EXPECT_NE(dlg->m_strStatus, "データ保が完了しました");
    }
    std::shared_ptr<HeldData> held;
    int reader = -1;
};

TEST_F(SaveToPipeTest, WithNoReaderTheFileCannotBeCreated) {
    // Opening a pipe for writing with no reader either waits or, when non-blocking, fails at once.
    // The save has to take the second way, or the dialog would hang here.
    ClickSave();
    EXPECT_EQ(dlg->m_strStatus, "ファイルの作成ができません。\r\n");
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(dlg->m_pData, held);
}

TEST_F(SaveToPipeTest, AReaderThatGoesAwayIsAWriteError) {
    OpenReader();
    // By the first pump the save has the pipe open, so losing the reader hits a write and not the
    // open. The broken pipe must come back as an error; its signal would by default end the
    // process.
    InNextPump([&] {
        ::close(reader);
        reader = -1;
    });
    ClickSave();
    ExpectWriteErrorReported();
}

// Small reads make the pipe take part of most writes: each goes on where the
// last stopped.
TEST_F(SaveToPipeTest, AReaderThatReadsALittleAtATimeGetsEveryByte) {
    const std::string regular = chosenPath + ".regular";
    // Saves to an ordinary file without the chooser, giving the bytes the pipe has to deliver.
    dlg->SaveCsv(regular);
    const std::string expected = ReadFile(regular);
    OpenReader();
    std::string got;
    // Declared outside the queued function so that it outlives it and can be joined below.
    std::thread drain;
    // The writer has the pipe open from the first progress point on, so an
    // empty read after that is its end.
    InNextPump([&] {
        drain = std::thread([&] {
            char piece[1000];
            for (;;) {
                // The wait is limited to a second and its result ignored: the read that follows
                // tells data, end and nothing yet apart.
                pollfd ready{reader, POLLIN, 0};
                (void)::poll(&ready, 1, 1000);
                const ssize_t n = ::read(reader, piece, sizeof piece);
                // Zero is the writer's end. EAGAIN and EINTR mean try again; other errors end the
                // thread, and the comparison then fails on the missing bytes.
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                    return;
                if (n > 0)
                    got.append(piece, static_cast<std::size_t>(n));
            }
        });
    });
    ClickSave();
    ASSERT_TRUE(drain.joinable());
    // Joined before got is read, since the thread may still be appending after the save has
    // returned.
    drain.join();
    EXPECT_EQ(dlg->m_strStatus, "データ保が完了しました");
    EXPECT_TRUE(got == expected) << got.size() << " bytes of " << expected.size();
    EXPECT_TRUE(messages.empty());
}

TEST_F(SaveToPipeTest, AReaderThatNeverReadsFailsTheSaveOnceTheWriteStalls) {
    OpenReader();
    // A steady clock, so a change of the system time cannot alter the measured wait.
    const auto start = std::chrono::steady_clock::now();
    ClickSave();
    const auto waited = std::chrono::steady_clock::now() - start;
    ExpectWriteErrorReported();
    // The pipe fills and no one empties it, so the save has to give up by itself, but not before
    // the limit. Only this lower bound is checked, as a busy machine may take longer.
    EXPECT_GE(waited, std::chrono::milliseconds(CFile::kStallLimitMs));
}

} // namespace
