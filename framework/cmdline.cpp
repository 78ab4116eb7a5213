/*
 * Splits the program's arguments between Qt and the application, then checks the application's
 * share against a table of options registered beforehand. AfxSetCommandLine must run before
 * AfxParseCommandLine, or only the built-in options are known. Parsing first collects values, then
 * answers help, errors and version, and only after that passes values to the options' accept
 * callbacks. A false return means the program should end with the status in *exitCode.
 */
#include "framework/cmdline.h"

#include "cli/exit_status.h"
#include "cli/options.h"

#include <cstdio>
#include <cstring>

namespace {

// A local static is built on first use, so registration works even from another file's static
// initialiser.
AfxCommandLine& TheCommandLine() {
    static AfxCommandLine commandLine;
    return commandLine;
}

// Qt's own single-dash options that take the next word as their value: they
// and their values are left to the Qt application.
bool QtOptionTakesValue(const char* arg) {
    static const char* const kValued[] = {"-platform",      "-platformpluginpath",
                                          "-platformtheme", "-plugin",
                                          "-qmljsdebugger", "-qwindowgeometry",
                                          "-qwindowicon",   "-qwindowtitle",
                                          "-session",       "-style",
                                          "-stylesheet",    "-display",
                                          "-geometry",      "-title",
                                          "-name",          "-dialogs",
                                          "-fontengine"};
    for (const char* valued : kValued)
        if (std::strcmp(arg, valued) == 0)
            return true;
    return false;
}

} // namespace

void AfxSetCommandLine(AfxCommandLine commandLine) {
    TheCommandLine() = std::move(commandLine);
}

// Keeps the registered options in their order and puts version last; AfxParseCommandLine attaches
// its setters by those positions.
CliCommand AfxCommandLineTable() {
    const AfxCommandLine& commandLine = TheCommandLine();
    CliCommand command;
    command.usage = "[options]";
    command.description = commandLine.description;
    for (const AfxCommandLineOption& o : commandLine.options)
        command.options.push_back({o.name, o.valueName, o.description, nullptr});
    command.options.push_back({"version", "", "Show the version.", nullptr});
    command.statuses = {kExitCompleted, kExitUsage};
    return command;
}

bool AfxParseCommandLine(int argc, char** argv, const std::string& program, int* exitCode) {
    const AfxCommandLine& commandLine = TheCommandLine();
    std::vector<std::string> ours;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // A single dash with more behind it is left to Qt, except -h and -v; a lone "-" stays
        // ours. So "-style fusion" is skipped as two words, while "-style=fusion" matches no name
        // in the list and is skipped as one.
        const bool qtOwn = arg[0] == '-' && arg[1] != '-' && arg[1] != '\0' &&
                           std::strcmp(arg, "-h") != 0 && std::strcmp(arg, "-v") != 0;
        if (!qtOwn)
            ours.emplace_back(std::strcmp(arg, "-v") == 0 ? "--version" : arg);
        else if (QtOptionTakesValue(arg) && i + 1 < argc)
            ++i;
    }
    // The values are taken after the whole line is read, so an absent option
    // is told too (with an empty value).
    std::vector<std::string> values(commandLine.options.size());
    // Kept apart from values, since an option without a value needs to be told from one that is
    // absent.
    std::vector<bool> given(commandLine.options.size());
    bool version = false;
    CliCommand command = AfxCommandLineTable();
    for (std::size_t n = 0; n < commandLine.options.size(); ++n)
        command.options[n].set = [&values, &given, n](const std::string& value, std::string*) {
            values[n] = value;
            given[n] = true;
            return true;
        };
    // The last entry is the version option that AfxCommandLineTable appended.
    command.options.back().set = [&version](const std::string&, std::string*) {
        version = true;
        return true;
    };
    std::vector<std::string> operands;
    std::string message;
    switch (ParseCommandLine(command, ours, &operands, &message)) {
    case CliParse::kHelp:
        std::fputs(message.c_str(), stdout);
        *exitCode = kExitCompleted;
        return false;
    case CliParse::kError:
        std::fprintf(stderr, "%s: %s\n", program.c_str(), message.c_str());
        *exitCode = kExitUsage;
        return false;
    case CliParse::kRun:
        break;
    }
    // Answered before any accept runs, so asking for the version has no effect on the
    // application's settings.
    if (version) {
        std::printf("%s %s\n", program.c_str(), commandLine.version.c_str());
        *exitCode = kExitCompleted;
        return false;
    }
    for (std::size_t n = 0; n < commandLine.options.size(); ++n) {
        const AfxCommandLineOption& o = commandLine.options[n];
        // An absent option gives "", a given one that takes no value gives "1", and otherwise the
        // text itself is passed. Options are offered in table order, not in the order typed, and
        // the first refusal stops the loop after earlier ones have already been accepted.
        const std::string value = !given[n] ? "" : o.valueName.empty() ? "1" : values[n];
        std::string error;
        if (o.accept && !o.accept(value, &error)) {
            std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
            *exitCode = kExitUsage;
            return false;
        }
    }
    return true;
}
