// The preview beside the real dialog on an X server (run under Xvfb): it
// stays out of the dialog's way, yet takes the wheel while the dialog is
// modal.
#include "support/dialog_fixture.h"
#include "view/preview.h"
#include "view/waveform_window.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

// Runs xdotool with these arguments (numbers of this test only).
bool Xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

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

        const QPoint at = window->mapToGlobal(window->rect().center());
        const double before = window->Last() - window->First();
        EXPECT_TRUE(
            Xdotool({"mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y())}));
        EXPECT_TRUE(Xdotool({"click", "4"}));
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return window->Last() - window->First() < before; }, 5000));
        checked = true;
        modal.EndDialog(IDCANCEL);
    });
    modal.DoModal();
    EXPECT_TRUE(checked);
}

} // namespace
