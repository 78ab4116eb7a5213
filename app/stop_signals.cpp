#include "app/stop_signals.h"

#include <atomic>
#include <csignal>
#include <cstring>

#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_signal = 0;
// A path the handler may read at any moment: written whole before it is
// published, as a handler can read only async-signal-safe state.
char g_abortFile[2][4096];
std::atomic<int> g_abortSlot{-1};

void OnStop(int signal) {
    if (g_signal != 0) {
        const int slot = g_abortSlot.load();
        if (slot >= 0)
            ::unlink(g_abortFile[slot]);
        ::_exit(128 + signal);
    }
    g_signal = signal;
}

} // namespace

void InstallStopSignals() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = &OnStop;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a write blocked on a slow reader returns, the loop sees
    // the stop. The writer goes on after EINTR itself.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // A file beyond the size limit (ulimit -f) is a write error too.
    std::signal(SIGXFSZ, SIG_IGN);
}

int StopSignal() {
    return g_signal;
}

void SetFileToRemoveOnAbort(const std::string& path) {
    if (path.empty() || path.size() >= sizeof g_abortFile[0]) {
        g_abortSlot.store(-1);
        return;
    }
    const int slot = g_abortSlot.load() == 0 ? 1 : 0;
    std::memcpy(g_abortFile[slot], path.c_str(), path.size() + 1);
    g_abortSlot.store(slot);
}
