// Start-up: the application object shows the main dialog modally and ends the
// program when the dialog closes, however it is closed.
//
// Each test makes its own application object, which becomes AfxGetApp() from
// its construction to its destruction (after which there is none).
#include "app/VellobrinApp.h"
#include "dialog/VellobrinDlg.h"
#include "framework/dialog.h"
#include "framework/dlgtemplate.h"
#include "framework/filedialog.h"
#include "framework/msgbox.h"
#include "framework/testing.h"
#include "res/resource.h"
#include "simulator/sim_control.h"
#include "support/linked_driver.h"
#include "support/msgmap_probe.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// ShownMainDialog's fallback also searches by this text. If the resource's caption changes, a
// modal dialog is still found and fails the title check, while a non-modal one goes unfound.
constexpr const char* kCaption = "大量サンプルの一括取得";
constexpr const char* kRegistryKey =
    "アプリケーション ウィザードで生成されたローカル アプリケーション";

// Derived from CWinApp so that Own() can name the base class's messageMap from inside a subclass.
// The routing test compares that address with the link from the application's own table to its
// base.
struct AppTable : CWinApp {
    static const AFX_MSGMAP* Own() { return &CWinApp::messageMap; }
};

// The main dialog's window, found as a user would see it: the modal window,
// or else the visible top-level window with its caption.
QWidget* ShownMainDialog() {
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    // Reached when nothing is modal. A main dialog shown without modality is then still found, and
    // the test fails on seen.modal rather than on a missing window.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle().toStdString() == kCaption)
            return w;
    return nullptr;
}

class AppTest : public ::testing::Test {
protected:
    // The hook answers each message box with IDOK, so an unexpected one is recorded in messages
    // instead of waiting for a user. It captures this, which is why TearDown takes it out before
    // the fixture goes.
    void SetUp() override {
        sim::Reset();
        sim::SetRecording(true);
        AfxSetMessageBoxHook([this](const std::string& text, const std::string& caption, UINT) {
            messages.push_back(text + " | " + caption);
            return IDOK;
        });
    }
    void TearDown() override {
        AfxSetMessageBoxHook({});
        sim::Reset();
    }
    std::vector<std::string> messages;
};

// What start-up looked like while the dialog was open.
struct SeenWhileOpen {
    // Stays false if the timer callback never ran or found no window. The other fields then hold
    // only their defaults, so a test has to assert this one before it reads them.
    bool found = false;
    bool modal = false;
    std::string title;
    bool mainWndIsTheDialog = false;
    bool appIsCurrent = false;
    std::string registryKey;
    std::string deviceName;
    std::string focus;
};

// Runs InitInstance; from inside its modal loop, observes the dialog and
// closes it with close.
BOOL RunInitInstance(CVellobrinApp& app, const std::function<void(QWidget*)>& close,
                     SeenWhileOpen& seen, QPointer<QWidget>& window) {
    QObject guard; // drops the timer should the loop never run
    // A zero timer fires once an event loop turns, and here that is the modal loop InitInstance
    // enters. The lambda may hold references to locals and parameters because InitInstance returns
    // only after that loop has ended.
    QTimer::singleShot(0, &guard, [&] {
        QWidget* w = ShownMainDialog();
        if (!w) {
            ADD_FAILURE() << "no dialog shown";
            return;
        }
        // The QPointer turns null when the widget is destroyed, so it can be asked about the
        // window after the close, both below and in the tests once InitInstance has returned.
        window = w;
        seen.found = true;
        seen.modal = w->isModal();
        seen.title = w->windowTitle().toStdString();
        // Has to be read while the dialog is open: m_pMainWnd is null again by the time
        // InitInstance returns.
        seen.mainWndIsTheDialog = app.m_pMainWnd && AfxTestWidget(*app.m_pMainWnd) == w;
        seen.appIsCurrent = AfxGetApp() == &app;
        seen.registryKey = app.m_strRegistryKey;
        if (auto* name = w->findChild<QLineEdit*>(QStringLiteral("IDC_DEVICE_NAME")))
            seen.deviceName = name->text().toStdString();
        if (QWidget* f = w->focusWidget())
            seen.focus = f->objectName().toStdString();
        // Comes after all the observations, because a close may move the focus or take the window
        // away.
        close(w);
        // A close that had no effect would leave the modal loop turning and the test hanging.
        // Recording the failure and ending the dialog with done() lets InitInstance return. The
        // cast relies on the window found being a QDialog.
        if (window && window->isVisible()) {
            ADD_FAILURE() << "the dialog stayed open";
            static_cast<QDialog*>(w)->done(-99);
        }
    });
    return app.InitInstance();
}

// A way to close the main dialog.
struct CloseCase {
    // Becomes the last part of the test's name, so it must be unique in its suite and hold only
    // letters, digits and underscores.
    const char* way;
    void (*close)(QWidget*);
};

std::string CloseCaseName(const testing::TestParamInfo<CloseCase>& info) {
    return info.param.way;
}

class CloseTest : public AppTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseTest, InitInstanceShowsTheMainDialogModallyAndEndsWhenItCloses) {
    const CloseCase& c = GetParam();
    CVellobrinApp app(LinkedDriver());
    SeenWhileOpen seen;
    QPointer<QWidget> window;
    EXPECT_EQ(RunInitInstance(app, c.close, seen, window), FALSE)
        << "the program ends without entering the framework's loop";
    // Fatal, because the checks on seen below would otherwise compare defaults and bury the real
    // cause under a row of failures.
    ASSERT_TRUE(seen.found);
    EXPECT_TRUE(seen.modal);
    EXPECT_EQ(seen.title, kCaption);
    EXPECT_TRUE(seen.mainWndIsTheDialog);
    EXPECT_TRUE(seen.appIsCurrent);
    EXPECT_EQ(seen.registryKey, kRegistryKey);
    EXPECT_EQ(seen.deviceName, "AIO000");
    // The exit button has the focus at the start, so the Escape and Enter cases, which send their
    // key to the focus widget, send it there.
    EXPECT_EQ(seen.focus, "IDOK");

    EXPECT_EQ(app.m_pMainWnd, nullptr);
    EXPECT_EQ(app.m_strRegistryKey, kRegistryKey);
    EXPECT_TRUE(window.isNull()) << "the window goes with the dialog";
    EXPECT_EQ(ShownMainDialog(), nullptr);
    // AIO000 was already in the name field, yet no driver call was recorded: the device is opened
    // by the start command, not by showing its name.
    EXPECT_TRUE(sim::Calls().empty()) << "opening and closing touch no device";
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(app.ExitInstance(), 0);
}

void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.way;
}

// The empty prefix gives names such as
// CloseTest.InitInstanceShowsTheMainDialogModallyAndEndsWhenItCloses/Escape.
INSTANTIATE_TEST_SUITE_P(
    , CloseTest,
    ::testing::Values(
        CloseCase{"CloseBox", [](QWidget* w) { w->close(); }},
        CloseCase{"Escape", [](QWidget* w) { QTest::keyClick(w->focusWidget(), Qt::Key_Escape); }},
        CloseCase{"ExitButton",
                  [](QWidget* w) {
                      QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("IDOK")),
                                        Qt::LeftButton);
                  }},
        CloseCase{"Enter", [](QWidget* w) { QTest::keyClick(w->focusWidget(), Qt::Key_Return); }}),
    CloseCaseName);

// Closed while a run polls a board that would take seconds more (hours at a
// long interval): the device is closed at once, the run leaves at its next
// call, and the program ends with nothing shown or reported. (Esc is no way
// out here: during a pump the dialog applies no keys of its own.)
class CloseDuringARunTest : public AppTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseDuringARunTest, ClosesTheDeviceAndEndsTheProgramAtOnce) {
    const CloseCase& c = GetParam();
    CVellobrinApp app(LinkedDriver());
    SeenWhileOpen seen;
    QPointer<QWidget> window;
    std::string status;
    // 3 samples at 1,000,000 us each make a run of 3 s, long enough for the close to arrive while
    // the board is still busy.
    const auto runThenClose = [&](QWidget* w) {
        w->findChild<QLineEdit*>(QStringLiteral("IDC_SAMPLE_COUNT"))->setText("3");
        w->findChild<QLineEdit*>(QStringLiteral("IDC_SAMPLING_CLOCK"))->setText("1000000");
        // Queued before the click, because mouseClick does not return until the start handler has
        // finished. Queued after it, the close would come when the run was already over.
        QTimer::singleShot(0, w, [&, w] { c.close(w); }); // in the run's first pump
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("IDC_START")), Qt::LeftButton);
        // Read once the run has left, so it holds whatever the failing call may have added. The
        // closed window still exists here, since this code runs inside the modal loop that
        // InitInstance has yet to leave.
        status = w->findChild<QPlainTextEdit*>(QStringLiteral("IDC_STATUS"))
                     ->toPlainText()
                     .toStdString();
    };
    EXPECT_EQ(RunInitInstance(app, runThenClose, seen, window), FALSE);
    EXPECT_TRUE(window.isNull());

    const std::vector<sim::Call> calls = sim::Calls();
    // Index of the first AioExit, or calls.size() if there is none, which the assertion after the
    // loop catches before the index is used.
    std::size_t exit = 0;
    while (exit < calls.size() && calls[exit].op != "AioExit")
        ++exit;
    ASSERT_LT(exit, calls.size()) << "the device is closed";
    // With AioExit at index 14, say, the list must be 16 long: the close, then one call by the
    // run. Fatal because calls[exit + 1] is read next.
    ASSERT_EQ(calls.size(), exit + 2) << "one call more, which fails, and none after";
    EXPECT_EQ(calls[exit + 1].op, "AioGetAiSamplingCount");
    EXPECT_NE(calls[exit + 1].result, 0);
    // The error lines the dialog writes for a failed call contain this word, so its absence shows
    // that the failure after the close was kept out of the status text.
    EXPECT_EQ(status.find("エラー"), std::string::npos) << status;
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(app.ExitInstance(), 0);
}

INSTANTIATE_TEST_SUITE_P(, CloseDuringARunTest,
                         ::testing::Values(CloseCase{"CloseBox", [](QWidget* w) { w->close(); }},
                                           CloseCase{"WindowManager",
                                                     [](QWidget* w) {
                                                         // A bare event skips QWidget::close(), which would
                                                         // hide the window itself once the event is accepted.
                                                         // Here the dialog's own handling of the event has to
                                                         // end it.
                                                         QCloseEvent close;
                                                         QApplication::sendEvent(w, &close);
                                                     }}),
                         CloseCaseName);

// Input the display delivers after the close: a click or key for the save
// button, sent before the window went. Routed, it would open a chooser whose
// window is gone, which no one answers, and the program would run on.
struct LateInput {
    const char* way;
    void (*send)(QPushButton* save);
};

std::string LateInputName(const testing::TestParamInfo<LateInput>& info) {
    return info.param.way;
}
void PrintTo(const LateInput& input, std::ostream* os) {
    *os << input.way;
}

class InputAfterTheCloseTest : public AppTest, public ::testing::WithParamInterface<LateInput> {
protected:
    // Counts each chooser and cancels it, so a click that does get routed fails the test on the
    // count instead of blocking on a chooser.
    void SetUp() override {
        AppTest::SetUp();
        AfxSetFileDialogHook([this](const CFileDialog&, std::string&) {
            ++choosers;
            return INT_PTR{IDCANCEL};
        });
    }
    void TearDown() override {
        AfxSetFileDialogHook({});
        AppTest::TearDown();
    }
    int choosers = 0;
};

TEST_P(InputAfterTheCloseTest, ReachesNoHandlerAndTheProgramEnds) {
    CVellobrinApp app(LinkedDriver());
    SeenWhileOpen seen;
    QPointer<QWidget> window;
    bool held = false;
    const auto runThenClose = [&](QWidget* w) {
        w->findChild<QLineEdit*>(QStringLiteral("IDC_SAMPLE_COUNT"))->setText("100");
        w->findChild<QLineEdit*>(QStringLiteral("IDC_SAMPLING_CLOCK"))->setText("1");
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("IDC_START")), Qt::LeftButton);
        // A save without samples might open no chooser for reasons unrelated to the close, so the
        // test first makes sure that data is held. The pointer is good only inside the modal loop.
        held = static_cast<CVellobrinDlg*>(app.m_pMainWnd)->m_pData != nullptr;
        auto* save = w->findChild<QPushButton*>(QStringLiteral("IDC_SAVE"));
        save->setFocus(Qt::OtherFocusReason);
        w->close();
        // The button can still be used after the close, because its window is destroyed only when
        // InitInstance unwinds.
        GetParam().send(save);
    };
    EXPECT_EQ(RunInitInstance(app, runThenClose, seen, window), FALSE);
    EXPECT_TRUE(held) << "with samples held, a save opens the chooser";
    EXPECT_EQ(choosers, 0) << "no chooser for a dialog that has closed";
    EXPECT_TRUE(window.isNull());
    EXPECT_TRUE(messages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    , InputAfterTheCloseTest,
    ::testing::Values(LateInput{"ClickOnSave",
                                [](QPushButton* save) { QTest::mouseClick(save, Qt::LeftButton); }},
                      LateInput{"SpaceOnSave",
                                [](QPushButton* save) { QTest::keyClick(save, Qt::Key_Space); }}),
    LateInputName);

TEST_F(AppTest, TheApplicationObjectBecomesCurrentAndSuppliesTheResources) {
    // Clears whatever an earlier test's application left set, so the resources found below can
    // only come from the constructor.
    AfxSetResources(nullptr);
    CVellobrinApp app(LinkedDriver());
    EXPECT_EQ(AfxGetApp(), &app);
    ASSERT_NE(AfxGetResources(), nullptr);
    EXPECT_EQ(AfxGetResources(), &VellobrinResources());
    const DialogTemplate* t = AfxGetResources()->findDialog(IDD_MAIN_DIALOG);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->caption, kCaption);
    EXPECT_NE(app.LoadIcon(IDR_MAINFRAME), nullptr);
    EXPECT_EQ(app.m_pMainWnd, nullptr);
}

TEST_F(AppTest, RoutesHelpToTheBaseApplicationsHandlerAndNothingElse) {
    CVellobrinApp app(LinkedDriver());
    const AFX_MSGMAP* own = app.GetMessageMap();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->pBaseMap, AppTable::Own());
    const AFX_MSGMAP_ENTRY* help = app.FindMessageEntry(WM_COMMAND, ID_HELP);
    ASSERT_NE(help, nullptr);
    // The literal pins the command's number, which a comparison with ID_HELP alone would not.
    EXPECT_EQ(help->nID, 57670u);
    EXPECT_TRUE(help->pfn == static_cast<AFX_PMSG>(&CWinApp::OnHelp));
    // The lookup also follows pBaseMap, so finding an entry is not enough: it must lie in the
    // application's own table.
    EXPECT_TRUE(InTable(own, help));
    EXPECT_TRUE(app.OnCmdMsg(WM_COMMAND, ID_HELP));
    // These commands belong to the dialog. An entry for one here would let the application answer
    // it too.
    for (UINT id :
         {static_cast<UINT>(IDOK), static_cast<UINT>(IDCANCEL), static_cast<UINT>(IDC_START)})
        EXPECT_EQ(app.FindMessageEntry(WM_COMMAND, id), nullptr) << id;
    EXPECT_EQ(app.FindMessageEntry(WM_PAINT, 0), nullptr);
    EXPECT_FALSE(app.OnCmdMsg(WM_COMMAND, IDOK));
}

TEST_F(AppTest, WithoutANameTheAppIsNamedAfterTheExecutable) {
    const std::string exe =
        QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toStdString();
    // The expectations below spell the name out, so renaming the test executable breaks this test,
    // and this line says why.
    EXPECT_EQ(exe, "app_test");
    {
        // The block ends the application's life before the last checks, which need AfxGetApp() to
        // be null and the name to fall back to the executable's.
        CVellobrinApp app(LinkedDriver());
        EXPECT_TRUE(app.m_strAppName.empty());
        EXPECT_EQ(AfxGetAppName(), "app_test");
        AfxMessageBox("x");
        app.m_strAppName = "Vellobrin";
        EXPECT_EQ(AfxGetAppName(), "Vellobrin");
        AfxMessageBox("y");
    }
    EXPECT_EQ(AfxGetApp(), nullptr);
    EXPECT_EQ(AfxGetAppName(), "app_test");
    EXPECT_EQ(messages, (std::vector<std::string>{"x | app_test", "y | Vellobrin"}));
}

} // namespace
