#include "framework/msgbox.h"

#include "framework/app.h"
#include "framework/exception.h"
#include "framework/testing.h"
#include "framework/text.h"

#include <QApplication>
#include <QMessageBox>

namespace {
AfxMessageBoxHook& Hook() {
    static AfxMessageBoxHook hook;
    return hook;
}
} // namespace

void AfxSetMessageBoxHook(AfxMessageBoxHook hook) {
    Hook() = std::move(hook);
}

int AfxMessageBox(const std::string& text, UINT type) {
    const std::string caption = AfxGetAppName();
    if (Hook())
        return Hook()(text, caption, type);

    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (type & 0xF0) {
    case MB_ICONSTOP:
        icon = QMessageBox::Critical;
        break;
    case MB_ICONQUESTION:
        icon = QMessageBox::Question;
        break;
    case MB_ICONEXCLAMATION:
        icon = QMessageBox::Warning;
        break;
    case MB_ICONINFORMATION:
        icon = QMessageBox::Information;
        break;
    }
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    switch (type & 0x0F) {
    case MB_OKCANCEL:
        buttons = QMessageBox::Ok | QMessageBox::Cancel;
        break;
    case MB_YESNO:
        buttons = QMessageBox::Yes | QMessageBox::No;
        break;
    }
    QMessageBox box(icon, AfxToQString(caption), AfxToQString(text), buttons,
                    QApplication::activeWindow());
    switch (box.exec()) {
    case QMessageBox::Cancel:
        return IDCANCEL;
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    default:
        return IDOK;
    }
}

void CException::ReportError() const {
    AfxMessageBox(GetErrorMessage(), MB_ICONSTOP | MB_OK);
}

void AfxReportOutOfMemory() {
    AfxMessageBox("Out of memory.", MB_ICONSTOP);
}
