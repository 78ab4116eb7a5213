/*
 * Shows message boxes and turns framework exceptions and memory exhaustion into them. All reports
 * go through AfxMessageBox, so an installed hook receives each one with its caption and type, and
 * its return value becomes the result without a Qt box being made.
 */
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
    // Only the icon bits are compared; a type matching neither case shows no icon.
    switch (type & 0xF0) {
    case MB_ICONSTOP:
        icon = QMessageBox::Critical;
        break;
    case MB_ICONEXCLAMATION:
        icon = QMessageBox::Warning;
        break;
    }
    QMessageBox box(icon, AfxToQString(caption), AfxToQString(text), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
    return IDOK;
}

void CException::ReportError() const {
    AfxMessageBox(GetErrorMessage(), MB_ICONSTOP | MB_OK);
}

void AfxReportOutOfMemory() {
    AfxMessageBox("Out of memory.", MB_ICONSTOP);
}
