// The program's one command-line parser: each command is a table of its
// options, from which the parse, the help, the shell completion and through
// the help the manual page are all made, so none of them can disagree.
//
// --name VALUE and --name=VALUE; a switch takes no value; each option at
// most once, so a script's mistake is not settled silently by the last one.
// A value that is missing or begins with -- is refused (a forgotten value is
// never filled with the next option; a file of such a name is ./--name).
// "--" ends the options. Every refusal names the option and the value.
#ifndef VELLOBRIN_CLI_OPTIONS_H
#define VELLOBRIN_CLI_OPTIONS_H

#include <functional>
#include <string>
#include <vector>

struct CliOption {
    std::string name;      // without the dashes
    std::string valueName; // empty for a switch
    std::string description;
    // Takes the value (a switch: ""); false with why in *why refuses it.
    std::function<bool(const std::string& value, std::string* why)> set;
    // For completion: the words the value may be, or that it is a file.
    std::vector<std::string> choices = {};
    bool fileValue = false;
};

struct CliCommand {
    std::string name;        // the word after the program's: "capture"
    std::string usage;       // what follows "vellobrin capture" in the usage line
    std::string summary;     // one line, for the list of commands
    std::string description; // the paragraph under the usage, wrapped as written
    std::vector<CliOption> options;
    std::vector<std::string> required; // names of options that must be given
    std::string operandName;           // e.g. "FILE"; empty when none is taken
    int minOperands = 0;
    int maxOperands = 0;
    bool fileOperands = true;  // operands complete as file names
    std::vector<int> statuses; // the exit statuses it can end with (cli/exit_status.h)
    std::string example;       // lines to paste, indented by the help
};

enum class CliParse {
    kRun,   // the options are complete and valid
    kHelp,  // -h or --help: the help is in *message
    kError, // *message names the option and the value refused
};

// Parses args (the words after the command's name) against the command's
// table, calling each option's set; operands land in *operands.
CliParse ParseCommandLine(const CliCommand& command, const std::vector<std::string>& args,
                          std::vector<std::string>* operands, std::string* message);

// The help: usage, description, every option, the exit statuses, an example.
std::string CommandHelp(const std::string& program, const CliCommand& command);
// An option's help: its name and value, then its description wrapped under it.
void AppendOptionHelp(std::string& text, const CliOption& option);

// The word of words nearest to word (edit distance), or "" when none is
// near enough to be what was meant.
std::string NearestWord(const std::string& word, const std::vector<std::string>& words);

// Completion scripts for the program's commands, from their tables: the
// command words, each command's options, and the choices or file names
// their values and operands take.
std::string BashCompletion(const std::string& program, const CliCommand& global,
                           const std::vector<CliCommand>& commands);
std::string ZshCompletion(const std::string& program, const CliCommand& global,
                          const std::vector<CliCommand>& commands);

#endif
