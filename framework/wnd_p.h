// The Qt side of a framework window. Private to framework/.
#ifndef VELLOBRIN_FRAMEWORK_WND_P_H
#define VELLOBRIN_FRAMEWORK_WND_P_H

#include "framework/dlgunits.h"
#include "framework/icon.h"
#include "framework/wnd.h"

#include <QAbstractNativeEventFilter>
#include <QDialog>

#include <map>

class QPaintEvent;
class QPainter;

class AfxDialogWindow;

struct AfxWindow {
    CWnd* owner = nullptr;
    AfxDialogWindow* widget = nullptr; // owned here; deleted with the window
    std::map<int, QWidget*> controls;
    DialogBaseUnits base{};
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    bool forcedIconic = false;
    int lastIconX = -1, lastIconY = -1;
    QPaintEvent* paintEvent = nullptr; // while a paint is delivered
    QPainter* painter = nullptr;       // the open paint context, if any
    // Set once the dialog has ended; see Command.
    bool ended = false;

    ~AfxWindow();
    QWidget* Control(int id) const;
    void DeliverPaint(QPaintEvent* event);
    // Routes a command that the window's own input gave (a button, a dialog
    // key, the close box). An ended window routes none: input the display
    // queued behind the close (a key or click sent before the window was
    // gone) would otherwise run its handler unseen, and a chooser opened so
    // has no window left to come back to, and keeps the program running.
    void Command(UINT id);
};

class AfxDialogWindow : public QDialog, private QAbstractNativeEventFilter {
public:
    AfxDialogWindow(AfxWindow* window, QWidget* parent);
    void DefaultPaint();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void paintEvent(QPaintEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    AfxWindow* m_window;
    bool m_bGone = false; // destroyed by another X client
    void HandleDialogKey(QKeyEvent* event);
};

#endif
