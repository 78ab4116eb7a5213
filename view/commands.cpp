#include "view/commands.h"

#include "cli/exit_status.h"
#include "cli/options.h"
#include "os/output_file.h"
#include "view/file_waveform.h"
#include "view/plot_painter.h"
#include "view/waveform_window.h"

#include <QApplication>
#include <QBuffer>
#include <QEventLoop>
#include <QImage>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kDefaultWidth = 1200, kDefaultHeight = 600;
constexpr int kMinWidth = 200, kMinHeight = 120, kMostPixels = 8192;

bool ParseSize(const std::string& text, int* width, int* height) {
    const std::size_t x = text.find('x');
    if (x == std::string::npos)
        return false;
    const char* end = text.data() + text.size();
    const auto w = std::from_chars(text.data(), text.data() + x, *width);
    const auto h = std::from_chars(text.data() + x + 1, end, *height);
    return w.ec == std::errc() && w.ptr == text.data() + x && h.ec == std::errc() && h.ptr == end &&
           *width >= kMinWidth && *width <= kMostPixels && *height >= kMinHeight &&
           *height <= kMostPixels;
}

struct Options {
    std::vector<std::string> files;
    std::optional<std::string> output, size;
};

std::vector<int> ReadStatuses() {
    return {kExitCompleted, kExitUsage, kExitNoMemory, kExitUnreadable, kExitMalformed};
}

CliCommand ViewTable(Options*) {
    CliCommand c;
    c.name = "view";
    c.usage = "FILE.csv";
    c.summary = "show a saved file in the waveform window";
    c.description =
        "Opens the waveform window \"波形\" on a file the program saved (the dialog's save\n"
        "or vellobrin capture). With the capture's record beside it (FILE.csv.json) the\n"
        "x axis is in seconds from the first sample and the title names the device, the\n"
        "interval and the date; without it the x axis counts rows. In the window the\n"
        "mouse wheel zooms around the pointer, dragging pans and Home shows every row;\n"
        "+, - and the arrow keys do the same from the keyboard, and Escape closes it.\n";
    c.operandName = "FILE.csv";
    c.minOperands = c.maxOperands = 1;
    c.statuses = ReadStatuses();
    c.statuses.push_back(kExitNoDisplay);
    std::sort(c.statuses.begin(), c.statuses.end());
    c.example = "  vellobrin view run.csv\n";
    return c;
}

CliCommand PlotTable(Options* options) {
    CliCommand c;
    c.name = "plot";
    c.usage = "FILE.csv --output FILE.png [--size WIDTHxHEIGHT]";
    c.summary = "draw a saved file as PNG (no display needed)";
    c.description =
        "Renders the picture vellobrin view shows of a saved file, every row of it, to a\n"
        "PNG image, offscreen: no display is needed. The picture is written under\n"
        "FILE.png.part and put in place when it is whole. An --output that is the file\n"
        "to plot, under any name, is refused before anything is written.\n";
    c.options = {
        {"output",
         "FILE.png",
         "Where the picture goes; - for standard output. Required.",
         [options](const std::string& v, std::string* why) {
             options->output = v;
             *why = "empty";
             return !v.empty();
         },
         {},
         true},
        {"size", "WIDTHxHEIGHT",
         "Its size in pixels, from 200x120 to 8192x8192 (default 1200x600).",
         [options](const std::string& v, std::string* why) {
             int width = 0, height = 0;
             *why = "expected WIDTHxHEIGHT, from 200x120 to 8192x8192";
             options->size = v;
             return ParseSize(v, &width, &height);
         }},
    };
    c.required = {"output"};
    c.operandName = "FILE.csv";
    c.minOperands = c.maxOperands = 1;
    c.statuses = ReadStatuses();
    c.statuses.push_back(kExitOutput);
    std::sort(c.statuses.begin(), c.statuses.end());
    c.example = "  vellobrin plot run.csv --output run.png --size 1600x800\n";
    return c;
}

// Parses a command's words; false once the refusal is said or the help
// printed, with the status in *status.
bool Parse(const CliCommand& command, const std::vector<std::string>& args, Options* options,
           int* status) {
    std::string message;
    switch (ParseCommandLine(command, args, &options->files, &message)) {
    case CliParse::kRun:
        return true;
    case CliParse::kHelp:
        std::fputs(message.c_str(), stdout);
        *status = kExitCompleted;
        return false;
    case CliParse::kError:
        std::fprintf(stderr, "vellobrin %s: %s\n", command.name.c_str(), message.c_str());
        *status = kExitUsage;
        return false;
    }
    return false;
}

// Whether the output would be the input itself, under whatever name (a
// link, another spelling of the path, or standard output sent there).
bool OutputIsInput(const std::string& input, const std::string& output) {
    struct stat in {
    }, out{};
    if (output != "-")
        return SameFile(input, output);
    return stat(input.c_str(), &in) == 0 && fstat(STDOUT_FILENO, &out) == 0 &&
           in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

// SIGPIPE ignored while it lives, and the action there was before after.
class IgnoredSigpipe {
public:
    IgnoredSigpipe() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &m_previous);
    }
    ~IgnoredSigpipe() { sigaction(SIGPIPE, &m_previous, nullptr); }
    IgnoredSigpipe(const IgnoredSigpipe&) = delete;
    IgnoredSigpipe& operator=(const IgnoredSigpipe&) = delete;

private:
    struct sigaction m_previous {};
};

int ReadStatus(CsvStatus status) {
    return status == CsvStatus::kUnreadable ? view_status::kUnreadable : view_status::kMalformed;
}

void PrintWarnings(const char* command, const FileWaveform& file) {
    for (const std::string& w : file.warnings)
        std::fprintf(stderr, "vellobrin %s: warning: %s\n", command, w.c_str());
}

// A Qt application for the command, unless one runs already.
int g_argc = 1;
char g_name[] = "vellobrin";
char* g_argv[] = {g_name, nullptr};

void KeepSerious(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "vellobrin: %s\n", text.toLocal8Bit().constData());
}

} // namespace

CliCommand ViewCommand() {
    return ViewTable(nullptr);
}

CliCommand PlotCommand() {
    static Options unused;
    return PlotTable(&unused);
}

std::string ViewHelp() {
    return CommandHelp("vellobrin", ViewCommand());
}

std::string PlotHelp() {
    return CommandHelp("vellobrin", PlotCommand());
}

namespace {
// A pyramid or an image beyond the memory there is ends the command with a
// message and its status, not with an exception.
template <class Command> int WithinMemory(const char* name, Command command) {
    try {
        return command();
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "vellobrin %s: not enough memory for the picture\n", name);
        return view_status::kNoMemory;
    }
}

int Plot(const std::vector<std::string>& args) {
    Options options;
    int refused = kExitUsage;
    if (!Parse(PlotTable(&options), args, &options, &refused))
        return refused;
    int width = kDefaultWidth, height = kDefaultHeight;
    if (options.size)
        ParseSize(*options.size, &width, &height);

    if (OutputIsInput(options.files[0], *options.output)) {
        std::fprintf(stderr,
                     "vellobrin plot: --output \"%s\": it is the file to plot; the picture needs "
                     "a name of its own\n",
                     options.output->c_str());
        return kExitUsage;
    }

    FileWaveform file;
    if (const CsvStatus status = LoadWaveformFile(options.files[0], &file);
        status != CsvStatus::kRead) {
        std::fprintf(stderr, "vellobrin plot: %s\n", file.message.c_str());
        return ReadStatus(status);
    }
    PrintWarnings("plot", file);

    // Never a display: the picture is made offscreen, whatever the session,
    // and Qt's notes on the session it does not use (no XDG_RUNTIME_DIR, ...)
    // stay out of a script's output.
    // (The handler goes back once the application it was set for has gone.)
    struct Restore {
        bool installed = false;
        QtMessageHandler handler = nullptr;
        ~Restore() {
            if (installed)
                qInstallMessageHandler(handler);
        }
    } restore;
    std::unique_ptr<QGuiApplication> own;
    if (!QCoreApplication::instance()) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        restore.handler = qInstallMessageHandler(KeepSerious);
        restore.installed = true;
        own = std::make_unique<QGuiApplication>(g_argc, g_argv);
    }
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull()) {
        std::fprintf(stderr, "vellobrin plot: not enough memory for a picture of %dx%d\n", width,
                     height);
        return view_status::kNoMemory;
    }
    PaintWaveform(&image, file.waveform.get(), 0.0,
                  static_cast<double>(std::max<int64_t>(file.waveform->Rows(), 1)));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        std::fprintf(stderr, "vellobrin plot: the picture could not be encoded as PNG\n");
        return view_status::kUnwritable;
    }

    // A reader that went away (plot ... --output - | head -c 1) is a
    // picture that cannot be written, said as such, not the end of the
    // process by SIGPIPE.
    const IgnoredSigpipe ignored;
    OutputFile out;
    std::string reason;
    std::size_t stored = 0;
    if (!out.Open(*options.output, &reason) ||
        !out.Write(png.constData(), static_cast<std::size_t>(png.size()), &stored, &reason) ||
        !out.Commit(&reason)) {
        std::fprintf(stderr, "vellobrin plot: %s: cannot be written: %s\n", out.Name().c_str(),
                     reason.c_str());
        out.Discard();
        return view_status::kUnwritable;
    }
    return view_status::kDone;
}

int View(const std::vector<std::string>& args) {
    Options options;
    int refused = kExitUsage;
    if (!Parse(ViewTable(&options), args, &options, &refused))
        return refused;
    // Qt would end the process on an X display it cannot open; offered
    // offscreen after it, it takes that instead, which says there is none.
    // Its notes on the way are this command's one line.
    std::unique_ptr<QApplication> own;
    if (!QCoreApplication::instance()) {
        const char* platform = std::getenv("QT_QPA_PLATFORM");
        const bool choose = !platform || !*platform;
        QtMessageHandler previous = nullptr;
        if (choose) {
            setenv("QT_QPA_PLATFORM", "xcb;offscreen", 1);
            previous = qInstallMessageHandler(KeepSerious);
        }
        own = std::make_unique<QApplication>(g_argc, g_argv);
        if (choose) {
            unsetenv("QT_QPA_PLATFORM");
            qInstallMessageHandler(previous);
            if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
                const char* display = std::getenv("DISPLAY");
                std::fprintf(stderr,
                             "vellobrin view: no display to show the window on (%s%s); vellobrin "
                             "plot renders the picture to a file\n",
                             display && *display ? "cannot open DISPLAY " : "DISPLAY is not set",
                             display && *display ? display : "");
                return view_status::kNoDisplay;
            }
        }
    }
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        std::fprintf(stderr, "vellobrin view: no window system to show the window on\n");
        return view_status::kNoDisplay;
    }

    FileWaveform file;
    if (const CsvStatus status = LoadWaveformFile(options.files[0], &file);
        status != CsvStatus::kRead) {
        std::fprintf(stderr, "vellobrin view: %s\n", file.message.c_str());
        return ReadStatus(status);
    }
    PrintWarnings("view", file);

    auto* window = new WaveformWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setAttribute(Qt::WA_ShowWithoutActivating, false); // alone, it is the one to use
    window->setWindowTitle(QString::fromUtf8("波形 — ") +
                           QString::fromStdString(file.waveform->caption));
    window->SetWaveform(file.waveform);
    QEventLoop loop;
    QObject::connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
    window->show();
    loop.exec();
    return view_status::kDone;
}

} // namespace

int RunPlotCommand(const std::vector<std::string>& args) {
    return WithinMemory("plot", [&] { return Plot(args); });
}

int RunViewCommand(const std::vector<std::string>& args) {
    return WithinMemory("view", [&] { return View(args); });
}
