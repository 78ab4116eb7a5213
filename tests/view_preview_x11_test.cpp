// The preview beside the real dialog on an X server (run under Xvfb): it
// stays out of the dialog's way, yet takes the wheel while the dialog is
// modal; the program's --preview shows each completed run, a nested one
// too, and ends cleanly when the dialog exits during a save.
#include "app/VellobrinApp.h"
#include "framework/cmdline.h"
#include "support/dialog_fixture.h"
#include "view/preview.h"
#include "view/waveform_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <spawn.h>
#include <sys/wait.h>

// POSIX has the program declare this itself. Handing it to the child gives xdotool the DISPLAY of
// this process, hence the same X server.
extern char** environ;

namespace {

// Runs xdotool with these arguments (numbers of this test only).
bool Xdotool(std::vector<std::string> args) {
    // The program's own name goes in as argv[0], and before the pointers below are taken, since
    // inserting may move the strings they point to.
    args.insert(args.begin(), "xdotool");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    // posix_spawnp finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    // Waiting reaps the child and lets its request go out before the test goes on. The exit code
    // is read only after a normal exit, so a child ended by a signal counts as a failure.
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One channel of a sawtooth that climbs from 0 to 9.99 and starts again every 1000 samples: sample
// 1234 is 2.34. With a single channel the index into Values() is the sample number.
std::shared_ptr<HeldData> Ramp(int32_t samples) {
    auto data = HeldData::Allocate(1, samples);
    data->SetSamples(samples);
    for (int32_t s = 0; s < samples; ++s)
        data->Values()[s] = static_cast<float>(s % 1000) * 0.01f;
    return data;
}

class PreviewX11 : public DialogTest {};

TEST_F(PreviewX11, ThePreviewBesideTheModalDialogTakesTheWheelButNotTheFocus) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    dlg.reset();
    CVellobrinDlg modal(LinkedDriver());
    WaveformPreview preview;
    preview.Show();
    const auto held = Ramp(100000);
    preview.OnSamplesHeld(held, {"CH0"});
    bool checked = false;
    // Queued now, but run only by the event loop inside DoModal, which blocks until EndDialog.
    // That is why the dialog can be found as the active modal widget.
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        ASSERT_TRUE(preview.WaitUntilShown(10000));
        WaveformWindow* window = preview.Window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // Beside the dialog, not over it.
        EXPECT_GE(window->frameGeometry().left(), dialog->frameGeometry().right());
        EXPECT_NE(QGuiApplication::focusWindow(), window->windowHandle());

        // xdotool moves the pointer in screen coordinates, so the window's centre is mapped to
        // them.
        const QPoint at = window->mapToGlobal(window->rect().center());
        const double before = window->Last() - window->First();
        EXPECT_TRUE(
            Xdotool({"mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y())}));
        // Button 4 is the wheel turned up in X. A modal dialog normally keeps input from the
        // program's other windows, so the zoom below shows that this one is exempt.
        EXPECT_TRUE(Xdotool({"click", "4"}));
        // The click comes back through the X server some time later, so events are processed until
        // the visible span shrinks or five seconds pass.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return window->Last() - window->First() < before; }, 5000));
        // A failed ASSERT leaves only this lambda, so the flag tells the test body that every step
        // was reached.
        checked = true;
        modal.EndDialog(IDCANCEL);
    });
    modal.DoModal();
    EXPECT_TRUE(checked);
}

// Finds the preview by its type among the top-level widgets, since the app creates it itself. Null
// means that none is visible, which the test also uses to see it gone.
WaveformWindow* ShownPreview() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* window = dynamic_cast<WaveformWindow*>(w); window && window->isVisible())
            return window;
    return nullptr;
}

TEST_F(PreviewX11, TheProgramsPreviewFollowsANestedRunAndEndsWithAnExitDuringASave) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    dlg.reset();
    CVellobrinApp app(LinkedDriver());
    // Arrays rather than literals, because argv takes pointers to writable characters. The count
    // passed below is 2 and leaves out the closing null.
    char name[] = "vellobrin", option[] = "--preview";
    char* argv[] = {name, option, nullptr};
    int status = -1;
    ASSERT_TRUE(AfxParseCommandLine(2, argv, "vellobrin", &status));
    ASSERT_TRUE(app.Preview());

    QTemporaryDir dir;
    const std::string saved = dir.filePath("saved.csv").toStdString();
    bool done = false;
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        WaveformWindow* window = ShownPreview();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_EQ(window->Shown(), nullptr) << "empty until a run completes";
        EXPECT_NE(QGuiApplication::focusWindow(), window->windowHandle());

        // A run of 3000 samples of CH0 and CH2, into whose fifth poll a
        // second run of 2000 is started; that one's samples are held.
        auto& d = *static_cast<CVellobrinDlg*>(app.m_pMainWnd);
        for (int n = 0; n < 4; ++n)
            d.m_bChannel[n] = n == 0 || n == 2 ? 1 : 0;
        d.m_lSampleCount = 3000;
        d.m_fSamplingClock = 10.0f;
        // Copies the members set above into the controls, so that a later read of the controls
        // finds these settings.
        d.UpdateData(FALSE);
        ClockStepsPerStatusRead(std::chrono::milliseconds(1));
        auto* start = qobject_cast<QAbstractButton*>(AfxTestControl(d, IDC_START));
        auto* count = qobject_cast<QLineEdit*>(AfxTestControl(d, IDC_SAMPLE_COUNT));
        int held = 0;
        // The handler in place is copied into the capture before the assignment replaces it, and
        // the new one calls it after counting. Without that call the preview would no longer hear
        // of completed runs.
        d.m_onSamplesHeld = [&, shown = d.m_onSamplesHeld](const HeldDataPtr& data) {
            ++held;
            shown(data);
        };
        // The click is queued, not made here, so the second run starts from the event loop and not
        // from inside the driver call that is being answered.
        sim::OnCall("AioGetAiStatus", 5, [&] {
            count->setText(QStringLiteral("2000"));
            QMetaObject::invokeMethod(start, "click", Qt::QueuedConnection);
        });
        // Returns only when the outer run is over, and the nested run finishes within it, so both
        // notices can be counted on the next line.
        start->click();
        EXPECT_EQ(held, 2) << "the nested run, then the run it interrupted";
        ASSERT_TRUE(d.m_pData);
        EXPECT_EQ(d.m_pData->Samples(), 2000);
        // The picture may appear after the notice, and Shown() is null until there is one, so it
        // is tested first.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window->Shown() && window->Shown()->Rows() == 2000; }, 10000));
        EXPECT_EQ(window->Shown()->names, (std::vector<std::string>{"CH0", "CH2"}));
        EXPECT_TRUE(window->isVisible());
        EXPECT_NE(QGuiApplication::focusWindow(), window->windowHandle());

        // The exit command, delivered at the save's first progress point.
        AfxSetFileDialogHook([&](const CFileDialog&, std::string& path) {
            path = saved;
            QMetaObject::invokeMethod(AfxTestControl(d, IDOK), "click", Qt::QueuedConnection);
            return INT_PTR{IDOK};
        });
        // Set before the last click, which runs the save and, within it, the exit.
        done = true;
        qobject_cast<QAbstractButton*>(AfxTestControl(d, IDC_SAVE))->click();
    });
    EXPECT_EQ(app.InitInstance(), FALSE);
    EXPECT_TRUE(done);
    EXPECT_EQ(ShownPreview(), nullptr) << "the preview goes with the program";
    // The save went on with the buffer it held.
    std::ifstream in(saved, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // One line end for the header and one for each of the 2000 rows.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2001);
}

} // namespace
