// The framework's exceptions. Program code throws none of its own; these rise
// out of framework calls and the command dispatch reports them in a message
// box, as the platform the program was written for does.
#ifndef VELLOBRIN_FRAMEWORK_EXCEPTION_H
#define VELLOBRIN_FRAMEWORK_EXCEPTION_H

#include <string>

class CException {
public:
    virtual ~CException() = default;
    // The text shown to the user, in the framework's own (English) words.
    virtual std::string GetErrorMessage() const = 0;
    // Shows GetErrorMessage() in a message box with the stop icon.
    void ReportError() const;
};

// Tells the user that a command ran out of memory, in a message box.
void AfxReportOutOfMemory();

#endif
