// The framework's window: the Qt window behind it stays the framework's own.
#ifndef VELLOBRIN_FRAMEWORK_WND_H
#define VELLOBRIN_FRAMEWORK_WND_H

#include "framework/msgmap.h"
#include "framework/types.h"

#include <memory>

struct AfxWindow; // the platform window behind a CWnd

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

#endif
