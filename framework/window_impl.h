// The Qt side of a framework window. Private to framework/.
#ifndef VELLOBRIN_FRAMEWORK_WINDOW_IMPL_H
#define VELLOBRIN_FRAMEWORK_WINDOW_IMPL_H

#include "framework/dialog.h"
#include "framework/dlgtemplate.h"
#include "framework/dlgunits.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QPlainTextEdit>

#include <map>
#include <string>

class QPaintEvent;
class QPainter;

struct AfxIcon {
    QIcon icon;
};

QString AfxToQString(const std::string& text);
std::string AfxFromQString(const QString& text);

// A multi-line edit that gives back exactly the text last written to it
// (lone carriage returns included) until the user edits it.
class AfxMultiLineEdit : public QPlainTextEdit {
public:
    explicit AfxMultiLineEdit(QWidget* parent);
    void SetRawText(const std::string& text);
    std::string RawText() const;
    // Lays out a held text now rather than at the end of its frame.
    void FlushPendingText();

private:
    void ShowRawText();
    std::string m_raw;
    bool m_bEditedByUser = false;
    bool m_bWriting = false;
    QElapsedTimer m_sinceShown;  // since a text was last laid out
    bool m_bShowPending = false; // m_raw waits for the end of the frame
};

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
