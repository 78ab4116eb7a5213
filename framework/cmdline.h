// The dialog's command line, parsed by the program's one parser (cli/) before
// the Qt application exists, so that --help and --version need no display;
// Qt's own single-dash options (-platform NAME, ...) are left to Qt.
#ifndef VELLOBRIN_FRAMEWORK_CMDLINE_H
#define VELLOBRIN_FRAMEWORK_CMDLINE_H

#include <functional>
#include <string>
#include <vector>

// An option taking one value: --name VALUE or --name=VALUE; with no
// valueName, a switch: --name alone.
struct AfxCommandLineOption {
    std::string name;
    std::string valueName;
    std::string description;
    // Called once with the value given (a switch: "1"), or with an empty
    // text when the option is absent. False, with a message, ends the
    // program with status 2.
    std::function<bool(const std::string& value, std::string* error)> accept;
};

struct AfxCommandLine {
    std::string version;
    std::string description;
    std::vector<AfxCommandLineOption> options;
};

// What the framework's start-up parses the command line against.
void AfxSetCommandLine(AfxCommandLine commandLine);

// The dialog's options as a command's table, for the program's help and
// completion.
struct CliCommand AfxCommandLineTable();

// --help and --version print to standard output and end the program with 0;
// an unknown option, a missing value or a refused one print to standard
// error and end it with 2. Qt's own single-dash options (-platform ...) are
// left to the Qt application. Messages begin with the program's name. True
// when the program goes on.
bool AfxParseCommandLine(int argc, char** argv, const std::string& program, int* exitCode);

#endif
