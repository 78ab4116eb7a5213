// Paint contexts.
#ifndef VELLOBRIN_FRAMEWORK_PAINTDC_H
#define VELLOBRIN_FRAMEWORK_PAINTDC_H

#include "framework/types.h"

class CWnd;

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
