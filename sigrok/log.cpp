/*
 * Keeps the text of libsigrok's latest warning or error in one mutex-guarded string, which
 * SigrokFailure adds to its report of a failed call.
 */
#include "sigrok/log.h"

#include <libsigrok/libsigrok.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace srcaio {

namespace {

std::mutex g_mutex;
std::string g_last;

// Runs on whichever thread libsigrok logs from.
int Keep(void*, int level, const char* format, va_list args) {
    // Levels rise with verbosity, so this drops informational and debug messages.
    if (level > SR_LOG_WARN) {
        return SR_OK;
    }
    char text[256];
    // A longer message is cut to 255 characters; formatting stays outside the lock.
    std::vsnprintf(text, sizeof text, format, args);
    std::lock_guard lock(g_mutex);
    g_last = text;
    return SR_OK;
}

} // namespace

void CaptureSigrokLog() {
    sr_log_callback_set(&Keep, nullptr);
}

void ClearSigrokLog() {
    std::lock_guard lock(g_mutex);
    g_last.clear();
}

std::string LastSigrokMessage() {
    std::lock_guard lock(g_mutex);
    return g_last;
}

Failure SigrokFailure(int code, const std::string& step) {
    std::string detail = step + ": " + sr_strerror(code);
    std::lock_guard lock(g_mutex);
    if (!g_last.empty()) {
        detail += " (" + g_last + ")";
    }
    return {code == SR_ERR_MALLOC ? err::kNoMemory : err::kSigrok, detail};
}

} // namespace srcaio
