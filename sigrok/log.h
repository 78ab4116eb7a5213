// libsigrok's own messages, kept for the next failure's text instead of
// going to the program's standard error.
#ifndef VELLOBRIN_SIGROK_LOG_H
#define VELLOBRIN_SIGROK_LOG_H

#include "sigrok/errors.h"

#include <string>

namespace srcaio {

void CaptureSigrokLog();
// Forgets the messages so far, before a step whose failure may need them.
void ClearSigrokLog();
// A failed libsigrok call: the step, libsigrok's text for the code, and its
// last message since ClearSigrokLog.
Failure SigrokFailure(int code, const std::string& step);
// libsigrok's last warning or error since ClearSigrokLog, or empty.
std::string LastSigrokMessage();

} // namespace srcaio

#endif
