/*
 * Routes the process from its arguments to a command, to the program's help or to the dialog.
 * VellobrinMain steps over leading driver options, takes the next word as the command and passes
 * those options on before its arguments. One table, built once, feeds the dispatch, the help text,
 * the shell completion and the suggestion for a mistyped word, so a command added there shows up
 * in all. help and completion stand in it without a function, because VellobrinMain calls them
 * itself before it looks the word up. The live view passes a running capture's rows to its window.
 */
#include "app/commands.h"

#include "app/capture.h"
#include "app/capture_options.h"
#include "app/capture_writer.h"
#include "app/convert.h"
#include "app/stop_signals.h"
#include "cli/exit_status.h"
#include "cli/options.h"
#include "framework/app.h"
#include "framework/cmdline.h"
#include "view/commands.h"
#include "view/live_view.h"
#include "view/range_save.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// `capture --view`: the capture's rows to the view's window.
class LiveCaptureView : public CaptureView, public CaptureRowsObserver {
public:
    // Must succeed before Show or Rows, which use m_view without a check.
    int Open() override {
        int status = kExitNoDisplay;
        m_view = LiveView::Open("capture", &status);
        return m_view ? 0 : status;
    }
    int Show(const CaptureShape& shape, const Run& capture) override {
        LiveViewSetup setup;
        setup.names = shape.names;
        setup.secondsPerRow = shape.secondsPerRow;
        setup.caption = shape.output == "-" ? "standard output" : shape.output;
        // Only the file's own name goes into the caption: "/tmp/run.csv" becomes "run.csv". The
        // text for standard output has no slash and stays whole.
        const std::size_t slash = setup.caption.rfind('/');
        if (slash != std::string::npos)
            setup.caption.erase(0, slash + 1);
        // The capture gets this object as its row observer, so its rows come back through Rows.
        // The callback holds references to Show's arguments and must not outlive this call.
        return m_view->Run(
            setup, [&](std::string* inPlace) { return capture(this, inPlace); }, &StopSignal);
    }
    void Rows(const float* first, std::size_t stride, int channels, int64_t firstRow,
              int64_t rows) override {
        // The stride counts floats, not rows: with 4 channels and a thinning step of 10,
        // CaptureWriter passes 40. Its pointer leads into the chunk the next read refills, so the
        // values are good for this call only.
        m_view->Rows(first, stride, channels, firstRow, rows);
    }

private:
    std::unique_ptr<LiveView> m_view;
};

int Capture(const std::vector<std::string>& args) {
    LiveCaptureView view;
    return RunCapture(args, &view);
}

struct Command {
    CliCommand table;
    // Empty for help and completion, which VellobrinMain calls directly; ProgramHelp and Help test
    // it before they treat an entry as a command with help of its own.
    std::function<int(const std::vector<std::string>&)> run;
};

// Options that may stand before the command's word, as they do for the
// dialog: `vellobrin --driver sigrok capture ...`.
bool IsGlobalOption(const std::string& arg) {
    return arg == "--driver" || arg.rfind("--driver=", 0) == 0;
}

CliCommand HelpTable() {
    CliCommand c;
    c.name = "help";
    c.usage = "[COMMAND]";
    c.summary = "show the help of the program or of one command";
    c.operandName = "COMMAND";
    c.maxOperands = 1;
    c.fileOperands = false;
    c.statuses = {kExitCompleted, kExitUsage};
    return c;
}

CliCommand CompletionTable() {
    CliCommand c;
    c.name = "completion";
    c.usage = "bash|zsh";
    c.summary = "print the shell completion script (the package installs both)";
    c.operandName = "SHELL";
    c.minOperands = c.maxOperands = 1;
    c.fileOperands = false;
    c.statuses = {kExitCompleted, kExitUsage};
    return c;
}

// The window saves the rows in view through convert's own writing.
int View(const std::vector<std::string>& args) {
    // Set before the window runs, so a save made from it finds the writer in place.
    SetRangeWriter(&WriteRowRange);
    return RunViewCommand(args);
}

const std::vector<Command>& Commands() {
    // Built on the first call and not changed after, so the pointers Find returns stay good while
    // the program runs. The order here is the order in the help and in the completion tables.
    static const std::vector<Command> commands = [] {
        CaptureOptions capture;
        DevicesOptions devices;
        return std::vector<Command>{
            {CaptureCommand(&capture), &Capture},
            {DevicesCommand(&devices), &RunDevices},
            {ViewCommand(), &View},
            {PlotCommand(), &RunPlotCommand},
            {StatsCommand(), &RunStatsCommand},
            {ConvertCommand(), &RunConvert},
            {HelpTable(), nullptr},
            {CompletionTable(), nullptr},
        };
    }();
    return commands;
}

std::vector<CliCommand> Tables() {
    std::vector<CliCommand> tables;
    for (const Command& c : Commands())
        tables.push_back(c.table);
    return tables;
}

const Command* Find(const std::string& word) {
    for (const Command& c : Commands())
        if (c.table.name == word)
            return &c;
    return nullptr;
}

// The program's help: every command's usage (the manual page's synopsis),
// the dialog's options and statuses, then each command's help.
std::string ProgramHelp() {
    std::string text = "Usage: vellobrin [options]\n";
    for (const Command& c : Commands())
        text += "  or:  vellobrin " + c.table.name + " " + c.table.usage + "\n";
    // The first line of the dialog's help is cut off, as the usage lines above take its place.
    std::string dialog = CommandHelp("vellobrin", AfxCommandLineTable());
    text += dialog.substr(dialog.find('\n') + 1);
    text += "\nCommands:\n";
    for (const Command& c : Commands()) {
        std::string name = c.table.name;
        // Pads the name so that the summaries line up: "view" gets 8 spaces. A name longer than 12
        // letters would be cut short.
        name.resize(12, ' ');
        text += "  vellobrin " + name + c.table.summary + "\n";
    }
    for (const Command& c : Commands()) {
        if (!c.run)
            continue;
        text += "\n" + CommandHelp("vellobrin", c.table);
    }
    return text;
}

int Refuse(const std::string& message) {
    std::fprintf(stderr, "vellobrin: %s\n", message.c_str());
    return kExitUsage;
}

int Help(const std::vector<std::string>& args) {
    std::vector<std::string> operands;
    std::string message;
    const CliParse parsed = ParseCommandLine(HelpTable(), args, &operands, &message);
    if (parsed == CliParse::kError)
        return Refuse(message);
    if (parsed == CliParse::kHelp || operands.empty()) {
        std::fputs(ProgramHelp().c_str(), stdout);
        return kExitCompleted;
    }
    const Command* command = Find(operands[0]);
    if (!command || !command->run)
        return Refuse("help: no command \"" + operands[0] + "\"" +
                      (command ? "" : std::string(" (vellobrin help lists them)")));
    std::fputs(CommandHelp("vellobrin", command->table).c_str(), stdout);
    return kExitCompleted;
}

int Completion(const std::vector<std::string>& args) {
    std::vector<std::string> operands;
    std::string message;
    const CliParse parsed = ParseCommandLine(CompletionTable(), args, &operands, &message);
    if (parsed == CliParse::kHelp) {
        std::fputs(message.c_str(), stdout);
        return kExitCompleted;
    }
    if (parsed == CliParse::kError)
        return Refuse("completion: " + message);
    if (operands[0] != "bash" && operands[0] != "zsh")
        return Refuse("completion: \"" + operands[0] + "\": the shells are bash and zsh");
    const CliCommand global = AfxCommandLineTable();
    const std::string script = operands[0] == "bash" ? BashCompletion("vellobrin", global, Tables())
                                                     : ZshCompletion("vellobrin", global, Tables());
    std::fputs(script.c_str(), stdout);
    // The flush brings out a failed write, such as a full disk, while it can still become the exit
    // status.
    return std::fflush(stdout) == 0 ? kExitCompleted : kExitOutput;
}

} // namespace

int VellobrinMain(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // The command's word: the first that is not a global option or its value.
    std::size_t at = 0;
    std::vector<std::string> globals;
    // For `--driver sigrok capture` the loop takes two words and stops with at = 2, on the
    // command; `--driver=sigrok` carries its value and takes one.
    while (at < args.size() && IsGlobalOption(args[at])) {
        globals.push_back(args[at]);
        if (args[at].find('=') == std::string::npos && at + 1 < args.size())
            globals.push_back(args[++at]);
        ++at;
    }
    if (at < args.size() && !args[at].empty() && args[at][0] != '-') {
        const std::string& word = args[at];
        std::vector<std::string> rest = globals;
        rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end());
        if (word == "help")
            return Help(rest);
        if (word == "completion")
            return Completion(rest);
        if (const Command* command = Find(word))
            return command->run(rest);
        std::vector<std::string> names;
        for (const Command& c : Commands())
            names.push_back(c.table.name);
        const std::string nearest = NearestWord(word, names);
        return Refuse("no command \"" + word + "\"" +
                      (nearest.empty() ? std::string(" (vellobrin help lists them)")
                                       : "; did you mean \"" + nearest + "\"?"));
    }
    // No command word: a help option counts wherever it stands before "--", and otherwise the
    // framework gets the arguments untouched, driver options included.
    for (const std::string& arg : args) {
        if (arg == "--")
            break;
        if (arg == "--help" || arg == "-h" || arg == "-help") {
            std::fputs(ProgramHelp().c_str(), stdout);
            return kExitCompleted;
        }
    }
    return AfxWinMain(argc, argv);
}
