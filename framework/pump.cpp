#include "framework/pump.h"

#include <QCoreApplication>
#include <QScopedValueRollback>

namespace {
int g_pumpDepth = 0;
}

// Long handlers (an acquisition, a save) run on the GUI thread and keep the
// window alive by calling this between steps. Whatever is waiting is
// delivered here, so any handler can run to its end inside another one; the
// caller must re-read any state it depends on afterwards. While the depth is
// non-zero, dialogs skip their own key handling, as a bare message loop does;
// the scoped guard lowers it again on every way out, an exception included.
void AfxPumpPendingMessages() {
    const QScopedValueRollback<int> depth(g_pumpDepth, g_pumpDepth + 1);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool AfxIsPumping() {
    return g_pumpDepth > 0;
}
