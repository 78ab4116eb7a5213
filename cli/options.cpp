/*
 * Parses a command's arguments and writes its help and shell completions, all from the same
 * CliCommand tables, so an option added to a table shows up in each of them. Parsing hands every
 * value to the option's own setter as it is met, then checks required options and the operand
 * count. Help filters the shared exit status table by the statuses a command lists. The completion
 * writers only build script text, which the user's shell runs later. --help is in no table: the
 * parser, the help and both completions each add it themselves.
 */
#include "cli/options.h"

#include "cli/exit_status.h"

#include <algorithm>
#include <numeric>

namespace {

// Names are compared whole and without their dashes, so abbreviations are not accepted. The
// pointer leads into command.options and is valid only while that list is unchanged. An unknown
// name gives null.
const CliOption* Find(const CliCommand& command, const std::string& name) {
    for (const CliOption& o : command.options)
        if (o.name == name)
            return &o;
    return nullptr;
}

bool Given(const std::vector<std::string>& given, const std::string& name) {
    return std::find(given.begin(), given.end(), name) != given.end();
}

// The global command has an empty name and yields "vellobrin --help", while plot yields "vellobrin
// plot --help".
std::string SeeHelp(const CliCommand& command) {
    return " (see vellobrin " + (command.name.empty() ? "" : command.name + " ") + "--help)";
}

// Words wrapped to 78 columns under an indent.
std::string Wrapped(const std::string& text, const std::string& indent) {
    std::string out, line = indent;
    std::size_t at = 0;
    // Only spaces separate words. A newline inside the text would be copied through and counted as
    // part of a word's width.
    while (at < text.size()) {
        std::size_t space = text.find(' ', at);
        if (space == std::string::npos)
            space = text.size();
        const std::string word = text.substr(at, space - at);
        // The extra 1 is the space before the word. A line still holding only its indent is never
        // broken, so a word too long for 78 columns gets a line of its own instead of an empty
        // line before it.
        if (line.size() + word.size() + 1 > 78 && line.size() > indent.size()) {
            out += line + "\n";
            line = indent;
        }
        line += (line.size() > indent.size() ? " " : "") + word;
        at = space + 1;
    }
    return out + line + "\n";
}

} // namespace

// Built on the first call and kept until the program ends, so callers may hold the reference. The
// order here is the order in which help prints the statuses.
const std::vector<ExitStatusText>& ExitStatusTable() {
    static const std::vector<ExitStatusText> table = {
        {kExitCompleted, "done as asked (for capture: every sample asked for is in the file); "
                         "warnings, such as a last line cut short, on standard error"},
        {kExitInternal, "a fault of the program itself (an internal error, said as such)"},
        {kExitUsage, "a command, an option or its value is refused (the message names them), "
                     "or the driver library cannot be loaded; nothing is opened or written"},
        {kExitDevice, "the device reported an error (its code, text and the failing step are "
                      "on standard error), or the board ended before taking every sample"},
        {kExitOutput, "the output or its record cannot be created or written (no such folder, "
                      "no permission, disk full, the reader of standard output gone, another "
                      "process writing the same file, a NAME.part left by a run that did not "
                      "end): the path, the reason and the rows written"},
        {kExitNoMemory, "not enough memory"},
        {kExitUnreadable, "the file cannot be read (no such file, no permission, a folder, a "
                          "FIFO, a file cut short or replaced while it was read)"},
        {kExitMalformed, "the file is not in the program's layout; the message names the file "
                         "and the line"},
        {kExitNoDisplay, "no display to show a window on"},
        {kExitAborted, "ended at once by a second signal: no record, the rows written are left "
                       "in NAME.part"},
        {kExitHangUp, "stopped by SIGHUP: every sample taken is in the file"},
        {kExitInterrupt, "stopped by Ctrl+C (SIGINT): every sample taken is in the file"},
        {kExitQuit, "stopped by SIGQUIT: every sample taken is in the file"},
        {kExitTerminate, "stopped by SIGTERM: every sample taken is in the file"},
    };
    return table;
}

// Arguments are handled strictly from left to right, and setters run at once. After an error, the
// options before it have already taken effect and their operands are already stored, so the caller
// should not use them.
CliParse ParseCommandLine(const CliCommand& command, const std::vector<std::string>& args,
                          std::vector<std::string>* operands, std::string* message) {
    std::vector<std::string> given;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Help wins only if it is reached before an error. It also skips the checks for required
        // options and operands at the end.
        if (!optionsEnded && (arg == "--help" || arg == "-h")) {
            *message = CommandHelp("vellobrin", command);
            return CliParse::kHelp;
        }
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        // A lone "-" counts as an operand, and after "--" everything does, even words that start
        // with a dash.
        if (optionsEnded || arg == "-" || arg.rfind("-", 0) != 0) {
            // The count includes whatever the vector held on entry, so it should be passed in
            // empty.
            if (static_cast<int>(operands->size()) >= command.maxOperands) {
                *message = command.maxOperands == 0
                               ? "unexpected argument \"" + arg + "\" (options start with --)"
                               : "unexpected argument \"" + arg + "\": one " + command.operandName +
                                     " only" + SeeHelp(command);
                return CliParse::kError;
            }
            operands->push_back(arg);
            continue;
        }
        // Only the first equals sign splits: "--output=a=b" has it at 8, so the name is the 6
        // characters "output" and the value is "a=b". A single-dash word such as "-x" leaves the
        // name empty and is reported as unknown.
        const std::size_t equals = arg.find('=');
        const std::string name =
            arg.rfind("--", 0) == 0
                ? arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2)
                : std::string();
        const CliOption* option = name.empty() ? nullptr : Find(command, name);
        if (!option) {
            *message = "unknown option " + arg.substr(0, equals) + SeeHelp(command);
            return CliParse::kError;
        }
        if (Given(given, name)) {
            *message = "--" + name + " is given twice";
            return CliParse::kError;
        }
        given.push_back(name);
        std::string value;
        // An empty valueName marks a switch. Even "--name=" with nothing after it is refused, and
        // the setter receives an empty string.
        if (option->valueName.empty()) {
            if (equals != std::string::npos) {
                *message =
                    "--" + name + " \"" + arg.substr(equals + 1) + "\": a switch takes no value";
                return CliParse::kError;
            }
        } else if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
            // Advancing i consumes the value, so it is not read again as an operand. Only words
            // beginning with "--" are turned away, which lets a negative number such as -5
            // through, and also -h.
            value = args[++i];
        } else {
            *message = "--" + name + " needs a value (" + option->valueName + ")" +
                       (i + 1 < args.size() ? ", not the option " + args[i + 1] : std::string());
            return CliParse::kError;
        }
        // Reached with such a value only through the "--name=--value" form, as the branch above
        // already refuses a separate word like that.
        if (value.rfind("--", 0) == 0) {
            *message = "--" + name + " \"" + value +
                       "\": a value that begins with -- is taken for an option (a file of that "
                       "name is ./" +
                       value + ")";
            return CliParse::kError;
        }
        std::string why;
        // The setter judges the value and explains a refusal in why. An option without a setter is
        // accepted and has no further effect.
        if (option->set && !option->set(value, &why)) {
            *message = "--" + name + " \"" + value + "\": " + why;
            return CliParse::kError;
        }
    }
    // This has to wait until all arguments are read, since a required option may come anywhere
    // among them.
    for (const std::string& required : command.required) {
        if (!Given(given, required)) {
            *message = "--" + required + " is required" + SeeHelp(command);
            return CliParse::kError;
        }
    }
    if (static_cast<int>(operands->size()) < command.minOperands) {
        *message = command.operandName + " is missing" + SeeHelp(command);
        return CliParse::kError;
    }
    return CliParse::kRun;
}

// The option line is indented by two columns and its description by six, matching the --help entry
// that CommandHelp writes by hand.
void AppendOptionHelp(std::string& text, const CliOption& o) {
    text += "  --" + o.name + (o.valueName.empty() ? "" : " " + o.valueName) + "\n";
    text += Wrapped(o.description, "      ");
}

std::string CommandHelp(const std::string& program, const CliCommand& command) {
    const std::string name = program + (command.name.empty() ? "" : " " + command.name);
    std::string text = "Usage: " + name + (command.usage.empty() ? "" : " " + command.usage) + "\n";
    text += command.description;
    if (!command.description.empty() && command.description.back() != '\n')
        text += "\n";
    text += "\nOptions:\n";
    for (const CliOption& o : command.options)
        AppendOptionHelp(text, o);
    text += "  -h, --help\n      Show this help.\n";
    text += "\nExit status:\n";
    for (const ExitStatusText& s : ExitStatusTable()) {
        // Walking the table instead of the command's own list keeps the statuses in table order,
        // however the command lists them.
        if (std::find(command.statuses.begin(), command.statuses.end(), s.status) ==
            command.statuses.end())
            continue;
        std::string number = std::to_string(s.status);
        // Two spaces and a number padded to five make seven columns, the width of the wrapped
        // text's indent. Dropping the first seven characters of that text puts its first line
        // beside the number, with later lines aligned below.
        number.resize(5, ' ');
        const std::string wrapped = Wrapped(s.meaning, "       ");
        text += "  " + number + wrapped.substr(7);
    }
    if (!command.example.empty())
        text += "\nExample:\n" + command.example;
    return text;
}

// Suggests the known word closest to a mistyped one, or nothing. "plto" is two edits from "plot"
// and is matched, while "ab" against "cd" is also two edits but not fewer than its two letters. On
// a tie the earlier word wins.
std::string NearestWord(const std::string& word, const std::vector<std::string>& words) {
    std::string best;
    std::size_t bestDistance = std::string::npos;
    for (const std::string& w : words) {
        // Levenshtein distance, one row at a time.
        std::vector<std::size_t> row(w.size() + 1);
        // Before any letter of word is used, reaching the first j letters of w takes j insertions.
        std::iota(row.begin(), row.end(), std::size_t{0});
        for (std::size_t i = 1; i <= word.size(); ++i) {
            std::size_t diagonal = row[0];
            row[0] = i;
            for (std::size_t j = 1; j <= w.size(); ++j) {
                // The old value is saved before it is overwritten, because it is the diagonal
                // neighbour of the next column.
                const std::size_t above = row[j];
                row[j] = std::min(
                    {row[j] + 1, row[j - 1] + 1, diagonal + (word[i - 1] == w[j - 1] ? 0 : 1)});
                diagonal = above;
            }
        }
        if (row[w.size()] < bestDistance) {
            bestDistance = row[w.size()];
            best = w;
        }
    }
    // Near enough: at most two edits, and fewer than the word has letters.
    return bestDistance <= 2 && bestDistance < word.size() ? best : "";
}

namespace {

std::string Joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words)
        out += (out.empty() ? "" : " ") + w;
    return out;
}

// --help is added by hand because the parser handles it without a table entry.
std::string OptionWords(const CliCommand& command) {
    std::vector<std::string> words;
    for (const CliOption& o : command.options)
        words.push_back("--" + o.name);
    words.push_back("--help");
    return Joined(words);
}

// The bash case arms that complete the value after an option.
std::string BashValueArms(const std::string& prefix, const CliCommand& command) {
    std::string arms;
    for (const CliOption& o : command.options) {
        // A switch has no value to complete, so it gets no arm and the later case on the command
        // offers the usual words.
        if (o.valueName.empty())
            continue;
        arms += "        " + prefix + ":--" + o.name + ")\n";
        // Choices assign the list and files append to it, so an option may offer both. With
        // neither, the arm returns an empty list, so no unrelated words appear where a value
        // belongs.
        if (!o.choices.empty())
            arms +=
                "            COMPREPLY=($(compgen -W \"" + Joined(o.choices) + "\" -- \"$cur\"))\n";
        if (o.fileValue)
            arms += "            COMPREPLY+=($(compgen -f -- \"$cur\"))\n";
        arms += "            return ;;\n";
    }
    return arms;
}

// Text safe inside a zsh _arguments description: its first sentence, with
// the characters that end or split the description left out.
std::string ZshText(const std::string& text) {
    std::string out;
    // Without a ". " find returns npos and the whole text is used. Leaving out the quote matters
    // most, since the result is placed inside single quotes in the script.
    for (const char c : text.substr(0, text.find(". "))) {
        if (c == '[' || c == ']' || c == ':' || c == '\'' || c == '\\' || c == '`' || c == '$')
            continue;
        out += c;
    }
    return out;
}

std::string ZshArguments(const CliCommand& command) {
    std::string args;
    for (const CliOption& o : command.options) {
        // An option with a file value comes out as '--output=[text]:FILE:_files'. The equals sign
        // lets zsh accept the value in the same word or in the next.
        args += " \\\n        '--" + o.name + (o.valueName.empty() ? "" : "=") + "[" +
                ZshText(o.description) + "]";
        if (!o.valueName.empty()) {
            args += ":" + ZshText(o.valueName) + ":";
            // Here choices take the place of files, whereas the bash arms can offer both.
            if (!o.choices.empty())
                args += "(" + Joined(o.choices) + ")";
            else if (o.fileValue)
                args += "_files";
        }
        args += "'";
    }
    // The exclusion list "(- *)" stops zsh from offering other options or operands together with
    // --help.
    args += " \\\n        '(- *)--help[Show the help]'";
    if (command.maxOperands > 0)
        args += std::string(" \\\n        '*:") + ZshText(command.operandName) + ":" +
                (command.fileOperands ? "_files" : "") + "'";
    return args;
}

} // namespace

// The generated function first finds the command among the words typed, then tries to complete an
// option's value, and only then offers options or operands. The value arms return early, so their
// case has to stay before the one on the command.
std::string BashCompletion(const std::string& program, const CliCommand& global,
                           const std::vector<CliCommand>& commands) {
    std::vector<std::string> names;
    for (const CliCommand& c : commands)
        names.push_back(c.name);
    std::string s = "# bash completion for " + program + ", made from its option tables by `" +
                    program + " completion bash`.\n";
    s += "_" + program + "() {\n";
    s += "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n";
    s += "    local command= i\n";
    s += "    for ((i = 1; i < COMP_CWORD; i++)); do\n";
    s += "        case ${COMP_WORDS[i]} in\n";
    std::string pattern = Joined(names);
    // Spaces become bars to form one case pattern, such as plot|stats. This relies on command
    // names having no spaces.
    std::replace(pattern.begin(), pattern.end(), ' ', '|');
    s += "        " + pattern + ")\n";
    s += "            command=${COMP_WORDS[i]}\n            break ;;\n";
    // Global options that take a value make the loop skip the next word, so a value that happens
    // to equal a command name is not mistaken for the command.
    for (const CliOption& o : global.options)
        if (!o.valueName.empty())
            s += "        --" + o.name + ")\n            ((i++)) ;;\n";
    s += "        esac\n    done\n";
    s += "    COMPREPLY=()\n";
    s += "    case $command:$prev in\n";
    // The global arms have an empty prefix and match ":--name", which is what $command:$prev gives
    // while no command has been typed.
    s += BashValueArms("", global);
    for (const CliCommand& c : commands)
        s += BashValueArms(c.name, c);
    s += "    esac\n";
    s += "    case $command in\n";
    s += "    \"\")\n";
    s += "        if [[ $cur == -* ]]; then\n";
    s += "            COMPREPLY=($(compgen -W \"" + OptionWords(global) +
         " --version\" -- \"$cur\"))\n";
    s += "        else\n";
    s += "            COMPREPLY=($(compgen -W \"" + Joined(names) + "\" -- \"$cur\"))\n";
    s += "        fi ;;\n";
    for (const CliCommand& c : commands) {
        s += "    " + c.name + ")\n";
        s += "        if [[ $cur == -* ]]; then\n";
        s += "            COMPREPLY=($(compgen -W \"" + OptionWords(c) + "\" -- \"$cur\"))\n";
        // These two take words from a fixed list: the command names for help, the shells for
        // completion. Other commands offer files if their operands are files, and otherwise
        // nothing beyond options.
        if (c.name == "help" || c.name == "completion") {
            s += "        else\n";
            s += "            COMPREPLY=($(compgen -W \"" +
                 (c.name == "help" ? Joined(names) : std::string("bash zsh")) +
                 "\" -- \"$cur\"))\n";
        } else if (c.maxOperands > 0 && c.fileOperands) {
            s += "        else\n";
            s += "            COMPREPLY=($(compgen -f -- \"$cur\"))\n";
        }
        s += "        fi ;;\n";
    }
    s += "    esac\n}\n";
    // The filenames option makes bash treat the results as paths, adding a slash to folders and
    // quoting special characters.
    s += "complete -o filenames -F _" + program + " " + program + "\n";
    return s;
}

std::string ZshCompletion(const std::string& program, const CliCommand& global,
                          const std::vector<CliCommand>& commands) {
    // zsh looks for the #compdef tag on the first line of a completion file, so nothing may be
    // written before it.
    std::string s = "#compdef " + program + "\n";
    s += "# zsh completion for " + program + ", made from its option tables by `" + program +
         " completion zsh`.\n";
    s += "_" + program + "() {\n";
    s += "    local -a commands\n    commands=(\n";
    // _describe splits each entry at the colon into name and description. ZshText removes quotes
    // and colons from the summary, which keeps the entry whole.
    for (const CliCommand& c : commands)
        s += "        '" + c.name + ":" + ZshText(c.summary) + "'\n";
    s += "    )\n";
    // Word 1 is the program, so position 2 is where a command or a global option is completed. For
    // later positions the word at 2 selects the command.
    s += "    if (( CURRENT == 2 )); then\n";
    s += "        _describe command commands\n";
    s += "        _arguments" + ZshArguments(global) +
         " \\\n        '--version[Show the version]'\n";
    s += "        return\n    fi\n";
    s += "    case $words[2] in\n";
    for (const CliCommand& c : commands) {
        s += "    " + c.name + ")\n";
        // Dropping the program's name and lowering CURRENT to match makes _arguments see the
        // command as word 1, so its operands are counted from the right place.
        s += "        shift words\n        (( CURRENT-- ))\n";
        s += "        _arguments" + ZshArguments(c) + " ;;\n";
    }
    s += "    esac\n}\n";
    // When zsh autoloads the file, its text runs as the completion function. This call makes that
    // first completion give results instead of only defining the function.
    s += "_" + program + " \"$@\"\n";
    return s;
}
