// The application object and the framework's entry point.
#ifndef VELLOBRIN_FRAMEWORK_APP_H
#define VELLOBRIN_FRAMEWORK_APP_H

#include "framework/msgmap.h"
#include "framework/types.h"

#include <string>

class CWnd;

class CWinApp : public CCmdTarget {
public:
    // With no name, the executable's file name without its extension is used.
    explicit CWinApp(const char* pszAppName = nullptr);
    ~CWinApp() override;
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    const AFX_MSGMAP* GetMessageMap() const override;
    virtual BOOL InitInstance();
    virtual int ExitInstance();

    HICON LoadIcon(UINT nIDResource) const;
    // Names the root under which settings would be kept. Nothing is stored.
    void SetRegistryKey(const char* key);
    void OnHelp();

    CWnd* m_pMainWnd = nullptr;
    std::string m_strAppName;
    std::string m_strRegistryKey;

protected:
    static const AFX_MSGMAP messageMap;
};

CWinApp* AfxGetApp();
// The caption of the framework's message boxes.
std::string AfxGetAppName();
void AfxEnableControlContainer();

// What the framework needs of the Qt application once it exists: numbers
// read and written the same whatever the user's locale, and no quitting when
// the last window closes (the application object decides when to end).
void AfxConfigureQtApplication();

// The framework's start-up: runs the one application object. The program's
// executable gets main() from the framework's entry library.
int AfxWinMain(int argc, char** argv);

#endif
