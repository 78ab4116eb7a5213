// Form exchange between a dialog's fields and its controls.
#ifndef VELLOBRIN_FRAMEWORK_DDX_H
#define VELLOBRIN_FRAMEWORK_DDX_H

#include "framework/types.h"

#include <cstdint>
#include <string>

class CWnd;

// One call per bound field, in binding order. On a read the first field that
// cannot be read shows the framework's message, puts the focus on its
// control with the text selected, and ends the exchange by throwing
// AfxUserException, which the dialog's UpdateData catches.
class CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
        : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
    [[noreturn]] void Fail(int failedControlId);
};

// Ends an exchange at the field that could not be read.
struct AfxUserException {};

void DDX_Text(CDataExchange* pDX, int nIDC, std::string& value);
void DDX_Text(CDataExchange* pDX, int nIDC, float& value);
void DDX_Text(CDataExchange* pDX, int nIDC, std::int32_t& value);
void DDX_Check(CDataExchange* pDX, int nIDC, std::int32_t& value);

#endif
