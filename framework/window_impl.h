// The Qt side of a framework window. Private to framework/.
#ifndef VELLOBRIN_FRAMEWORK_WINDOW_IMPL_H
#define VELLOBRIN_FRAMEWORK_WINDOW_IMPL_H

#include "framework/dialog.h"
#include "framework/dlgunits.h"
#include "framework/icon.h"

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

    ~AfxWindow();
    QWidget* Control(int id) const;
    void DeliverPaint(QPaintEvent* event);
};

class AfxDialogWindow : public QDialog {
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
    AfxWindow* m_window;
    void HandleDialogKey(QKeyEvent* event);
};

#endif
