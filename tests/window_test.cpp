// Framework windows: a dialog created with a parent has one owner, its own
// object, whichever of the two goes first.
#include "framework/dialog.h"
#include "framework/testing.h"
#include "res/resource.h"

#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <memory>

namespace {

enum class FirstGone { Parent, Child };

class ParentedDialogTest : public ::testing::TestWithParam<FirstGone> {};

TEST_P(ParentedDialogTest, EachOutlivesTheOtherAndTheWindowManagerKeepsTheChildAbove) {
    auto parent = std::make_unique<CDialog>(IDD_MAIN_DIALOG);
    ASSERT_TRUE(parent->CreateFromTemplate());
    auto child = std::make_unique<CDialog>(IDD_MAIN_DIALOG, parent.get());
    ASSERT_TRUE(child->CreateFromTemplate());
    QWidget* childWindow = AfxTestWidget(*child);
    ASSERT_NE(childWindow, nullptr);
    EXPECT_EQ(childWindow->parent(), nullptr);
    ASSERT_NE(childWindow->windowHandle(), nullptr);
    EXPECT_EQ(childWindow->windowHandle()->transientParent(),
              AfxTestWidget(*parent)->windowHandle());

    if (GetParam() == FirstGone::Parent) {
        parent.reset();
        EXPECT_TRUE(AfxTestWidget(*child)->isVisible());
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

void PrintTo(FirstGone first, std::ostream* os) {
    *os << (first == FirstGone::Parent ? "parent goes first" : "child goes first");
}

INSTANTIATE_TEST_SUITE_P(, ParentedDialogTest,
                         ::testing::Values(FirstGone::Parent, FirstGone::Child),
                         [](const auto& info) {
                             return info.param == FirstGone::Parent ? "ParentGoesFirst"
                                                                    : "ChildGoesFirst";
                         });

} // namespace
