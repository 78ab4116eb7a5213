// The main dialog's window as built from its template, the routing of clicks
// and keys, and the icon, shown normally and minimised.
#include "framework/app.h"
#include "framework/dlgtemplate.h"
#include "framework/dlgunits.h"
#include "support/dialog_fixture.h"
#include "support/msgmap_probe.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <climits>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr const char* kCaption = "大量サンプルの一括取得";
// Compared with the dialog's m_strStatus, so the line ends are CR LF; a Qt text widget would give
// back plain line feeds.
constexpr const char* kDone = "データ収集が完了しました\r\nデータ取得が完了しました\r\n";
constexpr const char* kNothingToSave = "保存するデータが存在しません。\r\n";

// The controls Tab visits, in order.
const int kTabOrder[] = {IDOK,     IDC_DEVICE_NAME,    IDC_CH0,          IDC_CH1,   IDC_CH2,
                         IDC_CH3,  IDC_SAMPLING_CLOCK, IDC_SAMPLE_COUNT, IDC_START, IDC_SAVE,
                         IDC_STOP, IDC_STATUS,         IDC_THINNING};

// The main dialog's template, as the program hands it to the framework.
const DialogTemplate& MainTemplate() {
    // Dereferenced at once, so the resources must contain this dialog.
    return *VellobrinResources().findDialog(IDD_MAIN_DIALOG);
}
std::vector<ControlTemplate> TemplateControls() {
    const DialogTemplate& t = MainTemplate();
    return {t.controls, t.controls + t.controlCount};
}

QRect Mapped(const ControlTemplate& c, DialogBaseUnits base) {
    // Expected places come from the same mapping the window should follow; DialogUnitsTest checks
    // that mapping itself against literal numbers.
    const CRect r = AfxMapDialogRect(c.x, c.y, c.cx, c.cy, base);
    // Built from width and height because QRect's right() and bottom() lie one less than the CRect
    // edges.
    return QRect(r.left, r.top, r.Width(), r.Height());
}

std::string Str(const QString& s) {
    return s.toStdString();
}

// The base dialog's own routing table.
struct DialogTable : CDialog {
    static const AFX_MSGMAP* Own() { return &CDialog::messageMap; }
};

// The entry of one table alone, without its bases.
const AFX_MSGMAP_ENTRY* FindIn(const AFX_MSGMAP* map, UINT message, UINT id) {
    // The table ends at an entry whose message is 0. pBaseMap is not followed here, whereas
    // FindMessageEntry also finds what a base table holds.
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->nMessage != 0; ++e)
        if (e->nMessage == message && e->nID == id)
            return e;
    return nullptr;
}

// Public, so that the checks in a table's rows can use it.
class MainWindowTest : public DialogTest {
public:
    // Asked for at each use instead of being stored, since DoModal makes a window of its own and
    // an old pointer would then name the wrong one.
    QWidget* Window() { return AfxTestWidget(*dlg); }

    // A completed run, so the device is open and samples are held.
    void CompleteARun() {
        SmallRun();
        dlg->OnBnClickedStart();
        // A failure here leaves only this helper; the calling test carries on and reports its own
        // failures as well.
        ASSERT_EQ(dlg->m_strStatus, kDone);
        // Counts made afterwards cover only what the test does next. A later Count("AioExit") of 1
        // therefore excludes everything the run did.
        sim::ClearCalls();
    }

    void Focus(int id) {
        Control(id)->setFocus(Qt::OtherFocusReason);
        // Confirms that the control really took the focus; otherwise a key test could pass or fail
        // for the wrong reason.
        ASSERT_EQ(Window()->focusWidget(), Control(id));
    }

    void Press(int id, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        Focus(id);
        QTest::keyClick(Control(id), key, modifiers);
    }

    // Queues action so that the run's next pump delivers it, after the nth
    // status read.
    void DuringRun(int nthStatusRead, std::function<void()> action) {
        // The action is queued instead of being run inside the driver call, so it arrives as real
        // input would, from the event loop while OnBnClickedStart is still on the stack. Callers
        // keep a flag to prove that it arrived.
        sim::OnCall("AioGetAiStatus", nthStatusRead,
                    [action] { QMetaObject::invokeMethod(qApp, action, Qt::QueuedConnection); });
    }

    // The label of a template entry, found by its text.
    QLabel* LabelOf(const ControlTemplate& c) {
        QLabel* found = nullptr;
        // Goes through all labels even after a match, so that a text used twice is reported. Null
        // means that no label has the text.
        for (QLabel* l : Window()->findChildren<QLabel*>())
            if (Str(l->text()) == c.text) {
                EXPECT_EQ(found, nullptr) << "two labels say " << c.text;
                found = l;
            }
        return found;
    }
    QWidget* WidgetOf(const ControlTemplate& c) {
        // Labels and the group box share the name IDC_STATIC and have no usable id, so labels are
        // found by text and the group box by its type, which works as long as there is only one.
        if (c.kind == ControlKind::Label)
            return LabelOf(c);
        if (c.kind == ControlKind::GroupBox)
            return Window()->findChild<QGroupBox*>();
        return Control(c.id);
    }
};

// --- dialog units ------------------------------------------------------------

TEST(DialogUnitsTest, MapsPositionAndSizeEachOnItsOwnRoundingHalvesAway) {
    // Horizontal values map as x * base.x / 4 and vertical ones as y * base.y / 8. In the first
    // row 222 * 6 / 4 = 333 and 108 * 12 / 8 = 162; the size gives 108 by 27, so the far corner is
    // 441, 189. The corner is the rounded position plus the rounded size: a unit square at 1, 1 on
    // base 6 x 12 ends at 2 + 2 = 4, while mapping its corner 2 directly would give 3.
    struct {
        DialogBaseUnits base;
        int x, y, cx, cy;
        CRect want;
    } cases[] = {
        {{6, 12}, 222, 108, 72, 18, {333, 162, 441, 189}},
        {{6, 12}, 23, 36, 30, 8, {35, 54, 80, 66}},  // 34.5 -> 35
        {{6, 12}, 1, 1, 1, 1, {2, 2, 4, 4}},         // not the corners' 2..3
        {{6, 12}, 0, 0, 307, 243, {0, 0, 461, 365}}, // 460.5, 364.5
        {{6, 12}, -1, -1, 0, 0, {-2, -2, -2, -2}},   // -1.5 -> -2
        {{7, 13}, 1, 1, 1, 1, {2, 2, 4, 4}},         // 1.75, 1.625
        {{7, 13}, 2, 4, 2, 4, {4, 7, 8, 14}},        // 3.5, 6.5
        {{7, 13}, 23, 36, 30, 8, {40, 59, 93, 72}},  // 40.25, 58.5, 52.5
        {{7, 13}, 1, 3, 3, 1, {2, 5, 7, 7}},         // 4.875, 5.25
        {{7, 13}, 0, 0, 307, 243, {0, 0, 537, 395}}, // 537.25, 394.875
        {{7, 13}, -2, -4, 0, 0, {-4, -7, -4, -7}},   // -3.5, -6.5
    };
    for (const auto& c : cases) {
        const CRect r = AfxMapDialogRect(c.x, c.y, c.cx, c.cy, c.base);
        SCOPED_TRACE(testing::Message() << "base " << c.base.x << "x" << c.base.y << " rect " << c.x
                                        << "," << c.y << "," << c.cx << "," << c.cy);
        EXPECT_EQ(r.left, c.want.left);
        EXPECT_EQ(r.top, c.want.top);
        EXPECT_EQ(r.right, c.want.right);
        EXPECT_EQ(r.bottom, c.want.bottom);
    }
}

TEST(DialogUnitsTest, MulDivRoundsHalfAwayFromZeroWithoutOverflow) {
    // Each row is a * b / c. For 3 * 1 / 2 the exact 1.5 becomes 2, and -1.5 becomes -2 whichever
    // operand carries the sign. A divisor of 0 gives -1. INT_MAX * 2 / 4 is 1073741823.5 and must
    // give 1073741824, which needs a product wider than 32 bits.
    struct {
        int a, b, c, want;
    } cases[] = {
        {3, 1, 2, 2},
        {-3, 1, 2, -2},
        {3, -1, 2, -2},
        {3, 1, -2, -2},
        {-3, 1, -2, 2},
        {-3, -1, -2, -2},
        {5, 1, 4, 1},
        {6, 1, 4, 2},
        {7, 1, 4, 2},
        {-6, 1, 4, -2},
        {1, 1, 3, 0},
        {2, 1, 3, 1},
        {0, 5, 3, 0},
        {1, 1, 0, -1},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
        {INT_MAX, 2, 4, 1073741824},
        {INT_MIN, 1, 1, INT_MIN},
        {INT_MIN, -1, 2, 1073741824},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AfxMulDiv(c.a, c.b, c.c), c.want) << c.a << " * " << c.b << " / " << c.c;
}

// --- the window built from it ------------------------------------------------

TEST_F(MainWindowTest, EveryControlWithAnIdIsFoundByItsNameAsItsKindOfWidget) {
    // A null text marks the edit boxes, whose contents are not checked here.
    struct {
        int id;
        const char* name;
        const char* qtClass;
        const char* text; // of buttons and check boxes
    } cases[] = {
        {IDOK, "IDOK", "QPushButton", "終了"},
        {IDC_DEVICE_NAME, "IDC_DEVICE_NAME", "QLineEdit", nullptr},
        {IDC_CH0, "IDC_CH0", "QCheckBox", "CH0"},
        {IDC_CH1, "IDC_CH1", "QCheckBox", "CH1"},
        {IDC_CH2, "IDC_CH2", "QCheckBox", "CH2"},
        {IDC_CH3, "IDC_CH3", "QCheckBox", "CH3"},
        {IDC_SAMPLING_CLOCK, "IDC_SAMPLING_CLOCK", "QLineEdit", nullptr},
        {IDC_SAMPLE_COUNT, "IDC_SAMPLE_COUNT", "QLineEdit", nullptr},
        {IDC_START, "IDC_START", "QPushButton", "収集開始"},
        {IDC_SAVE, "IDC_SAVE", "QPushButton", "データ保存"},
        {IDC_STOP, "IDC_STOP", "QPushButton", "収集停止"},
        {IDC_STATUS, "IDC_STATUS", "QPlainTextEdit", nullptr},
        {IDC_THINNING, "IDC_THINNING", "QLineEdit", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Searches for all matches instead of the first, so a name given to two widgets fails too.
        const QList<QWidget*> found = Window()->findChildren<QWidget*>(QString::fromUtf8(c.name));
        ASSERT_EQ(found.size(), 1);
        // The lookup by name and the lookup by id must meet in the same widget.
        EXPECT_EQ(found[0], Control(c.id));
        // Compares the exact class name: a subclass with its own meta-object would fail where a
        // qobject_cast would succeed.
        EXPECT_STREQ(found[0]->metaObject()->className(), c.qtClass);
        // The channel boxes too are direct children of the window and not of the group box, so
        // each position counts from the window's corner.
        EXPECT_EQ(found[0]->parentWidget(), Window());
        EXPECT_TRUE(found[0]->isVisible());
        if (c.text) {
            auto* button = qobject_cast<QAbstractButton*>(found[0]);
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(Str(button->text()), c.text);
        }
    }
    // Labels and the group box carry the template's texts and no id.
    for (const ControlTemplate& c : TemplateControls()) {
        if (c.kind != ControlKind::Label && c.kind != ControlKind::GroupBox)
            continue;
        SCOPED_TRACE(c.text);
        QWidget* w = WidgetOf(c);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(Str(w->objectName()), "IDC_STATIC");
        EXPECT_TRUE(w->isVisible());
        // Keeps these out of the Tab order, which has to match kTabOrder exactly.
        EXPECT_EQ(w->focusPolicy(), Qt::NoFocus);
        if (auto* group = qobject_cast<QGroupBox*>(w)) {
            EXPECT_EQ(Str(group->title()), c.text);
        }
    }
    // WidgetOf depends on this count, as it takes the first group box it finds.
    EXPECT_EQ(Window()->findChildren<QGroupBox*>().size(), 1);
    EXPECT_EQ(Window()->findChildren<QLabel*>().size(), 8);
}

TEST_F(MainWindowTest, TabAndShiftTabFollowTheTemplateOrderAndWrapAround) {
    const std::size_t n = std::size(kTabOrder);
    // A known starting point: the first Tab must then lead to kTabOrder[1].
    Focus(IDOK);
    // Runs one step past the last control. With 13 entries, i = 13 gives index 0, so the wrap back
    // to the exit button is checked as well.
    for (std::size_t i = 1; i <= n; ++i) {
        // Sent to whatever has the focus at that moment, so each control must pass Tab on. The
        // status box in particular may not take it as text.
        QTest::keyClick(Window()->focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(Window()->focusWidget(), Control(kTabOrder[i % n])) << "tab " << i;
    }
    // Starts on the exit button, where the loop above ended. The decrement happens in the
    // condition, so the body sees 12 down to 0: the first step wraps backwards to the thinning box
    // and the last returns to the exit button.
    for (std::size_t i = n; i-- > 0;) {
        QTest::keyClick(Window()->focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        EXPECT_EQ(Window()->focusWidget(), Control(kTabOrder[i])) << "shift-tab to " << i;
    }
}

TEST_F(MainWindowTest, ControlsSitWhereTheTemplatePutsThemInTheDialogsBaseUnits) {
    // Taken from the running dialog instead of being fixed, because the base units depend on the
    // font. A base of 0 would shrink every expected rectangle to nothing, hence the two checks.
    const DialogBaseUnits base = AfxTestBaseUnits(*dlg);
    ASSERT_GT(base.x, 0);
    ASSERT_GT(base.y, 0);
    for (const ControlTemplate& c : TemplateControls()) {
        SCOPED_TRACE(c.kind == ControlKind::Label ? c.text : c.idName);
        QWidget* w = WidgetOf(c);
        ASSERT_NE(w, nullptr);
        const QRect want = Mapped(c, base);
        // Labels are let off the exact width: they may grow to the right to fit their text, but
        // never shrink, move or change height. All other controls must match their rectangle
        // exactly.
        if (c.kind != ControlKind::Label) {
            EXPECT_EQ(w->geometry(), want);
            continue;
        }
        EXPECT_EQ(w->pos(), want.topLeft());
        EXPECT_EQ(w->height(), want.height());
        EXPECT_GE(w->width(), want.width());
    }
    const CRect client = AfxMapDialogRect(0, 0, MainTemplate().cx, MainTemplate().cy, base);
    const QSize size(client.Width(), client.Height());
    EXPECT_EQ(Window()->size(), size);
    // Equal minimum and maximum sizes are what makes the window impossible to resize.
    EXPECT_EQ(Window()->minimumSize(), size);
    EXPECT_EQ(Window()->maximumSize(), size);
}

TEST_F(MainWindowTest, NoLabelIsCutOffOrCoversAnotherControl) {
    std::vector<QWidget*> others;
    for (const ControlTemplate& c : TemplateControls())
        if (c.kind != ControlKind::GroupBox)
            others.push_back(WidgetOf(c));
    for (const ControlTemplate& c : TemplateControls()) {
        if (c.kind != ControlKind::Label)
            continue;
        SCOPED_TRACE(c.text);
        QLabel* label = LabelOf(c);
        ASSERT_NE(label, nullptr);
        const QFontMetrics fm(label->font());
        // Measured with the label's own font, since the text's width depends on the font in use
        // and not on the template.
        EXPECT_LE(fm.horizontalAdvance(label->text()), label->contentsRect().width());
        EXPECT_LE(fm.height(), label->contentsRect().height());
        // A label wider than its template rectangle must still end inside the window. Both sides
        // are inclusive QRect edges, so equality is allowed.
        EXPECT_LE(label->geometry().right(), Window()->rect().right());
        for (QWidget* other : others) {
            if (other == label)
                continue;
            auto* otherLabel = qobject_cast<QLabel*>(other);
            // Label against label is checked in both directions, as others holds the labels too;
            // the message then names the other one by its text, because its object name is shared.
            EXPECT_FALSE(label->geometry().intersects(other->geometry()))
                << "overlaps " << Str(otherLabel ? otherLabel->text() : other->objectName());
        }
    }
}

TEST_F(MainWindowTest, TheGroupBoxCaptionSitsOnItsFrame) {
    QWidget* group = Window()->findChild<QGroupBox*>();
    ASSERT_NE(group, nullptr);
    const QImage shot = group->grab().toImage();
    // Reference for every test of whether something is drawn at a pixel, so it is taken from the
    // group box's own palette.
    const QRgb background = group->palette().color(QPalette::Window).rgb();
    // The frame's top line: the first row its left edge draws.
    int line = -1;
    // Looks down column 0, which the caption does not reach, so the first differing pixel belongs
    // to the frame.
    for (int y = 0; y < shot.height() && line < 0; ++y)
        if (shot.pixel(0, y) != background)
            line = y;
    // -1 would mean that no frame was found, and 0 would leave no rows above the line for the
    // caption to rise into.
    ASSERT_GT(line, 0);
    // Looks for one dark pixel in the rows from fromY up to but not including toY. An empty range
    // gives false, so a caption too short to pass the line fails the second check.
    const auto inkIn = [&](int fromY, int toY) {
        for (int y = fromY; y < toY; ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (qGray(shot.pixel(x, y)) < 100)
                    return true;
        return false;
    };
    const int captionHeight = QFontMetrics(group->font()).height();
    EXPECT_TRUE(inkIn(0, line)) << "the caption rises above the line";
    // Starts two rows down, so the frame's own line is not taken for the caption.
    EXPECT_TRUE(inkIn(line + 2, captionHeight)) << "and reaches below it";
    int gaps = 0;
    for (int x = 0; x < shot.width(); ++x)
        gaps += shot.pixel(x, line) == background;
    EXPECT_GT(gaps, 0) << "the line breaks behind the caption";
    // Three pixels from the right edge the line must have resumed, so a frame that simply stops at
    // the caption fails.
    EXPECT_NE(shot.pixel(shot.width() - 3, line), background) << "and runs on after it";
}

// --- what a screen reader is told ---------------------------------------------

// An edit box and the label before it in the template.
struct LabelledEdit {
    const char* name;
    // Finds the edit box, while the label is found by its text; the test then checks that the two
    // are tied together.
    int id;
    const char* label;
};

std::string LabelledEditName(const testing::TestParamInfo<LabelledEdit>& info) {
    // Used for the test's name, so it has to be unique in the table and made of letters, digits
    // and underscores.
    return info.param.name;
}
void PrintTo(const LabelledEdit& edit, std::ostream* os) {
    *os << edit.name;
}

class LabelledEditTest : public MainWindowTest,
                         public ::testing::WithParamInterface<LabelledEdit> {};

TEST_P(LabelledEditTest, IsNamedByItsLabel) {
    const LabelledEdit& c = GetParam();
    QWidget* edit = Control(c.id);
    ASSERT_NE(edit, nullptr);
    // The interface stays owned by Qt's accessibility cache and must not be deleted here.
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(edit);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->role(), QAccessible::EditableText);
    // This name alone could have been set on the box directly, so the label and the relation are
    // checked separately below.
    EXPECT_EQ(Str(box->text(QAccessible::Name)), c.label);

    QLabel* label = nullptr;
    for (QLabel* l : Window()->findChildren<QLabel*>())
        if (Str(l->text()) == c.label)
            label = l;
    ASSERT_NE(label, nullptr) << "the label still shows its text: " << c.label;
    // The buddy link is what Qt derives the relation from, so both ends are checked: the widget
    // here and the accessible tree below.
    EXPECT_EQ(label->buddy(), edit);
    bool labelled = false;
    // An object can have several relations of this kind; it is enough that one of them leads to
    // this label.
    for (const auto& [other, relation] : box->relations(QAccessible::Label))
        labelled = labelled || other->object() == label;
    EXPECT_TRUE(labelled) << "the label is the box's label relation";
}

INSTANTIATE_TEST_SUITE_P(
    , LabelledEditTest,
    ::testing::Values(LabelledEdit{"DeviceName", IDC_DEVICE_NAME, "デバイス名"},
                      LabelledEdit{"SamplingClock", IDC_SAMPLING_CLOCK, "サンプリング速度"},
                      LabelledEdit{"SampleCount", IDC_SAMPLE_COUNT, "サンプル点数"},
                      LabelledEdit{"Thinning", IDC_THINNING, "保存データの間引き"}),
    LabelledEditName);

// The status box has no label in the window: its name comes from the template.
TEST_F(MainWindowTest, TheStatusBoxHasANameOfItsOwn) {
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(Control(IDC_STATUS));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->role(), QAccessible::EditableText);
    EXPECT_EQ(Str(box->text(QAccessible::Name)), "ステータス");
}

TEST_F(MainWindowTest, TheGroupBoxIsAGroupNamedByItsCaption) {
    QAccessibleInterface* group =
        QAccessible::queryAccessibleInterface(Window()->findChild<QGroupBox*>());
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->role(), QAccessible::Grouping);
    EXPECT_EQ(Str(group->text(QAccessible::Name)), "収集設定");
}

TEST_F(MainWindowTest, TheStatusBoxScrollsALongLineSidewaysInsteadOfWrappingIt) {
    auto* status = qobject_cast<QPlainTextEdit*>(Control(IDC_STATUS));
    ASSERT_NE(status, nullptr);
    // 300 digits are meant to be wider than the box. The short second line keeps the long one from
    // being the whole document.
    dlg->SetStatus(std::string(300, '8') + "\r\n短い行\r\n");
    // The text goes from the dialog's member to its control and is flushed, so the geometry below
    // is read from the new text.
    dlg->UpdateData(FALSE);
    AfxTestShowPendingTexts(*dlg);
    QTextCursor start(status->document()->firstBlock());
    QTextCursor end = start;
    end.movePosition(QTextCursor::EndOfBlock);
    // The caret's rectangle has the same top at both ends of the block only if the block was not
    // wrapped.
    EXPECT_EQ(status->cursorRect(start).top(), status->cursorRect(end).top()) << "one line";
    // With the bar hidden, the caret is the user's way along the line, so the next steps move it
    // and watch the view follow.
    EXPECT_FALSE(status->horizontalScrollBar()->isVisible());

    status->setTextCursor(end);
    status->ensureCursorVisible();
    EXPECT_GT(status->horizontalScrollBar()->value(), 0) << "the view follows the caret";
    EXPECT_TRUE(status->viewport()->rect().contains(status->cursorRect()));
    status->setTextCursor(start);
    status->ensureCursorVisible();
    // Going back to the start must undo the scrolling completely, not only bring the caret into
    // view.
    EXPECT_EQ(status->horizontalScrollBar()->value(), 0);
}

TEST_F(MainWindowTest, WindowHasItsCaptionAMinimiseBoxAndNoDefaultButton) {
    EXPECT_EQ(Str(Window()->windowTitle()), kCaption);
    const Qt::WindowFlags flags = Window()->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    const QList<QPushButton*> buttons = Window()->findChildren<QPushButton*>();
    EXPECT_EQ(buttons.size(), 4);
    for (QPushButton* b : buttons) {
        // Both have to be off: in a QDialog an auto-default button becomes the default one when it
        // takes the focus, and Enter would then press a button that the routing does not expect.
        EXPECT_FALSE(b->isDefault()) << Str(b->objectName());
        EXPECT_FALSE(b->autoDefault()) << Str(b->objectName());
    }
    auto* status = qobject_cast<QPlainTextEdit*>(Control(IDC_STATUS));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

// --- routing -----------------------------------------------------------------

TEST_F(MainWindowTest, RoutingTableSendsEachCommandAndMessageToItsHandler) {
    const AFX_MSGMAP* own = static_cast<const CCmdTarget&>(*dlg).GetMessageMap();
    ASSERT_NE(own, nullptr);
    // The dialog's table must continue directly in the base dialog's, or commands it does not
    // handle, such as IDCANCEL, would find no handler.
    EXPECT_EQ(own->pBaseMap, DialogTable::Own());
    struct {
        UINT message, id;
        AFX_PMSG pfn;
        // An icon handler has a different signature and so its own field. Each row fills one of
        // the two and expects the other to be null.
        AFX_PMSG_ICON pfnIcon;
        const AFX_MSGMAP* table; // where the entry lives
    } cases[] = {
        {WM_COMMAND, IDOK, static_cast<AFX_PMSG>(&CVellobrinDlg::OnBnClickedExit), nullptr, own},
        {WM_COMMAND, IDC_START, static_cast<AFX_PMSG>(&CVellobrinDlg::OnBnClickedStart), nullptr,
         own},
        {WM_COMMAND, IDC_STOP, static_cast<AFX_PMSG>(&CVellobrinDlg::OnBnClickedStop), nullptr,
         own},
        {WM_COMMAND, IDC_SAVE, static_cast<AFX_PMSG>(&CVellobrinDlg::OnBnClickedSave), nullptr,
         own},
        {WM_PAINT, 0, static_cast<AFX_PMSG>(&CVellobrinDlg::OnPaint), nullptr, own},
        {WM_QUERYDRAGICON, 0, nullptr, static_cast<AFX_PMSG_ICON>(&CVellobrinDlg::OnQueryDragIcon),
         own},
        {WM_COMMAND, IDCANCEL, static_cast<AFX_PMSG>(&CDialog::OnCancel), nullptr,
         DialogTable::Own()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "message " << c.message << " id " << c.id);
        const AFX_MSGMAP_ENTRY* e = dlg->FindMessageEntry(c.message, c.id);
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(e->pfn == c.pfn);
        EXPECT_TRUE(e->pfnIcon == c.pfnIcon);
        // The right function is not enough: the entry must also lie in the expected table, which
        // tells an entry of the dialog's own from an inherited one.
        EXPECT_TRUE(InTable(c.table, e));
    }
    // The exit command stands in front of the base dialog's own OK.
    const AFX_MSGMAP_ENTRY* baseOk = FindIn(DialogTable::Own(), WM_COMMAND, IDOK);
    ASSERT_NE(baseOk, nullptr);
    EXPECT_TRUE(baseOk->pfn == static_cast<AFX_PMSG>(&CDialog::OnOK));
    EXPECT_NE(dlg->FindMessageEntry(WM_COMMAND, IDOK), baseOk);
    // Ids with no command handler must give null, so that a change in one of these controls starts
    // nothing.
    for (UINT id :
         {UINT{IDC_DEVICE_NAME}, UINT{IDC_CH0}, UINT{IDC_STATUS}, UINT{IDC_THINNING}, ID_HELP})
        EXPECT_EQ(dlg->FindMessageEntry(WM_COMMAND, id), nullptr) << id;
    // Closing the window has no entry of its own either.
    EXPECT_EQ(dlg->FindMessageEntry(WM_CLOSE, 0), nullptr);
}

// A command button's row: what the board is set to do, and what the handler
// must have done.
struct ButtonCase {
    const char* name;
    int id;
    // Rows driven by the mouse put Qt::Key_unknown here; it is not read for them.
    Qt::Key key; // for the rows of keys
    // Plain function pointers, so the lambdas in a table cannot capture anything: arrange works on
    // the simulator's global state and check gets the fixture passed in.
    void (*arrange)();
    void (*check)(MainWindowTest&);
};

std::string ButtonCaseName(const testing::TestParamInfo<ButtonCase>& info) {
    return info.param.name;
}

// Lets the first AioInit fail with a recognisable code. The handler is then proved by the code in
// the status text, and no run has to be completed.
constexpr int32_t kClickCode = 321;
const ButtonCase kClicks[] = {
    {"Start", IDC_START, Qt::Key_unknown, [] { sim::FailNth("AioInit", 1, kClickCode); },
     [](MainWindowTest& t) {
         EXPECT_EQ(t.dlg->m_strStatus, ErrorLines(kClickCode, "AioInit"));
         EXPECT_EQ(t.Count("AioInit"), 1);
     }},
    {"Stop", IDC_STOP, Qt::Key_unknown, [] {},
     [](MainWindowTest& t) {
         EXPECT_EQ(t.Count("AioStopAi"), 1);
         // Stop must act without opening the device first.
         EXPECT_EQ(t.Count("AioInit"), 0);
     }},
    {"Save", IDC_SAVE, Qt::Key_unknown, [] {},
     [](MainWindowTest& t) {
         EXPECT_EQ(t.dlg->m_strStatus, kNothingToSave);
         // With no samples held the handler has to give up before it asks for a file name.
         EXPECT_TRUE(t.chooserCalls.empty());
     }},
    {"Exit", IDOK, Qt::Key_unknown, [] {},
     [](MainWindowTest& t) { EXPECT_FALSE(t.Window()->isVisible()); }},
};

class MouseClickTest : public MainWindowTest, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(MouseClickTest, ReachesTheButtonsHandler) {
    const ButtonCase& c = GetParam();
    c.arrange();
    // Shown before the click, so that the later visibility checks tell something: the exit row
    // must hide the window and the others must leave it open.
    Window()->show();
    // Goes through Qt's mouse events instead of calling the handler, so the button, the routing
    // table and the handler are all covered.
    QTest::mouseClick(Button(c.id), Qt::LeftButton);
    c.check(*this);
    if (c.id != IDOK) {
        EXPECT_TRUE(Window()->isVisible());
    }
}

// Without this GoogleTest would print the struct's raw bytes, function pointers included.
void PrintTo(const ButtonCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(EachButton, MouseClickTest, ::testing::ValuesIn(kClicks), ButtonCaseName);

// A key pressed on a control.
struct KeyCase {
    int id;
    Qt::Key key;
    // Defaulted, so only the rows that need Shift have to spell it out.
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

std::string KeyCaseName(const testing::TestParamInfo<KeyCase>& info) {
    const KeyCase& c = info.param;
    // The number stays as the name if no template entry has the id; otherwise the entry's idName
    // replaces it.
    std::string name = std::to_string(c.id);
    for (const ControlTemplate& t : TemplateControls())
        if (t.id == c.id)
            name = t.idName;
    // Part of the name, so that the same key with and without Shift gives two names. IDC_CH1 with
    // Shift and Tab becomes "IDC_CH1_Shift_Tab".
    name += c.modifiers & Qt::ShiftModifier ? "_Shift" : "";
    switch (c.key) {
    case Qt::Key_Return:
        return name + "_Return";
    case Qt::Key_Enter:
        return name + "_Enter";
    case Qt::Key_Space:
        return name + "_Space";
    case Qt::Key_Escape:
        return name + "_Escape";
    case Qt::Key_Tab:
        return name + "_Tab";
    default:
        // Other keys are written as their number, which keeps the name valid and unique.
        return name + "_" + std::to_string(c.key);
    }
}

// --- keys outside a run ------------------------------------------------------

TEST_F(MainWindowTest, TheFocusStartsOnTheExitButton) {
    EXPECT_EQ(Window()->focusWidget(), Control(IDOK));
    // Checked again after pending events, because work queued while the window was built could
    // still move the focus.
    QCoreApplication::processEvents();
    EXPECT_EQ(Window()->focusWidget(), Control(IDOK));
}

class ExitKeyTest : public MainWindowTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ExitKeyTest, RunsTheExitCommand) {
    const KeyCase& c = GetParam();
    CompleteARun();
    // Taken before the key, because AioExit must receive the id that was open during the run.
    const int16_t id = dlg->m_sId;
    // Flushes the run's last text first, so the comparison at the end can differ only through the
    // key itself.
    AfxTestShowPendingTexts(*dlg);
    const QString shown = qobject_cast<QPlainTextEdit*>(Control(IDC_STATUS))->toPlainText();
    Press(c.id, c.key);
    EXPECT_FALSE(Window()->isVisible());
    // Fatal, since the next line reads the first of these calls.
    ASSERT_EQ(Count("AioExit"), 1);
    EXPECT_EQ(CallsOf("AioExit")[0].args, std::to_string(id));
    // The exit command also frees the samples, which Escape does not do.
    EXPECT_EQ(dlg->m_pData, nullptr);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(qobject_cast<QPlainTextEdit*>(Control(IDC_STATUS))->toPlainText(), shown)
        << "Enter is no line break in the status box";
}

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << KeyCaseName(testing::TestParamInfo<KeyCase>(c, 0));
}

// Enter or Space on the exit button, and Enter in any control that is no
// button.
INSTANTIATE_TEST_SUITE_P(
    , ExitKeyTest,
    ::testing::Values(KeyCase{IDOK, Qt::Key_Return}, KeyCase{IDOK, Qt::Key_Enter},
                      KeyCase{IDOK, Qt::Key_Space}, KeyCase{IDC_DEVICE_NAME, Qt::Key_Return},
                      KeyCase{IDC_SAMPLE_COUNT, Qt::Key_Enter}, KeyCase{IDC_CH2, Qt::Key_Return},
                      KeyCase{IDC_STATUS, Qt::Key_Return}, KeyCase{IDC_STATUS, Qt::Key_Enter}),
    KeyCaseName);

TEST_F(MainWindowTest, EnterWithAnUnreadableNumberKeepsTheDialogOpenAtThatField) {
    Window()->show();
    // The unreadable text and the key go to different fields, so the focus has to jump back to the
    // one at fault.
    Type(IDC_THINNING, "many");
    Press(IDC_DEVICE_NAME, Qt::Key_Return);
    // Exactly one message, and fatal because the next line indexes it.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Please enter an integer.");
    EXPECT_TRUE(Window()->isVisible());
    EXPECT_EQ(Window()->focusWidget(), Control(IDC_THINNING));
    // The text is left in place and selected, so that typing replaces it.
    EXPECT_EQ(Str(Edit(IDC_THINNING)->selectedText()), "many");
}

// Differs from the code of the mouse rows, so a failure text shows which table it came from.
constexpr int32_t kEnterCode = 654;
const ButtonCase kEnterOnButtons[] = {
    {"Stop", IDC_STOP, Qt::Key_Return, [] {},
     [](MainWindowTest& t) { EXPECT_EQ(t.Count("AioStopAi"), 1); }},
    {"Save", IDC_SAVE, Qt::Key_Enter, [] {},
     [](MainWindowTest& t) { EXPECT_EQ(t.dlg->m_strStatus, kNothingToSave); }},
    {"Start", IDC_START, Qt::Key_Return, [] { sim::FailNth("AioInit", 1, kEnterCode); },
     [](MainWindowTest& t) { EXPECT_EQ(t.dlg->m_strStatus, ErrorLines(kEnterCode, "AioInit")); }},
};

class EnterOnButtonTest : public MainWindowTest,
                          public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(EnterOnButtonTest, ClicksTheFocusedButton) {
    // Enter on a focused button runs that button's command and not the exit command, which is what
    // the same key does in an edit box, a check box or the status box.
    const ButtonCase& c = GetParam();
    c.arrange();
    // Unlike the mouse test this sends a key to the control, which Press focuses first; the row
    // chooses between Return and Enter.
    Press(c.id, c.key);
    c.check(*this);
    EXPECT_TRUE(Window()->isVisible());
    EXPECT_EQ(Count("AioExit"), 0);
}

INSTANTIATE_TEST_SUITE_P(EachCommand, EnterOnButtonTest, ::testing::ValuesIn(kEnterOnButtons),
                         ButtonCaseName);

class EscapeTest : public MainWindowTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(EscapeTest, CancelsWithoutTheExitCommand) {
    // The same completed run as in ExitKeyTest, with the opposite outcome: the window goes, but
    // the device is not closed and the samples are still held.
    CompleteARun();
    Press(GetParam().id, GetParam().key);
    EXPECT_FALSE(Window()->isVisible());
    EXPECT_EQ(Count("AioExit"), 0);
    EXPECT_NE(dlg->m_pData, nullptr) << "cancel releases nothing";
}

INSTANTIATE_TEST_SUITE_P(FromAnyControl, EscapeTest,
                         ::testing::Values(KeyCase{IDC_DEVICE_NAME, Qt::Key_Escape},
                                           KeyCase{IDC_CH1, Qt::Key_Escape},
                                           KeyCase{IDC_STOP, Qt::Key_Escape},
                                           KeyCase{IDC_STATUS, Qt::Key_Escape},
                                           KeyCase{IDC_THINNING, Qt::Key_Escape}),
                         KeyCaseName);

class ModalKeyTest : public MainWindowTest, public ::testing::WithParamInterface<KeyCase> {};

// In the modal loop Enter ends the dialog with OK, Escape with Cancel.
TEST_P(ModalKeyTest, EndsTheModalLoop) {
    const KeyCase& c = GetParam();
    QObject guard; // drops the timer if the loop never runs
    std::string focusAtStart;
    // A timer of 0 ms fires only once an event loop runs, which is the one inside DoModal. The
    // references it captures stay valid because DoModal returns before the test's locals end.
    QTimer::singleShot(0, &guard, [&] {
        QWidget* w = Window();
        // Read before the focus is moved, to show where the modal window itself puts it.
        focusAtStart = w->focusWidget() ? Str(w->focusWidget()->objectName()) : "";
        QWidget* target = Control(c.id); // of the window DoModal made
        target->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(target, c.key);
        // If the key did nothing, DoModal would wait for ever. The dialog is ended with -99, which
        // is neither IDOK nor IDCANCEL, so the result check fails as well.
        if (w->isVisible()) {
            ADD_FAILURE() << "the key did not end the dialog";
            static_cast<QDialog*>(w)->done(-99);
        }
    });
    // Evaluated only after the modal loop has ended, so by then the timer has run and focusAtStart
    // is filled in.
    EXPECT_EQ(dlg->DoModal(), c.key == Qt::Key_Escape ? IDCANCEL : IDOK);
    EXPECT_EQ(focusAtStart, "IDOK");
    EXPECT_TRUE(messages.empty());
}

INSTANTIATE_TEST_SUITE_P(, ModalKeyTest,
                         ::testing::Values(KeyCase{IDOK, Qt::Key_Return},
                                           KeyCase{IDC_DEVICE_NAME, Qt::Key_Return},
                                           KeyCase{IDC_STATUS, Qt::Key_Enter},
                                           KeyCase{IDOK, Qt::Key_Escape},
                                           KeyCase{IDC_CH0, Qt::Key_Escape}),
                         KeyCaseName);

// Qt applies a window's modality only when it is shown, so DoModal asks for
// it before the template's first show.
TEST_F(MainWindowTest, DoModalMakesTheDialogTheApplicationsModalWindow) {
    QObject guard;
    // Tells a timer that never fired from one that found no modal window; both would leave
    // modalWidget null.
    bool ran = false;
    QWidget* modalWidget = nullptr;
    QTimer::singleShot(0, &guard, [&] {
        ran = true;
        // Has to be read inside the loop, as no window is modal any more once DoModal returns.
        modalWidget = QApplication::activeModalWidget();
        // Ends the loop. Closing the window counts as cancelling, hence the IDCANCEL expected
        // below.
        static_cast<QDialog*>(Window())->close();
    });
    EXPECT_EQ(dlg->DoModal(), IDCANCEL);
    ASSERT_TRUE(ran);
    // Compares the pointers only, inside EXPECT_TRUE, so that a failure prints the sentence
    // instead of two addresses.
    EXPECT_TRUE(modalWidget == Window()) << "no modal window, or another one";
}

// --- keys and the close box during a run -------------------------------------

class RunKeyTest : public MainWindowTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(RunKeyTest, ReachesOnlyTheFocusedControl) {
    const KeyCase& c = GetParam();
    SmallRun();
    // Set before the run starts, so the key is the only thing during the run that could move the
    // focus.
    Focus(c.id);
    bool delivered = false;
    QWidget* focusAfterKey = nullptr;
    // The third of the run's ten status reads, so the key arrives while the board is still
    // sampling.
    DuringRun(3, [&] {
        delivered = true;
        QTest::keyClick(Control(c.id), c.key, c.modifiers);
        // Recorded straight after the key: focus that moved and came back by the end of the run
        // would otherwise go unnoticed.
        focusAfterKey = Window()->focusWidget();
    });
    dlg->OnBnClickedStart();
    // Without this the checks below would also pass if the key had never been sent.
    ASSERT_TRUE(delivered);
    EXPECT_EQ(focusAfterKey, Control(c.id));
    EXPECT_EQ(Window()->focusWidget(), Control(c.id));
    EXPECT_EQ(dlg->m_strStatus, kDone);
    // Ten reads and 100 samples are the figures of an undisturbed small run, so the key neither
    // stopped it nor cut it short.
    EXPECT_EQ(Count("AioGetAiStatus"), 10) << "the run went to its end";
    EXPECT_EQ(dlg->m_pData->Samples(), 100);
    EXPECT_TRUE(Window()->isVisible());
    // Return on the exit button closes the device outside a run; here it must not.
    EXPECT_EQ(Count("AioExit"), 0);
    EXPECT_TRUE(messages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    DuringARun, RunKeyTest,
    ::testing::Values(KeyCase{IDC_DEVICE_NAME, Qt::Key_Return},
                      KeyCase{IDC_SAMPLE_COUNT, Qt::Key_Enter}, KeyCase{IDC_STATUS, Qt::Key_Return},
                      KeyCase{IDOK, Qt::Key_Return}, KeyCase{IDC_THINNING, Qt::Key_Escape},
                      KeyCase{IDOK, Qt::Key_Escape}, KeyCase{IDC_DEVICE_NAME, Qt::Key_Tab},
                      KeyCase{IDC_STATUS, Qt::Key_Tab},
                      KeyCase{IDC_CH1, Qt::Key_Tab, Qt::ShiftModifier}),
    KeyCaseName);

// The device is closed at once, so the run ends at its next call rather than
// when the board is done, and reports nothing to the window that is gone.
TEST_F(MainWindowTest, TheCloseBoxDuringARunHidesTheWindowAndClosesTheDevice) {
    SmallRun();
    bool hiddenAtOnce = false;
    bool delivered = false;
    std::string before;
    DuringRun(3, [&] {
        delivered = true;
        // Kept for comparison: the status text must not change after the window has gone.
        before = dlg->m_strStatus;
        Window()->close();
        // Read inside the action, to show that the window hides at once and not only when the run
        // returns.
        hiddenAtOnce = !Window()->isVisible();
    });
    dlg->OnBnClickedStart();
    ASSERT_TRUE(delivered);
    EXPECT_TRUE(hiddenAtOnce);
    EXPECT_FALSE(Window()->isVisible());
    // The handler has been left by now, and the device must have been closed from within the close
    // itself.
    EXPECT_EQ(Count("AioExit"), 1);
    // The order is fixed by these three checks: the third status read, then the close, then the
    // run's next call, which is refused because the device is no longer open. No fourth status
    // read follows.
    EXPECT_EQ(LastDeviceCall().op, "AioGetAiSamplingCount");
    EXPECT_EQ(LastDeviceCall().result, sim::err::kNotOpen);
    EXPECT_EQ(Count("AioGetAiStatus"), 3);
    EXPECT_EQ(dlg->m_strStatus, before);
    EXPECT_EQ(dlg->m_pData, nullptr) << "no run completed";
    EXPECT_TRUE(messages.empty());
    // Destroyed early so that its clean-up can be counted: the device is closed already, and a
    // second AioExit would be one too many.
    dlg.reset();
    EXPECT_EQ(Count("AioExit"), 1) << "closed once only";
}

// --- the icon ----------------------------------------------------------------

TEST_F(MainWindowTest, TheWindowCarriesTheApplicationIcon) {
    ASSERT_NE(dlg->m_hIcon, nullptr);
    // Loading the same icon again must give the same handle, which is what makes the handle
    // comparisons here meaningful.
    EXPECT_EQ(dlg->m_hIcon, AfxGetApp()->LoadIcon(IDR_MAINFRAME));
    EXPECT_EQ(AfxTestWindowIcon(*dlg, ICON_BIG), dlg->m_hIcon);
    EXPECT_EQ(AfxTestWindowIcon(*dlg, ICON_SMALL), dlg->m_hIcon);
    EXPECT_EQ(AfxTestQueryDragIcon(*dlg), dlg->m_hIcon);
    // QIcon has no equality operator; equal cache keys mean that both share the same icon data.
    EXPECT_EQ(Window()->windowIcon().cacheKey(), AfxTestIconOf(dlg->m_hIcon).cacheKey());
}

TEST(ApplicationIconTest, OffersThreeSizesWithTransparentCornersAndAnOpaqueCentre) {
    ASSERT_NE(AfxGetApp(), nullptr);
    const QIcon icon = AfxTestIconOf(AfxGetApp()->LoadIcon(IDR_MAINFRAME));
    ASSERT_FALSE(icon.isNull());
    const QList<QSize> sizes = icon.availableSizes();
    for (int s : {16, 32, 48}) {
        SCOPED_TRACE(s);
        // Asks for the size among those the icon offers, because pixmap() could otherwise scale a
        // larger image down and hide an absent one.
        EXPECT_TRUE(sizes.contains(QSize(s, s)));
        const QImage image =
            icon.pixmap(QSize(s, s)).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(s, s));
        for (QPoint corner :
             {QPoint(0, 0), QPoint(s - 1, 0), QPoint(0, s - 1), QPoint(s - 1, s - 1)})
            EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << corner.x() << "," << corner.y();
        EXPECT_EQ(qAlpha(image.pixel(s / 2, s / 2)), 255);
    }
}

TEST(CenteredIconPositionTest, CentresWithTruncationTowardZero) {
    // Each axis is (client - icon + 1) / 2 in integer division. A client of 461 and an icon of 32
    // give 430 / 2 = 215; 30 gives -1 / 2 = 0, since the division drops the fraction towards zero
    // instead of rounding down to -1. A client smaller than the icon gives a negative position.
    struct {
        int cw, ch, iw, ih, x, y;
    } cases[] = {
        {0, 0, 32, 32, -15, -15},     // -31 / 2
        {1, 1, 32, 32, -15, -15},     // -30 / 2
        {2, 3, 32, 32, -14, -14},     // -29 / 2, -28 / 2
        {31, 30, 32, 32, 0, 0},       // 0 / 2, -1 / 2
        {32, 32, 32, 32, 0, 0},       // 1 / 2
        {33, 34, 32, 32, 1, 1},       // 2 / 2, 3 / 2
        {461, 365, 32, 32, 215, 167}, // the window at base units 6 x 12
        {100, 50, 16, 16, 42, 17},    // other icon sizes
        {-10, 0, 32, 32, -20, -15},
    };
    for (const auto& c : cases) {
        const IconPosition at = CenteredIconPosition(c.cw, c.ch, c.iw, c.ih);
        EXPECT_EQ(at.x, c.x) << c.cw << "x" << c.ch << " icon " << c.iw;
        EXPECT_EQ(at.y, c.y) << c.cw << "x" << c.ch << " icon " << c.ih;
    }
}

// Counts the paints a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        // False passes the event on, so the widget still paints; true would swallow the very
        // drawing being tested.
        return false;
    }
};

TEST_F(MainWindowTest, OnlyAMinimisedWindowPaintsItsIconCentredOnTheBackground) {
    PaintCounter counter;
    Window()->installEventFilter(&counter);
    Window()->show();
    QCoreApplication::processEvents(); // the window is exposed
    AfxTestPaint(*dlg);
    // Shows that a paint really took place, so the lack of an icon below is the dialog's choice
    // and not an absent paint event.
    ASSERT_GT(counter.paints, 0);
    int x = 0, y = 0;
    AfxTestLastIconDraw(*dlg, &x, &y);
    // -1, -1 is what the query reports as long as no icon has been drawn.
    EXPECT_EQ(x, -1) << "no icon drawn while not minimised";
    EXPECT_EQ(y, -1);

    AfxTestSetIconic(*dlg, true);
    ASSERT_TRUE(dlg->IsIconic());
    // Later paints are judged by the increase, as the count already includes those from above.
    const int before = counter.paints;
    AfxTestPaint(*dlg);
    ASSERT_GT(counter.paints, before);
    CRect client;
    dlg->GetClientRect(&client);
    EXPECT_EQ(client.Width(), Window()->width());
    EXPECT_EQ(client.Height(), Window()->height());
    // Worked out from the client area the dialog reports, which the two lines above tie to the
    // real widget size.
    const IconPosition at = CenteredIconPosition(client.Width(), client.Height(), 32, 32);
    AfxTestLastIconDraw(*dlg, &x, &y);
    EXPECT_EQ(x, at.x);
    EXPECT_EQ(y, at.y);

    // What the paint draws by itself: the background, and the 32 px icon.
    QImage shot(Window()->size(), QImage::Format_ARGB32);
    // A colour that neither the background nor the icon is expected to use, so pixels left
    // unpainted stand out.
    shot.fill(QColor(255, 0, 255));
    // Empty flags switch off Qt's own window background and the child widgets. What appears in the
    // image therefore comes from the dialog's paint handler alone, background included.
    Window()->render(&shot, QPoint(), QRegion(), QWidget::RenderFlags());
    const QImage icon =
        AfxTestIconOf(dlg->m_hIcon).pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    const QRgb background = Window()->palette().window().color().rgb();
    EXPECT_EQ(shot.pixel(0, 0), background);
    EXPECT_EQ(shot.pixel(at.x, at.y), background) << "the icon's corner is transparent";
    // 16 pixels in from the drawn corner is the middle of the 32 px icon, which is opaque, so the
    // colour must arrive unblended.
    EXPECT_EQ(shot.pixel(at.x + 16, at.y + 16), icon.pixel(16, 16));
    // Keeps the line above from passing by accident: if the icon's middle had the background
    // colour, an icon that was never drawn would look the same.
    EXPECT_NE(icon.pixel(16, 16), background);
}

} // namespace
