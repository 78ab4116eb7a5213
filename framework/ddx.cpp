// Form exchange between a dialog's fields and its controls.
#include "framework/ddx.h"

#include "framework/msgbox.h"
#include "framework/multiline_edit.h"
#include "framework/numparse.h"
#include "framework/text.h"
#include "framework/wnd_p.h"

#include <QCheckBox>
#include <QLineEdit>

#include <charconv>

namespace {

// Null when the dialog has no window yet or Control finds nothing for the id. The callers pass
// that on unchecked, because the casts in the helpers below turn a null pointer into "no match".
QWidget* ControlOf(CDataExchange* pDX, int nIDC) {
    AfxWindow* w = pDX->m_pDlgWnd->GetSafeHwnd();
    return w ? w->Control(nIDC) : nullptr;
}

std::string ReadText(QWidget* control) {
    if (auto* e = dynamic_cast<AfxMultiLineEdit*>(control))
        return e->RawText();
    if (auto* e = qobject_cast<QLineEdit*>(control))
        return AfxFromQString(e->text());
    // A missing control, or one of another kind, reads as empty text rather than as a failure.
    return {};
}

// An edit whose new text is short and the same as what it shows keeps its
// cursor, selection and undo history: it is not rewritten.
void WriteText(QWidget* control, const std::string& text) {
    if (auto* multi = dynamic_cast<AfxMultiLineEdit*>(control)) {
        // Above 256 bytes the text is rewritten without a comparison, even when it is the same.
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

// The box comes first, so the focus moves only once the user has dismissed it. Fail throws, so
// callers need no return after this.
[[noreturn]] void FailWith(CDataExchange* pDX, int nIDC, const char* message) {
    AfxMessageBox(message, MB_ICONEXCLAMATION | MB_OK);
    pDX->Fail(nIDC);
}

// Six significant digits at most, with a point whatever the locale: 0.1f gives "0.1", 1234567
// gives "1.23457e+06". The longest result is far below 64 characters, so the conversion's error
// code is not looked at.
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
    // Thrown even when the control is missing. Fields exchanged before this one keep their new
    // values; nothing is rolled back.
    throw AfxUserException{};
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
        if (!AfxParseFloat(ReadText(control), value))
            FailWith(pDX, nIDC, "Please enter a number.");
    } else {
        WriteText(control, FormatG6(value));
    }
}

void DDX_Text(CDataExchange* pDX, int nIDC, std::int32_t& value) {
    QWidget* control = ControlOf(pDX, nIDC);
    if (pDX->m_bSaveAndValidate) {
        if (!AfxParseInt32(ReadText(control), value))
            FailWith(pDX, nIDC, "Please enter an integer.");
    } else {
        WriteText(control, std::to_string(value));
    }
}

void DDX_Check(CDataExchange* pDX, int nIDC, std::int32_t& value) {
    auto* box = qobject_cast<QCheckBox*>(ControlOf(pDX, nIDC));
    // Without a check box the field keeps its value, whereas a string field without a control is
    // emptied on a read.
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
    // Values other than 1 and 2 show as unchecked, so a 5 comes back as 0 on the next read.
    const Qt::CheckState state = value == 1   ? Qt::Checked
                                 : value == 2 ? Qt::PartiallyChecked
                                              : Qt::Unchecked;
    // Nothing here switches the third state off again, so the user can click back to it later and
    // a read then stores 2.
    if (state == Qt::PartiallyChecked)
        box->setTristate(true);
    if (box->checkState() != state)
        box->setCheckState(state);
}
