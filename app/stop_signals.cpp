#include "app/stop_signals.h"

#include "cli/exit_status.h"

#include <atomic>
#include <csignal>
#include <cstring>

#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_signal = 0;
volatile std::sig_atomic_t g_progress = 0;

// Texts the handler may read at any moment: each written whole into the slot
// not in use before it is published, as a handler reads only
// async-signal-safe state.
struct SignalText {
    char text[2][4096];
    std::atomic<int> slot{-1};

    void Set(const std::string& value) {
        if (value.empty() || value.size() >= sizeof text[0]) {
            slot.store(-1);
            return;
        }
        const int next = slot.load() == 0 ? 1 : 0;
        std::memcpy(text[next], value.c_str(), value.size() + 1);
        slot.store(next);
    }
    const char* Get() const {
        const int s = slot.load();
        return s >= 0 ? text[s] : nullptr;
    }
};

SignalText g_abortFile;
SignalText g_abortMessage;

void OnStop(int signal) {
    if (g_signal != 0) {
        if (const char* file = g_abortFile.Get())
            ::unlink(file);
        if (const char* line = g_abortMessage.Get()) {
            // Nothing is left to do if standard error is gone.
            if (::write(STDERR_FILENO, line, std::strlen(line)) < 0)
                ::_exit(kExitAborted);
        }
        ::_exit(kExitAborted);
    }
    g_signal = signal;
}

void OnProgress(int) {
    g_progress = 1;
}

} // namespace

void InstallStopSignals() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = &OnStop;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a write blocked on a slow reader, or the wait for a
    // FIFO's reader, returns, and the loop sees the stop. The writer goes on
    // after EINTR itself.
    action.sa_flags = 0;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(signal, &action, nullptr);
    action.sa_handler = &OnProgress;
    sigaction(SIGUSR1, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // A file beyond the size limit (ulimit -f) is a write error too.
    std::signal(SIGXFSZ, SIG_IGN);
}

int StopSignal() {
    return g_signal;
}

bool ProgressAsked() {
    if (g_progress == 0)
        return false;
    g_progress = 0;
    return true;
}

void SetFileToRemoveOnAbort(const std::string& path) {
    g_abortFile.Set(path);
}

void SetAbortMessage(const std::string& line) {
    g_abortMessage.Set(line);
}
