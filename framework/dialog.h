// Windows, modal dialogs and form exchange.
#ifndef VELLOBRIN_FRAMEWORK_DIALOG_H
#define VELLOBRIN_FRAMEWORK_DIALOG_H

#include "framework/msgmap.h"
#include "framework/types.h"

#include <cstdint>
#include <memory>
#include <string>

struct AfxWindow; // the platform window behind a CWnd
class CDataExchange;

class CWnd : public CCmdTarget {
public:
    CWnd();
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // The messages the program sends its window: WM_SETICON (returns the
    // icon it replaces) and WM_ICONERASEBKGND inside a paint. Others do
    // nothing and return 0.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL IsIconic() const;
    void GetClientRect(CRect* rect) const;

    AfxWindow* GetSafeHwnd() const { return m_pWindow.get(); }

protected:
    std::unique_ptr<AfxWindow> m_pWindow;
    friend struct AfxWindow;
};

class CDialog : public CWnd {
public:
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    const AFX_MSGMAP* GetMessageMap() const override;
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual BOOL OnInitDialog();
    virtual INT_PTR DoModal();
    virtual void OnOK();
    virtual void OnCancel();
    void EndDialog(int nResult);

    // TRUE: copy every control into its field; FALSE: every field into its
    // control. Returns FALSE when a field could not be read.
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

    // The framework's own painting of the dialog.
    void OnPaint();

    // Builds the window from the template and runs the dialog initialisation,
    // as DoModal does, without entering the modal loop. DoModal calls it.
    bool CreateFromTemplate();

protected:
    static const AFX_MSGMAP messageMap;

private:
    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;
    int m_nModalResult = -1;
    bool m_bInModalLoop = false;
    friend struct AfxWindow;
};

// Form exchange: one call per bound field, in binding order. On a read the
// first field that cannot be read shows the framework's message, puts the
// focus on its control with the text selected, and ends the exchange.
class CDataExchange {
public:
    CDataExchange(CDialog* pDlgWnd, BOOL bSaveAndValidate)
        : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
    BOOL m_bSaveAndValidate;
    CDialog* m_pDlgWnd;
    [[noreturn]] void Fail(int failedControlId);
};

void DDX_Text(CDataExchange* pDX, int nIDC, std::string& value);
void DDX_Text(CDataExchange* pDX, int nIDC, float& value);
void DDX_Text(CDataExchange* pDX, int nIDC, std::int32_t& value);
void DDX_Check(CDataExchange* pDX, int nIDC, std::int32_t& value);

// Delivers every event that is waiting and returns when none is left. Any
// handler may run inside it; while it runs, dialogs apply no keyboard
// handling of their own (keys reach the focused control only).
void AfxPumpPendingMessages();
bool AfxIsPumping();

// A paint context for a window, valid inside its WM_PAINT handler.
class CPaintDC {
public:
    explicit CPaintDC(CWnd* pWnd);
    ~CPaintDC();
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;
    HDC GetSafeHdc() const { return m_hDC; }
    BOOL DrawIcon(int x, int y, HICON hIcon);

private:
    HDC m_hDC;
};

#endif
