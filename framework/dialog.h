// The modal dialog, built from a template.
#ifndef VELLOBRIN_FRAMEWORK_DIALOG_H
#define VELLOBRIN_FRAMEWORK_DIALOG_H

#include "framework/msgmap.h"
#include "framework/types.h"
#include "framework/wnd.h"

class CDataExchange;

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

#endif
