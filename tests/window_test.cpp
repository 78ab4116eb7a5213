// Framework windows: a dialog created with a parent has one owner, its own
// object, whichever of the two goes first; a label names the edit box after
// it.
#include "framework/dialog.h"
#include "framework/dlgtemplate.h"
#include "framework/testing.h"
#include "res/resource.h"

#include <QLabel>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <iterator>
#include <memory>

namespace {

// Which dialog is destroyed first. The test takes it as its parameter, so one setup serves both
// orders of destruction.
enum class FirstGone { Parent, Child };

class ParentedDialogTest : public ::testing::TestWithParam<FirstGone> {};

// The child gets its parent through the constructor, yet its widget must have no Qt parent. Qt
// deletes a QObject's children with it, so such a link would destroy the child's window along with
// the parent while the child's unique_ptr still held the dialog.
TEST_P(ParentedDialogTest, EachOutlivesTheOtherAndTheWindowManagerKeepsTheChildAbove) {
    auto parent = std::make_unique<CDialog>(IDD_MAIN_DIALOG);
    ASSERT_TRUE(parent->CreateFromTemplate());
    auto child = std::make_unique<CDialog>(IDD_MAIN_DIALOG, parent.get());
    ASSERT_TRUE(child->CreateFromTemplate());
    QWidget* childWindow = AfxTestWidget(*child);
    ASSERT_NE(childWindow, nullptr);
    EXPECT_EQ(childWindow->parent(), nullptr);
    ASSERT_NE(childWindow->windowHandle(), nullptr);
    // The transient parent ties the two windows together for the window manager without any
    // ownership. It belongs to the QWindow, so both windows need a native handle by now.
    EXPECT_EQ(childWindow->windowHandle()->transientParent(),
              AfxTestWidget(*parent)->windowHandle());

    if (GetParam() == FirstGone::Parent) {
        parent.reset();
        EXPECT_TRUE(AfxTestWidget(*child)->isVisible());
        // The child's window stays while the parent's has gone, so the link must now read null and
        // not point at a destroyed window.
        EXPECT_EQ(childWindow->windowHandle()->transientParent(), nullptr);
        child->EndDialog(IDCANCEL);
        EXPECT_FALSE(AfxTestWidget(*child)->isVisible());
        child.reset();
    } else {
        child.reset();
        EXPECT_TRUE(AfxTestWidget(*parent)->isVisible());
        parent->EndDialog(IDCANCEL);
        EXPECT_FALSE(AfxTestWidget(*parent)->isVisible());
        parent.reset();
    }
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FirstGone. It words the parameter in failure messages.
void PrintTo(FirstGone first, std::ostream* os) {
    *os << (first == FirstGone::Parent ? "parent goes first" : "child goes first");
}

// The empty first argument leaves the suite name without a prefix.
INSTANTIATE_TEST_SUITE_P(, ParentedDialogTest,
                         ::testing::Values(FirstGone::Parent, FirstGone::Child),
                         [](const auto& info) {
                             // These become part of the test names, where GoogleTest takes
                             // letters, digits and underscores, so PrintTo's text with its spaces
                             // would not do.
                             return info.param == FirstGone::Parent ? "ParentGoesFirst"
                                                                    : "ChildGoesFirst";
                         });

// A label names the edit box that follows it in the template by its text
// without the mnemonic marks; a label before any other control names nothing.
TEST(LabelTest, NamesTheEditBoxAfterItWithoutItsMnemonicMarks) {
    constexpr std::uint32_t kLabel = WS_CHILD | WS_VISIBLE | SS_LEFT;
    constexpr std::uint32_t kEdit = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER;
    // The order of the entries is what is tested, since a label is matched with the control right
    // after it. "Fish && &Chips" must give "Fish & Chips": the doubled mark stands for one
    // ampersand and the single one is dropped. The last label comes before a check box.
    static const ControlTemplate kControls[] = {
        {ControlKind::Label, IDC_STATIC, "IDC_STATIC", "&Name", 4, 4, 40, 8, kLabel},
        {ControlKind::Edit, 100, "IDC_NAME", "", 50, 4, 40, 12, kEdit},
        {ControlKind::Label, IDC_STATIC, "IDC_STATIC", "Fish && &Chips", 4, 20, 40, 8, kLabel},
        {ControlKind::Edit, 101, "IDC_FOOD", "", 50, 20, 40, 12, kEdit},
        {ControlKind::Label, IDC_STATIC, "IDC_STATIC", "Plain", 4, 36, 40, 8, kLabel},
        {ControlKind::Edit, 102, "IDC_PLAIN", "", 50, 36, 40, 12, kEdit},
        {ControlKind::Label, IDC_STATIC, "IDC_STATIC", "&Unit", 4, 52, 40, 8, kLabel},
        {ControlKind::CheckBox, 103, "IDC_TICK", "Tick", 50, 52, 40, 10, kEdit},
    };
    // Static, so that the lambda in kResources can name it without a capture.
    static const DialogTemplate kDialog = {900,
                                           "Labels",
                                           0,
                                           0,
                                           100,
                                           70,
                                           WS_POPUP | WS_CAPTION,
                                           0,
                                           "MS UI Gothic",
                                           9,
                                           kControls,
                                           std::size(kControls)};
    static const AfxResources kResources = {
        [](UINT id) { return id == kDialog.id ? &kDialog : nullptr; },
        [](UINT) -> const char* { return nullptr; }};
    const AfxResources* program = AfxGetResources();
    AfxSetResources(&kResources);
    CDialog dlg(kDialog.id);
    const bool created = dlg.CreateFromTemplate();
    // The program's resources go back before the assertion, because a failing ASSERT_TRUE returns
    // from the test at once and would leave this table in place for later tests.
    AfxSetResources(program);
    ASSERT_TRUE(created);

    const struct {
        int id;
        const char* name;
    } cases[] = {{100, "Name"}, {101, "Fish & Chips"}, {102, "Plain"}, {103, ""}};
    for (const auto& c : cases) {
        QWidget* control = AfxTestControl(dlg, c.id);
        ASSERT_NE(control, nullptr) << c.id;
        EXPECT_EQ(control->accessibleName().toStdString(), c.name) << c.id;
    }
    for (QLabel* label : AfxTestWidget(dlg)->findChildren<QLabel*>()) {
        // QLabel::text() keeps the mnemonic mark, so the label is looked up with it.
        if (label->text() == QStringLiteral("&Unit")) {
            EXPECT_EQ(label->buddy(), nullptr) << "a check box carries its own text";
        }
    }
}

} // namespace
