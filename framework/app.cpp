#include "framework/app.h"

#include "framework/dlgtemplate.h"
#include "framework/window_impl.h"

#include <QApplication>
#include <QFileInfo>

#include <clocale>
#include <map>

namespace {
CWinApp* g_app = nullptr;

const AFX_MSGMAP_ENTRY kAppEntries[] = {AfxEndOfMap()};
} // namespace

const AFX_MSGMAP CWinApp::messageMap = {&CCmdTarget::messageMap, kAppEntries};

CWinApp::CWinApp(const char* pszAppName) {
    if (pszAppName)
        m_pszAppName = pszAppName;
    g_app = this;
}

CWinApp::~CWinApp() {
    if (g_app == this)
        g_app = nullptr;
}

const AFX_MSGMAP* CWinApp::GetMessageMap() const { return &messageMap; }

BOOL CWinApp::InitInstance() { return TRUE; }
int CWinApp::ExitInstance() { return 0; }

void CWinApp::SetRegistryKey(const char* key) { m_pszRegistryKey = key ? key : ""; }

void CWinApp::OnHelp() {}

// Icons live as long as the process, like the platform's shared icons.
HICON CWinApp::LoadIcon(UINT nIDResource) const {
    static std::map<UINT, AfxIcon> icons;
    auto it = icons.find(nIDResource);
    if (it != icons.end())
        return &it->second;
    const AfxResources* res = AfxGetResources();
    const char* path = res && res->iconPath ? res->iconPath(nIDResource) : nullptr;
    if (!path)
        return nullptr;
    QIcon icon(QString::fromUtf8(path));
    if (icon.isNull())
        return nullptr;
    return &icons.emplace(nIDResource, AfxIcon{icon}).first->second;
}

CWinApp* AfxGetApp() { return g_app; }

void AfxEnableControlContainer() {}

int AfxWinMain(int argc, char** argv) {
    QApplication qapp(argc, argv);
    // Qt adopts the user's locale; numbers the framework formats or reads
    // must not change with it.
    std::setlocale(LC_NUMERIC, "C");
    // The program ends when its application object says so, not when its
    // last window closes.
    QApplication::setQuitOnLastWindowClosed(false);

    CWinApp* app = AfxGetApp();
    if (!app)
        return 1;
    if (app->m_pszAppName.empty())
        app->m_pszAppName =
            AfxFromQString(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
    if (app->InitInstance())
        QApplication::exec();
    return app->ExitInstance();
}
