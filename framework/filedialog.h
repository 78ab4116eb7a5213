#ifndef VELLOBRIN_FRAMEWORK_FILEDIALOG_H
#define VELLOBRIN_FRAMEWORK_FILEDIALOG_H

#include "framework/types.h"

#include <string>

class CWnd;

// The modal file chooser, for saving: bOpenFileDialog is FALSE, as the
// program passes it. The filter is "Name|pattern|Name|pattern|...|".
class CFileDialog {
public:
    CFileDialog(BOOL bOpenFileDialog, const char* lpszDefExt = nullptr,
                const char* lpszFileName = nullptr, UINT dwFlags = 0,
                const char* lpszFilter = nullptr, CWnd* pParentWnd = nullptr);
    virtual ~CFileDialog() = default;

    virtual INT_PTR DoModal();
    std::string GetPathName() const { return m_strPathName; }

    BOOL m_bOpenFileDialog;
    std::string m_strDefExt;
    std::string m_strFileName;
    UINT m_dwFlags;
    std::string m_strFilter;
    CWnd* m_pParentWnd;

private:
    std::string m_strPathName;
    friend INT_PTR AfxRunFileDialog(CFileDialog&, std::string&);
};

#endif
