/*
 * Runs the modal save chooser and hands back the picked path. DoModal gives the installed hook the
 * whole dialog object and, with no hook set, calls AfxRunFileDialog, which builds a Qt chooser
 * from the same members. Either one returns a result code and fills a path, and the path counts
 * only with IDOK.
 */
#include "framework/filedialog.h"

#include "framework/testing.h"
#include "framework/text.h"
#include "framework/wnd.h"
#include "framework/wnd_p.h"

#include <QFileDialog>
#include <QSettings>
#include <QStringList>

namespace {
AfxFileDialogHook& Hook() {
    static AfxFileDialogHook hook;
    return hook;
}

// "Name|pattern|Name|pattern|" to Qt's "Name (pattern)" filters.
QStringList ToQtFilters(const std::string& filter) {
    // "JPEG|*.jpg;*.jpeg|" splits into three parts, the last one empty. The loop takes parts 0 and
    // 1 as a pair and stops at i = 2, giving "JPEG (*.jpg *.jpeg)".
    QStringList parts = AfxToQString(filter).split(QLatin1Char('|'));
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString name = parts[i];
        const QString pattern = parts[i + 1];
        // An empty name ends the list, so pairs after a double bar are not read.
        if (name.isEmpty())
            break;
        const QString patterns = QString(pattern).replace(QLatin1Char(';'), QLatin1Char(' '));
        // A name that already ends in its space-separated patterns is kept, or they would show
        // twice.
        out << (name.endsWith(QLatin1Char('(') + patterns + QLatin1Char(')'))
                    ? name
                    : name + QStringLiteral(" (") + patterns + QLatin1Char(')'));
    }
    return out;
}

// Qt's chooser keeps its history and last folder in the user's settings
// (QtProject.conf). The program stores nothing between runs, so the user's
// settings lie where no file can be made: the chooser reads none, writes none.
void KeepNoSettings() {
    // The static's initializer runs on the first call only. QSettings::setPath does not affect
    // QSettings objects that exist already, so the call has to come before the chooser is built.
    static const bool kept = [] {
        for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
        return true;
    }();
    (void)kept;
}
} // namespace

void AfxSetFileDialogHook(AfxFileDialogHook hook) {
    Hook() = std::move(hook);
}

CFileDialog::CFileDialog(BOOL bOpenFileDialog, const char* lpszDefExt, const char* lpszFileName,
                         UINT dwFlags, const char* lpszFilter, CWnd* pParentWnd)
    : m_bOpenFileDialog(bOpenFileDialog), m_strDefExt(lpszDefExt ? lpszDefExt : ""),
      m_strFileName(lpszFileName ? lpszFileName : ""), m_dwFlags(dwFlags),
      m_strFilter(lpszFilter ? lpszFilter : ""), m_pParentWnd(pParentWnd) {
}

INT_PTR AfxRunFileDialog(CFileDialog& d, std::string& path) {
    QWidget* parent = d.m_pParentWnd && d.m_pParentWnd->GetSafeHwnd()
                          ? d.m_pParentWnd->GetSafeHwnd()->widget
                          : nullptr;
    KeepNoSettings();
    QFileDialog chooser(parent);
    chooser.setObjectName(QStringLiteral("AfxFileDialog"));
    // Qt wants this option set before the dialog's other properties.
    chooser.setOption(QFileDialog::DontUseNativeDialog, true);
    chooser.setAcceptMode(QFileDialog::AcceptSave);
    chooser.setFileMode(QFileDialog::AnyFile);
    if (!d.m_strDefExt.empty())
        chooser.setDefaultSuffix(AfxToQString(d.m_strDefExt));
    const QStringList filters = ToQtFilters(d.m_strFilter);
    if (!filters.isEmpty())
        chooser.setNameFilters(filters);
    if (!d.m_strFileName.empty())
        chooser.selectFile(AfxToQString(d.m_strFileName));
    // Qt asks before overwriting by default, so the flag is inverted: without OFN_OVERWRITEPROMPT
    // the question is turned off.
    chooser.setOption(QFileDialog::DontConfirmOverwrite, !(d.m_dwFlags & OFN_OVERWRITEPROMPT));
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty())
        return IDCANCEL;
    path = AfxFromQString(chooser.selectedFiles().first());
    return IDOK;
}

INT_PTR CFileDialog::DoModal() {
    std::string path;
    const INT_PTR result = Hook() ? Hook()(*this, path) : AfxRunFileDialog(*this, path);
    // After a cancel, the path from an earlier accepted run stays.
    if (result == IDOK)
        m_strPathName = path;
    return result;
}
