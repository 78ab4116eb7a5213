#include "framework/app.h"
#include "framework/dialog.h"
#include "framework/dlgtemplate.h"
#include "framework/testing.h"
#include "framework/window_impl.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>

namespace {

const AfxResources* g_resources = nullptr;
int g_pumpDepth = 0;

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

} // namespace

void AfxSetResources(const AfxResources* resources) {
    g_resources = resources;
}
const AfxResources* AfxGetResources() {
    return g_resources;
}

QString AfxToQString(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
std::string AfxFromQString(const QString& text) {
    return text.toUtf8().toStdString();
}

// --- pump -----------------------------------------------------------------

// Long handlers (an acquisition, a save) run on the GUI thread and keep the
// window alive by calling this between steps. Whatever is waiting is
// delivered here, so any handler can run to its end inside another one; the
// caller must re-read any state it depends on afterwards. While the depth is
// non-zero, dialogs skip their own key handling, as a bare message loop does.
void AfxPumpPendingMessages() {
    ++g_pumpDepth;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    --g_pumpDepth;
}

bool AfxIsPumping() {
    return g_pumpDepth > 0;
}

// --- multi-line edit ---------------------------------------------------------

AfxMultiLineEdit::AfxMultiLineEdit(QWidget* parent) : QPlainTextEdit(parent) {
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_bWriting) {
            m_bEditedByUser = true;
            m_bShowPending = false; // the user edited what is on screen
        }
    });
}

// A long handler may show its progress here hundreds of times a second, and
// laying a text out costs tens of microseconds. Texts that come within one
// screen frame of the last one shown are held and only the newest is laid
// out when the frame is over; what the program reads back is always the
// newest text.
void AfxMultiLineEdit::SetRawText(const std::string& text) {
    m_raw = text;
    m_bEditedByUser = false;
    constexpr int kFrameMs = 16;
    if (m_bShowPending)
        return;
    if (m_sinceShown.isValid() && m_sinceShown.elapsed() < kFrameMs) {
        m_bShowPending = true;
        QTimer::singleShot(kFrameMs, this, [this] {
            if (m_bShowPending)
                ShowRawText();
        });
        return;
    }
    ShowRawText();
}

void AfxMultiLineEdit::ShowRawText() {
    m_bShowPending = false;
    m_sinceShown.start();
    // Line ends are CR LF; a lone CR (a progress text) shows as nothing.
    std::string shown;
    shown.reserve(m_raw.size());
    for (std::size_t i = 0; i < m_raw.size(); ++i) {
        if (m_raw[i] != '\r')
            shown += m_raw[i];
        else if (i + 1 < m_raw.size() && m_raw[i + 1] == '\n')
            continue; // the LF that follows makes the break
    }
    // Through a cursor, with no undo record: half the cost of setPlainText.
    m_bWriting = true;
    const bool undo = isUndoRedoEnabled();
    setUndoRedoEnabled(false);
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    all.insertText(AfxToQString(shown));
    setUndoRedoEnabled(undo);
    m_bWriting = false;
}

void AfxMultiLineEdit::FlushPendingText() {
    if (m_bShowPending)
        ShowRawText();
}

std::string AfxMultiLineEdit::RawText() const {
    if (!m_bEditedByUser)
        return m_raw;
    std::string shown = AfxFromQString(toPlainText());
    std::string raw;
    raw.reserve(shown.size() + 16);
    for (char c : shown) {
        if (c == '\n')
            raw += '\r';
        raw += c;
    }
    return raw;
}

// --- window -----------------------------------------------------------------

AfxWindow::~AfxWindow() {
    delete widget;
}

QWidget* AfxWindow::Control(int id) const {
    auto it = controls.find(id);
    return it == controls.end() ? nullptr : it->second;
}

void AfxWindow::DeliverPaint(QPaintEvent* event) {
    paintEvent = event;
    if (!owner->OnCmdMsg(WM_PAINT, 0))
        widget->DefaultPaint();
    paintEvent = nullptr;
}

AfxDialogWindow::AfxDialogWindow(AfxWindow* window, QWidget* parent)
    : QDialog(parent), m_window(window) {
}

void AfxDialogWindow::DefaultPaint() {
    if (m_window->paintEvent)
        QDialog::paintEvent(m_window->paintEvent);
}

void AfxDialogWindow::paintEvent(QPaintEvent* event) {
    m_window->DeliverPaint(event);
}

void AfxDialogWindow::HandleDialogKey(QKeyEvent* event) {
    event->accept();
    if (AfxIsPumping())
        return;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()))
            button->click();
        else
            m_window->owner->OnCmdMsg(WM_COMMAND, IDOK);
        break;
    case Qt::Key_Escape:
        m_window->owner->OnCmdMsg(WM_COMMAND, IDCANCEL);
        break;
    default:
        event->ignore();
        break;
    }
}

void AfxDialogWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        HandleDialogKey(event);
        break;
    default:
        QDialog::keyPressEvent(event);
        break;
    }
}

// The multi-line status box does not take Enter as a line break: the key goes
// to the dialog, as it does from a single-line edit.
bool AfxDialogWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            HandleDialogKey(key);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

bool AfxDialogWindow::focusNextPrevChild(bool next) {
    if (AfxIsPumping())
        return true; // Tab stays with the focused control during a pump
    return QDialog::focusNextPrevChild(next);
}

// The close box, Alt+F4 and the window manager's close all become IDCANCEL,
// routed like any command; the window goes only when a handler ends it.
void AfxDialogWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    m_window->owner->OnCmdMsg(WM_COMMAND, IDCANCEL);
}

void AfxDialogWindow::reject() {
    m_window->owner->OnCmdMsg(WM_COMMAND, IDCANCEL);
}

// --- CWnd -------------------------------------------------------------------

CWnd::CWnd() = default;
CWnd::~CWnd() = default;

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (!m_pWindow)
        return 0;
    switch (message) {
    case WM_SETICON: {
        auto* icon = reinterpret_cast<HICON>(lParam);
        HICON& slot = wParam == ICON_BIG ? m_pWindow->bigIcon : m_pWindow->smallIcon;
        HICON previous = slot;
        slot = icon;
        if (icon && m_pWindow->widget)
            m_pWindow->widget->setWindowIcon(icon->icon);
        return reinterpret_cast<LRESULT>(previous);
    }
    case WM_ICONERASEBKGND: {
        if (QPainter* p = m_pWindow->painter)
            p->fillRect(m_pWindow->widget->rect(), m_pWindow->widget->palette().window());
        return 1;
    }
    case WM_COMMAND:
        return OnCmdMsg(WM_COMMAND, static_cast<UINT>(wParam & 0xFFFF)) ? 0 : 1;
    case WM_CLOSE:
        return OnCmdMsg(WM_COMMAND, IDCANCEL) ? 0 : 1;
    default:
        return 0;
    }
}

BOOL CWnd::IsIconic() const {
    return m_pWindow &&
           (m_pWindow->forcedIconic || (m_pWindow->widget && m_pWindow->widget->isMinimized()));
}

BOOL CWnd::IsWindowVisible() const {
    return m_pWindow && m_pWindow->widget && m_pWindow->widget->isVisible();
}

void CWnd::GetClientRect(CRect* rect) const {
    *rect = CRect{};
    if (m_pWindow && m_pWindow->widget) {
        rect->right = m_pWindow->widget->width();
        rect->bottom = m_pWindow->widget->height();
    }
}

int GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXICON:
    case SM_CYICON:
        return 32;
    default:
        return 0;
    }
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
    return init && init->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}

// --- CPaintDC ---------------------------------------------------------------

struct AfxPaintContext {
    AfxWindow* window;
    QPainter painter;
};

CPaintDC::CPaintDC(CWnd* pWnd) : m_hDC(new AfxPaintContext{pWnd->GetSafeHwnd(), {}}) {
    AfxWindow* w = m_hDC->window;
    if (w && w->paintEvent && w->widget) {
        m_hDC->painter.begin(w->widget);
        w->painter = &m_hDC->painter;
    }
}

CPaintDC::~CPaintDC() {
    if (m_hDC->window && m_hDC->window->painter == &m_hDC->painter)
        m_hDC->window->painter = nullptr;
    if (m_hDC->painter.isActive())
        m_hDC->painter.end();
    delete m_hDC;
}

BOOL CPaintDC::DrawIcon(int x, int y, HICON hIcon) {
    if (!hIcon || !m_hDC->window)
        return FALSE;
    m_hDC->window->lastIconX = x;
    m_hDC->window->lastIconY = y;
    const int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
    if (m_hDC->painter.isActive())
        m_hDC->painter.drawPixmap(x, y, hIcon->icon.pixmap(cx, cy));
    return TRUE;
}

// --- CDialog ----------------------------------------------------------------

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

bool CDialog::CreateFromTemplate() {
    const AfxResources* res = AfxGetResources();
    const DialogTemplate* t = res && res->findDialog ? res->findDialog(m_nIDTemplate) : nullptr;
    if (!t)
        return false;

    m_pWindow = std::make_unique<AfxWindow>();
    AfxWindow& w = *m_pWindow;
    w.owner = this;
    QWidget* parent =
        m_pParentWnd && m_pParentWnd->GetSafeHwnd() ? m_pParentWnd->GetSafeHwnd()->widget : nullptr;
    w.widget = new AfxDialogWindow(&w, parent);
    AfxDialogWindow* dlg = w.widget;
    dlg->setObjectName(QStringLiteral("dialog_%1").arg(t->id));

    // Caption, system menu and minimise box; no maximise, fixed size.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    if (t->style & WS_CAPTION)
        flags |= Qt::WindowTitleHint;
    if (t->style & WS_SYSMENU)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (t->style & WS_MINIMIZEBOX)
        flags |= Qt::WindowMinimizeButtonHint;
    dlg->setWindowFlags(flags);
    dlg->setWindowTitle(QString::fromUtf8(t->caption));

    const QFont font = TemplateFont(*t);
    dlg->setFont(font);
    w.base = MeasureBaseUnits(font);

    for (std::size_t i = 0; i < t->controlCount; ++i) {
        const ControlTemplate& c = t->controls[i];
        const QString text = QString::fromUtf8(c.text);
        QWidget* widget = nullptr;
        switch (c.kind) {
        case ControlKind::PushButton: {
            auto* b = new QPushButton(text, dlg);
            b->setAutoDefault(false);
            b->setDefault(false);
            const int id = c.id;
            QObject::connect(b, &QPushButton::clicked, dlg,
                             [this, id] { OnCmdMsg(WM_COMMAND, static_cast<UINT>(id)); });
            widget = b;
            break;
        }
        case ControlKind::Label: {
            auto* l = new QLabel(text, dlg);
            l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            widget = l;
            break;
        }
        case ControlKind::Edit:
            if (c.style & ES_MULTILINE) {
                auto* e = new AfxMultiLineEdit(dlg);
                e->setTabChangesFocus(true);
                e->setLineWrapMode(QPlainTextEdit::WidgetWidth);
                e->setVerticalScrollBarPolicy((c.style & WS_VSCROLL) ? Qt::ScrollBarAlwaysOn
                                                                     : Qt::ScrollBarAlwaysOff);
                e->setFrameShape((c.style & WS_BORDER) ? QFrame::StyledPanel : QFrame::NoFrame);
                if (!(c.style & ES_WANTRETURN))
                    e->installEventFilter(dlg);
                widget = e;
            } else {
                auto* e = new QLineEdit(dlg);
                e->setFrame((c.style & WS_BORDER) != 0);
                widget = e;
            }
            break;
        case ControlKind::CheckBox:
            widget = new QCheckBox(text, dlg);
            break;
        case ControlKind::GroupBox:
            widget = new QGroupBox(text, dlg);
            break;
        }
        widget->setObjectName(QString::fromUtf8(c.idName));
        widget->setGeometry(ToQRect(AfxMapDialogRect(c.x, c.y, c.cx, c.cy, w.base)));
        widget->setFocusPolicy((c.style & WS_TABSTOP)          ? Qt::StrongFocus
                               : (c.kind == ControlKind::Edit) ? Qt::ClickFocus
                                                               : Qt::NoFocus);
        if (c.kind == ControlKind::Label || c.kind == ControlKind::GroupBox)
            widget->setFocusPolicy(Qt::NoFocus);
        widget->setVisible((c.style & WS_VISIBLE) != 0);
        if (c.id != IDC_STATIC)
            w.controls[c.id] = widget;
        // A group box is a frame drawn behind its neighbours, not their parent.
        if (c.kind == ControlKind::GroupBox)
            widget->lower();
    }

    const CRect client = AfxMapDialogRect(0, 0, t->cx, t->cy, w.base);
    dlg->setFixedSize(client.Width(), client.Height());
    FitLabels(w); // bounded by the client area too, so after its size is set

    // Centre in the work area of the screen.
    if (QScreen* screen = dlg->screen() ? dlg->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        dlg->move(area.center() - QPoint(client.Width() / 2, client.Height() / 2));
    }

    m_nModalResult = -1;
    if (OnInitDialog()) {
        // The focus goes to the first control that takes it by tab.
        for (std::size_t i = 0; i < t->controlCount; ++i) {
            const ControlTemplate& c = t->controls[i];
            if ((c.style & WS_TABSTOP) && c.id != IDC_STATIC) {
                if (QWidget* first = w.Control(c.id)) {
                    first->setFocus(Qt::TabFocusReason);
                    break;
                }
            }
        }
    }
    // Modality must be set before the first show for Qt to register it.
    if (m_bInModalLoop)
        dlg->setWindowModality(Qt::ApplicationModal);
    if (m_nModalResult == -1 && (t->style & WS_VISIBLE))
        dlg->show();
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

// --- test seams -------------------------------------------------------------

QWidget* AfxTestWidget(CWnd& wnd) {
    return wnd.GetSafeHwnd() ? wnd.GetSafeHwnd()->widget : nullptr;
}

QWidget* AfxTestControl(CWnd& wnd, int id) {
    return wnd.GetSafeHwnd() ? wnd.GetSafeHwnd()->Control(id) : nullptr;
}

void AfxTestShowPendingTexts(CWnd& wnd) {
    if (AfxWindow* w = wnd.GetSafeHwnd())
        for (auto* edit : w->widget->findChildren<AfxMultiLineEdit*>())
            edit->FlushPendingText();
}

void AfxTestSetIconic(CWnd& wnd, bool iconic) {
    if (wnd.GetSafeHwnd())
        wnd.GetSafeHwnd()->forcedIconic = iconic;
}

void AfxTestLastIconDraw(CWnd& wnd, int* x, int* y) {
    AfxWindow* w = wnd.GetSafeHwnd();
    *x = w ? w->lastIconX : -1;
    *y = w ? w->lastIconY : -1;
}

void AfxTestPaint(CWnd& wnd) {
    if (AfxWindow* w = wnd.GetSafeHwnd())
        w->widget->repaint();
}

HICON AfxTestQueryDragIcon(CWnd& wnd) {
    const AFX_MSGMAP_ENTRY* e = wnd.FindMessageEntry(WM_QUERYDRAGICON, 0);
    return e && e->pfnIcon ? (wnd.*(e->pfnIcon))() : nullptr;
}

HICON AfxTestWindowIcon(CWnd& wnd, WPARAM which) {
    AfxWindow* w = wnd.GetSafeHwnd();
    if (!w)
        return nullptr;
    return which == ICON_BIG ? w->bigIcon : w->smallIcon;
}

DialogBaseUnits AfxTestBaseUnits(CWnd& wnd) {
    return wnd.GetSafeHwnd() ? wnd.GetSafeHwnd()->base : DialogBaseUnits{};
}

QIcon AfxTestIconOf(HICON icon) {
    return icon ? icon->icon : QIcon();
}
