// Form exchange between a dialog's fields and its controls.
#include "framework/dialog.h"
#include "framework/msgbox.h"
#include "framework/multiline_edit.h"
#include "framework/text.h"
#include "framework/window_impl.h"

#include <QCheckBox>
#include <QLineEdit>

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace {

// Ends an exchange at the field that could not be read.
struct AfxUserException {};

// Reading numbers is independent of the user's locale: the form always uses
// a period as the decimal point, as it shows its own values.
locale_t CLocale() {
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
}

QWidget* ControlOf(CDataExchange* pDX, int nIDC) {
    AfxWindow* w = pDX->m_pDlgWnd->GetSafeHwnd();
    return w ? w->Control(nIDC) : nullptr;
}

std::string ReadText(QWidget* control) {
    if (auto* e = dynamic_cast<AfxMultiLineEdit*>(control))
        return e->RawText();
    if (auto* e = qobject_cast<QLineEdit*>(control))
        return AfxFromQString(e->text());
    return {};
}

// An edit whose new text is short and the same as what it shows keeps its
// cursor, selection and undo history: it is not rewritten.
void WriteText(QWidget* control, const std::string& text) {
    if (auto* multi = dynamic_cast<AfxMultiLineEdit*>(control)) {
        if (text.size() <= 256 && multi->RawText() == text)
            return;
        multi->SetRawText(text);
    } else if (auto* line = qobject_cast<QLineEdit*>(control)) {
        const QString q = AfxToQString(text);
        if (q.size() <= 256 && line->text() == q)
            return;
        line->setText(q);
    }
}

[[noreturn]] void FailWith(CDataExchange* pDX, int nIDC, const char* message) {
    AfxMessageBox(message, MB_ICONEXCLAMATION | MB_OK);
    pDX->Fail(nIDC);
}

// scanf's "%ld" on at most 63 characters: leading blanks and a sign, digits up
// to the first other character. A value outside 32 bits cannot be held in the
// field, so it is refused like a text with no number.
bool ParseInt32(const std::string& text, std::int32_t& out) {
    const std::string head = text.substr(0, 63);
    const char* s = head.c_str();
    char* end = nullptr;
    errno = 0;
    const long long v = strtoll_l(s, &end, 10, CLocale());
    if (end == s || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = static_cast<std::int32_t>(v);
    return true;
}

// scanf's "%lf" on at most 399 characters, narrowed to float. Beyond the
// float range the value becomes an infinity of its sign rather than an
// undefined conversion.
bool ParseFloat(const std::string& text, float& out) {
    const std::string head = text.substr(0, 399);
    const char* s = head.c_str();
    char* end = nullptr;
    const double d = strtod_l(s, &end, CLocale());
    if (end == s)
        return false;
    // FLT_MAX plus half an ulp: from there on, rounding to float overflows.
    constexpr double kFloatOverflow = 3.4028235677973366e38;
    if (std::isnan(d))
        out = std::signbit(d) ? -NAN : NAN;
    else if (std::fabs(d) >= kFloatOverflow)
        out = std::signbit(d) ? -INFINITY : INFINITY;
    else
        out = static_cast<float>(d);
    return true;
}

std::string FormatG6(float value) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value),
                                 std::chars_format::general, 6);
    return std::string(buf, r.ptr);
}

} // namespace

void CDataExchange::Fail(int failedControlId) {
    if (QWidget* control = ControlOf(this, failedControlId)) {
        control->setFocus(Qt::OtherFocusReason);
        if (auto* e = qobject_cast<QLineEdit*>(control))
            e->selectAll();
        else if (auto* m = dynamic_cast<AfxMultiLineEdit*>(control))
            m->selectAll();
    }
    throw AfxUserException{};
}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
    if (!m_pWindow)
        return FALSE;
    CDataExchange dx(this, bSaveAndValidate);
    try {
        DoDataExchange(&dx);
    } catch (const AfxUserException&) {
        return FALSE;
    }
    return TRUE;
}

void DDX_Text(CDataExchange* pDX, int nIDC, std::string& value) {
    QWidget* control = ControlOf(pDX, nIDC);
    if (pDX->m_bSaveAndValidate)
        value = ReadText(control);
    else
        WriteText(control, value);
}

void DDX_Text(CDataExchange* pDX, int nIDC, float& value) {
    QWidget* control = ControlOf(pDX, nIDC);
    if (pDX->m_bSaveAndValidate) {
        if (!ParseFloat(ReadText(control), value))
            FailWith(pDX, nIDC, "Please enter a number.");
    } else {
        WriteText(control, FormatG6(value));
    }
}

void DDX_Text(CDataExchange* pDX, int nIDC, std::int32_t& value) {
    QWidget* control = ControlOf(pDX, nIDC);
    if (pDX->m_bSaveAndValidate) {
        if (!ParseInt32(ReadText(control), value))
            FailWith(pDX, nIDC, "Please enter an integer.");
    } else {
        WriteText(control, std::to_string(value));
    }
}

void DDX_Check(CDataExchange* pDX, int nIDC, std::int32_t& value) {
    auto* box = qobject_cast<QCheckBox*>(ControlOf(pDX, nIDC));
    if (!box)
        return;
    if (pDX->m_bSaveAndValidate) {
        switch (box->checkState()) {
        case Qt::Unchecked:
            value = 0;
            break;
        case Qt::Checked:
            value = 1;
            break;
        case Qt::PartiallyChecked:
            value = 2;
            break;
        }
        return;
    }
    const Qt::CheckState state = value == 1   ? Qt::Checked
                                 : value == 2 ? Qt::PartiallyChecked
                                              : Qt::Unchecked;
    if (state == Qt::PartiallyChecked)
        box->setTristate(true);
    if (box->checkState() != state)
        box->setCheckState(state);
}
