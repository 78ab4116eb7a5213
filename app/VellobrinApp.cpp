// The application object: shows the main dialog modally, then ends.
#include "app/VellobrinApp.h"

#include "dialog/VellobrinDlg.h"
#include "framework/cmdline.h"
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

CVellobrinApp::CVellobrinApp(DriverLoader loader) {
    AfxSetResources(&VellobrinResources());
    AfxCommandLine commandLine{
        VELLOBRIN_VERSION, "Acquires a batch of analog samples and saves them as CSV.", {}};
    if (loader)
        commandLine.options.push_back(
            {"driver", "simulator|sigrok|PATH",
             "The driver library: simulator (the default), sigrok (any libsigrok device; the "
             "device name is a driver name with options, e.g. demo:analog_channels=4), or the "
             "path of another library with the driver interface.",
             [loader](const std::string& value, std::string* error) {
                 return loader(value, error);
             }});
    AfxSetCommandLine(std::move(commandLine));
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
