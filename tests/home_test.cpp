// Nothing is stored between runs: a whole run and save, through the real file
// chooser, under a HOME of its own, leaves that HOME empty.
#include "support/dialog_fixture.h"
#include "support/headless_program.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Set once by main before the program object exists; both the test and the check at exit look into
// it.
fs::path g_home;

// Every file and folder under dir, for a message.
std::string Listing(const fs::path& dir) {
    // A folder that cannot be opened gives an empty string: with the error_code the iterator
    // starts at its end instead of throwing.
    std::string out;
    std::error_code failed;
    for (const auto& entry : fs::recursive_directory_iterator(dir, failed))
        out += " " + entry.path().string();
    return out;
}

using HomeTest = DialogTest;

TEST_F(HomeTest, ARunAndASaveThroughTheRealChooserWriteOnlyTheChosenFile) {
    std::string pattern = (fs::temp_directory_path() / "vellobrin_out_XXXXXX").string();
    // mkdtemp overwrites the six X in place, so pattern holds the real folder name from here on.
    // The folder lies outside HOME, so the chosen file is not counted there.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path out = fs::path(pattern) / "run.csv";

    SmallRun();
    dlg->OnBnClickedStart();
    ASSERT_NE(dlg->m_pData, nullptr);

    AfxSetFileDialogHook({}); // the real chooser
    AfxTestWidget(*dlg)->show();
    bool answered = false;
    // The save below blocks while the chooser is open, so the answer has to be queued first; the
    // event loop then delivers it.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // A failed ASSERT leaves only this lambda; the test body learns of it through
            // answered.
            ASSERT_NE(chooser, nullptr);
            auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(QString::fromStdString(out.string()));
            QMetaObject::invokeMethod(chooser, "accept");
            answered = true;
        },
        Qt::QueuedConnection);
    dlg->OnCmdMsg(WM_COMMAND, IDC_SAVE);
    ASSERT_TRUE(answered);
    EXPECT_EQ(dlg->m_strStatus, "データ保が完了しました");
    EXPECT_TRUE(fs::exists(out));
    // Destroyed before HOME is checked, so anything written while the dialog goes away counts too.
    dlg.reset();

    EXPECT_TRUE(fs::is_empty(g_home)) << "written under HOME:" << Listing(g_home);
    fs::remove_all(pattern);
}

} // namespace

int main(int argc, char** argv) {
    std::string pattern = (fs::temp_directory_path() / "vellobrin_home_XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return 1;
    g_home = pattern;
    setenv("HOME", pattern.c_str(), 1);
    // Set, these would take precedence over HOME and send files where the check does not look.
    for (const char* xdg : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        unsetenv(xdg);
    int result;
    {
        // The inner scope destroys the program before the second look at HOME.
        HeadlessProgram program(argc, argv);
        testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    // The program's end, too, leaves nothing behind.
    if (!fs::is_empty(g_home)) {
        std::fprintf(stderr, "written under HOME at exit:%s\n", Listing(g_home).c_str());
        result = 1;
    }
    fs::remove_all(g_home);
    return result;
}
