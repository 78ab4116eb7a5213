// The application object: shows the main dialog modally, then ends.
#include "app/VellobrinApp.h"

#include "dialog/VellobrinDlg.h"
#include "framework/dlgtemplate.h"
#include "res/resource.h"

namespace {
const AFX_MSGMAP_ENTRY kEntries[] = {
    AfxCommand(ID_HELP, &CWinApp::OnHelp),
    AfxEndOfMap(),
};
} // namespace

const AFX_MSGMAP CVellobrinApp::messageMap = {&CWinApp::messageMap, kEntries};

const AFX_MSGMAP* CVellobrinApp::GetMessageMap() const {
    return &messageMap;
}

CVellobrinApp::CVellobrinApp() {
    AfxSetResources(&VellobrinResources());
}

BOOL CVellobrinApp::InitInstance() {
    INITCOMMONCONTROLSEX initCtrls;
    initCtrls.dwSize = sizeof(initCtrls);
    initCtrls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&initCtrls);

    CWinApp::InitInstance();
    AfxEnableControlContainer();
    SetRegistryKey("アプリケーション ウィザードで生成されたローカル アプリケーション");

    CVellobrinDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;

    // Not entering the framework's message loop ends the program.
    return FALSE;
}
