// The framework's pump: handlers nest inside it, and it reports itself as
// pumping for exactly as long as one runs, whatever way it ends.
#include "framework/pump.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>

namespace {

// Set before main() builds the QApplication: Qt's own dispatcher lets an
// exception unwind through it, GLib's would be left mid-dispatch.
const int kNoGlib = setenv("QT_NO_GLIB", "1", 1);

// Runs a function when a posted event reaches it, as a handler would.
class Handler : public QObject {
public:
    explicit Handler(std::function<void()> run) : m_run(std::move(run)) {}
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User)
            return QObject::event(e);
        m_run();
        return true;
    }

private:
    std::function<void()> m_run;
};

void Post(Handler& handler) {
    QCoreApplication::postEvent(&handler, new QEvent(QEvent::User));
}

TEST(PumpTest, IsPumpingForAsLongAsTheOutermostPumpRuns) {
    ASSERT_EQ(kNoGlib, 0);
    bool innerSawPumping = false, outerSawPumpingAfterInner = false;
    Handler inner([&] { innerSawPumping = AfxIsPumping(); });
    Handler outer([&] {
        Post(inner);
        AfxPumpPendingMessages();
        outerSawPumpingAfterInner = AfxIsPumping();
    });
    Post(outer);
    EXPECT_FALSE(AfxIsPumping());
    AfxPumpPendingMessages();
    EXPECT_TRUE(innerSawPumping);
    EXPECT_TRUE(outerSawPumpingAfterInner);
    EXPECT_FALSE(AfxIsPumping());
}

TEST(PumpTest, AnExceptionOutOfAHandlerLeavesThePumpLowered) {
    Handler thrower([] { throw std::runtime_error("out of a handler"); });
    Post(thrower);
    EXPECT_THROW(AfxPumpPendingMessages(), std::runtime_error);
    EXPECT_FALSE(AfxIsPumping());
    // The pump still delivers afterwards.
    bool ran = false;
    Handler after([&] { ran = true; });
    Post(after);
    AfxPumpPendingMessages();
    EXPECT_TRUE(ran);
}

} // namespace
