// The modal dialog: built from its template, initialised, run.
#include "framework/dialog.h"

#include "framework/ddx.h"
#include "framework/dlgtemplate.h"
#include "framework/group_box.h"
#include "framework/multiline_edit.h"
#include "framework/wnd_p.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <vector>

namespace {

// Where a template's font is missing (it names a font of another platform),
// the nearest Japanese Gothic faces that Debian ships stand in, so the
// texts never show as boxes.
QFont TemplateFont(const DialogTemplate& t) {
    QFont font;
    font.setFamilies({QString::fromUtf8(t.fontName), QStringLiteral("IPAGothic"),
                      QStringLiteral("IPAPGothic"), QStringLiteral("Noto Sans CJK JP"),
                      QStringLiteral("Noto Sans JP")});
    font.setPointSize(t.pointSize);
    return font;
}

DialogBaseUnits MeasureBaseUnits(const QFont& font) {
    const QFontMetrics fm(font);
    const int letters = fm.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {AfxAverageCharWidth(letters), fm.height()};
}

QRect ToQRect(const CRect& r) {
    return QRect(r.left, r.top, r.Width(), r.Height());
}

// Templates are drawn for their own font. Where the stand-in font's glyphs
// are wider, a label grows to the right up to the next control on its line,
// and if its text still does not fit there, its font shrinks until it does,
// so no text is cut off or hidden under a neighbour. Nothing else moves.
// Labels and group boxes have no id, so the controls with one are the
// neighbours that must stay visible.
void FitLabels(AfxWindow& w) {
    const auto children = w.widget->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    for (QLabel* label : children) {
        const QRect at = label->geometry();
        int room = w.widget->width() - at.left();
        for (const auto& [id, control] : w.controls) {
            const QRect other = control->geometry();
            if (other.left() > at.left() && other.top() < at.bottom() && other.bottom() > at.top())
                room = std::min(room, other.left() - at.left() - 1);
        }
        QFont font = label->font();
        int need = QFontMetrics(font).horizontalAdvance(label->text());
        while (need > room && font.pointSizeF() > 6.0) {
            font.setPointSizeF(font.pointSizeF() - 0.5);
            need = QFontMetrics(font).horizontalAdvance(label->text());
        }
        if (font != label->font())
            label->setFont(font);
        label->resize(std::max(at.width(), std::min(need, room)), at.height());
    }
}

const DialogTemplate* FindTemplate(UINT id) {
    const AfxResources* res = AfxGetResources();
    return res && res->findDialog ? res->findDialog(id) : nullptr;
}

QWidget* ParentWidget(CWnd* parent) {
    return parent && parent->GetSafeHwnd() ? parent->GetSafeHwnd()->widget : nullptr;
}

// The top-level window: caption, system menu and minimise box; no maximise.
// The framework object is its one owner, so it takes no Qt parent, which
// would delete it as well; the parent window becomes its transient parent
// instead, a link that either side may outlive.
void CreateDialogWindow(AfxWindow& w, const DialogTemplate& t, QWidget* parent) {
    w.widget = new AfxDialogWindow(&w, nullptr);
    AfxDialogWindow* dlg = w.widget;
    dlg->setObjectName(QStringLiteral("dialog_%1").arg(t.id));
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    if (t.style & WS_CAPTION)
        flags |= Qt::WindowTitleHint;
    if (t.style & WS_SYSMENU)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (t.style & WS_MINIMIZEBOX)
        flags |= Qt::WindowMinimizeButtonHint;
    dlg->setWindowFlags(flags);
    dlg->setWindowTitle(QString::fromUtf8(t.caption));
    const QFont font = TemplateFont(t);
    dlg->setFont(font);
    w.base = MeasureBaseUnits(font);
    if (parent) {
        dlg->winId();
        if (QWindow* above = parent->window()->windowHandle())
            dlg->windowHandle()->setTransientParent(above);
    }
}

QWidget* CreateWidget(AfxWindow& w, const ControlTemplate& c) {
    AfxDialogWindow* dlg = w.widget;
    const QString text = QString::fromUtf8(c.text);
    switch (c.kind) {
    case ControlKind::PushButton: {
        auto* button = new QPushButton(text, dlg);
        button->setAutoDefault(false);
        button->setDefault(false);
        AfxWindow* window = &w;
        const UINT id = static_cast<UINT>(c.id);
        QObject::connect(button, &QPushButton::clicked, dlg, [window, id] { window->Command(id); });
        return button;
    }
    case ControlKind::Label: {
        auto* label = new QLabel(text, dlg);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return label;
    }
    case ControlKind::Edit:
        if (c.style & ES_MULTILINE) {
            auto* edit = new AfxMultiLineEdit(dlg);
            edit->setTabChangesFocus(true);
            // Auto-scroll: long lines run on and the view follows the caret
            // sideways, with no scroll bar for it.
            edit->setLineWrapMode((c.style & ES_AUTOHSCROLL) ? QPlainTextEdit::NoWrap
                                                             : QPlainTextEdit::WidgetWidth);
            edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            edit->setVerticalScrollBarPolicy((c.style & WS_VSCROLL) ? Qt::ScrollBarAlwaysOn
                                                                    : Qt::ScrollBarAlwaysOff);
            edit->setFrameShape((c.style & WS_BORDER) ? QFrame::StyledPanel : QFrame::NoFrame);
            if (!(c.style & ES_WANTRETURN))
                edit->installEventFilter(dlg);
            return edit;
        } else {
            auto* edit = new QLineEdit(dlg);
            edit->setFrame((c.style & WS_BORDER) != 0);
            return edit;
        }
    case ControlKind::CheckBox:
        return new QCheckBox(text, dlg);
    case ControlKind::GroupBox:
        return new AfxGroupBox(text, dlg);
    }
    return nullptr;
}

Qt::FocusPolicy FocusPolicyOf(const ControlTemplate& c) {
    if (c.kind == ControlKind::Label || c.kind == ControlKind::GroupBox)
        return Qt::NoFocus;
    if (c.style & WS_TABSTOP)
        return Qt::StrongFocus;
    return c.kind == ControlKind::Edit ? Qt::ClickFocus : Qt::NoFocus;
}

// A control at its place in dialog units, found by its id's name.
QWidget* CreateControl(AfxWindow& w, const ControlTemplate& c) {
    QWidget* widget = CreateWidget(w, c);
    if (!widget)
        return nullptr;
    widget->setObjectName(QString::fromUtf8(c.idName));
    widget->setGeometry(ToQRect(AfxMapDialogRect(c.x, c.y, c.cx, c.cy, w.base)));
    widget->setFocusPolicy(FocusPolicyOf(c));
    widget->setVisible((c.style & WS_VISIBLE) != 0);
    if (c.id != IDC_STATIC)
        w.controls[c.id] = widget;
    // A group box is a frame drawn behind its neighbours, not their parent.
    if (c.kind == ControlKind::GroupBox)
        widget->lower();
    return widget;
}

// A label's text without its mnemonic marks ("&&" is a plain "&").
QString WithoutMnemonic(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        out += text[i];
    }
    return out;
}

// As the template reads, a label names the edit box that follows it in tab
// order: tied as its buddy and giving it its accessible name, so a screen
// reader says what the box is for. A box no label names takes the name its
// template gives. Check boxes and buttons carry their own texts. Nothing is
// moved or redrawn.
void TieLabels(const DialogTemplate& t, const std::vector<QWidget*>& made) {
    for (std::size_t i = 0; i < t.controlCount; ++i) {
        if (t.controls[i].accessibleName && made[i])
            made[i]->setAccessibleName(QString::fromUtf8(t.controls[i].accessibleName));
    }
    for (std::size_t i = 0; i + 1 < t.controlCount; ++i) {
        if (t.controls[i].kind != ControlKind::Label || t.controls[i + 1].kind != ControlKind::Edit)
            continue;
        auto* label = qobject_cast<QLabel*>(made[i]);
        QWidget* edit = made[i + 1];
        if (!label || !edit)
            continue;
        label->setBuddy(edit);
        edit->setAccessibleName(WithoutMnemonic(label->text()));
    }
}

// A fixed client area, centred in the work area of the screen.
void SizeAndCentre(AfxWindow& w, const DialogTemplate& t) {
    AfxDialogWindow* dlg = w.widget;
    const CRect client = AfxMapDialogRect(0, 0, t.cx, t.cy, w.base);
    dlg->setFixedSize(client.Width(), client.Height());
    FitLabels(w); // bounded by the client area too, so after its size is set
    if (QScreen* screen = dlg->screen() ? dlg->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        dlg->move(area.center() - QPoint(client.Width() / 2, client.Height() / 2));
    }
}

// The focus goes to the first control that takes it by tab.
void FocusFirstTabStop(AfxWindow& w, const DialogTemplate& t) {
    for (std::size_t i = 0; i < t.controlCount; ++i) {
        const ControlTemplate& c = t.controls[i];
        if ((c.style & WS_TABSTOP) && c.id != IDC_STATIC) {
            if (QWidget* first = w.Control(c.id)) {
                first->setFocus(Qt::TabFocusReason);
                return;
            }
        }
    }
}

} // namespace

namespace {
const AFX_MSGMAP_ENTRY kDialogEntries[] = {
    AfxCommand(IDOK, &CDialog::OnOK),
    AfxCommand(IDCANCEL, &CDialog::OnCancel),
    AfxEndOfMap(),
};
} // namespace

const AFX_MSGMAP CDialog::messageMap = {&CCmdTarget::messageMap, kDialogEntries};

const AFX_MSGMAP* CDialog::GetMessageMap() const {
    return &messageMap;
}

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {
}

CDialog::~CDialog() = default;

void CDialog::DoDataExchange(CDataExchange*) {
}

BOOL CDialog::OnInitDialog() {
    // A template whose fields cannot be shown ends the dialog at once.
    if (!UpdateData(FALSE)) {
        EndDialog(-1);
        return FALSE;
    }
    return TRUE;
}

void CDialog::OnOK() {
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::EndDialog(int nResult) {
    m_nModalResult = nResult;
    if (m_pWindow)
        m_pWindow->ended = true;
    if (m_pWindow && m_pWindow->widget) {
        if (m_bInModalLoop)
            m_pWindow->widget->done(nResult);
        else
            m_pWindow->widget->hide();
    }
}

void CDialog::OnPaint() {
    if (m_pWindow && m_pWindow->widget)
        m_pWindow->widget->DefaultPaint();
}

// A field that cannot be read ends the exchange by AfxUserException.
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

bool CDialog::CreateFromTemplate() {
    const DialogTemplate* t = FindTemplate(m_nIDTemplate);
    if (!t)
        return false;
    m_pWindow = std::make_unique<AfxWindow>();
    AfxWindow& w = *m_pWindow;
    w.owner = this;
    CreateDialogWindow(w, *t, ParentWidget(m_pParentWnd));
    std::vector<QWidget*> made(t->controlCount);
    for (std::size_t i = 0; i < t->controlCount; ++i)
        made[i] = CreateControl(w, t->controls[i]);
    TieLabels(*t, made);
    SizeAndCentre(w, *t);

    m_nModalResult = -1;
    if (OnInitDialog())
        FocusFirstTabStop(w, *t);
    // Modality must be set before the first show for Qt to register it.
    if (m_bInModalLoop)
        w.widget->setWindowModality(Qt::ApplicationModal);
    if (m_nModalResult == -1 && (t->style & WS_VISIBLE))
        w.widget->show();
    return true;
}

INT_PTR CDialog::DoModal() {
    m_bInModalLoop = true;
    if (!CreateFromTemplate() || m_nModalResult != -1) { // or ended during its initialisation
        m_bInModalLoop = false;
        return m_nModalResult;
    }
    const int result = m_pWindow->widget->exec();
    m_bInModalLoop = false;
    m_pWindow->widget->hide();
    return m_nModalResult != -1 ? m_nModalResult : result;
}
