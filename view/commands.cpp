#include "view/commands.h"

#include "export/output_file.h"
#include "view/file_waveform.h"
#include "view/hdf5_waveform.h"
#include "view/plot_painter.h"
#include "view/waveform_window.h"

#include <QApplication>
#include <QBuffer>
#include <QEventLoop>
#include <QImage>
#include <QTimer>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>

namespace {

constexpr int kDefaultWidth = 1200, kDefaultHeight = 600;
constexpr int kMinWidth = 200, kMinHeight = 120, kMostPixels = 8192;
// How often the window looks for rows a running capture has flushed since.
constexpr int kFollowMs = 500;

const char kViewHelp[] = R"(Usage: vellobrin view FILE
Opens the waveform window "波形" on a file the program saved (the dialog's save
or vellobrin capture): a CSV, or an HDF5 capture, known by what it holds. With
the capture's record (beside a CSV as FILE.csv.json, inside an HDF5 file) the
x axis is in seconds from the first sample and the title names the device, the
interval and the date; without it the x axis counts rows. An HDF5 file that a
capture is still writing is followed as it grows. In the window the
mouse wheel zooms around the pointer, dragging pans and Home shows every row;
+, - and the arrow keys do the same from the keyboard, and Escape closes it.

Options:
  -h, --help
      Show this help.

Exit status:
  0    the window was closed
  2    an option is refused
  5    not enough memory for the picture
  6    the file cannot be read (no such file, no permission, a folder)
  7    the file is not in the program's CSV or HDF5 layout, or is cut short or
       damaged; the message names the line or what is wrong
  8    no display to show the window on (vellobrin plot needs none)

Example:
  vellobrin view run.csv
)";

const char kPlotHelp[] = R"(Usage: vellobrin plot FILE --output FILE.png [--size WIDTHxHEIGHT]
Renders the picture vellobrin view shows of a saved file (CSV or HDF5), every
row of it, to a PNG image, offscreen: no display is needed.

Options:
  --output FILE.png
      Where the picture goes; - for standard output.
  --size WIDTHxHEIGHT
      Its size in pixels, from 200x120 to 8192x8192 (default 1200x600).
  -h, --help
      Show this help.

Exit status:
  0    the picture is written (warnings, such as a last line cut short, on
       standard error)
  2    an option or its value is refused
  4    the picture cannot be written (no such folder, disk full, ...)
  5    not enough memory for the picture
  6    the file cannot be read (no such file, no permission, a folder)
  7    the file is not in the program's CSV or HDF5 layout, or is cut short or
       damaged; the message names the line or what is wrong

Example:
  vellobrin plot run.csv --output run.png --size 1600x800
)";

struct Options {
    std::vector<std::string> files;
    std::optional<std::string> output, size;
    bool help = false;
};

// --name VALUE, --name=VALUE; valued lists the options that take one.
bool ParseOptions(const char* command, const std::vector<std::string>& args,
                  const std::vector<std::string>& valued, Options* options) {
    auto fail = [command](const std::string& why) {
        std::fprintf(stderr, "vellobrin %s: %s (see vellobrin %s --help)\n", command, why.c_str(),
                     command);
        return false;
    };
    bool positionalOnly = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (positionalOnly || arg == "-" || !arg.starts_with("-")) {
            options->files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            positionalOnly = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            options->help = true;
            continue;
        }
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        if (!name.starts_with("--") ||
            std::find(valued.begin(), valued.end(), name.substr(2)) == valued.end())
            return fail("unknown option " + name);
        std::string value;
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            return fail(name + " needs a value");
        }
        std::optional<std::string>& slot = name == "--output" ? options->output : options->size;
        if (slot)
            return fail(name + " is given twice");
        if (value.empty())
            return fail(name + " needs a value");
        slot = value;
    }
    return true;
}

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

std::string ViewHelp() {
    return kViewHelp;
}

std::string PlotHelp() {
    return kPlotHelp;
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
    if (!ParseOptions("plot", args, {"output", "size"}, &options))
        return view_status::kBadOption;
    if (options.help) {
        std::fputs(kPlotHelp, stdout);
        return view_status::kDone;
    }
    auto fail = [](const std::string& why) {
        std::fprintf(stderr, "vellobrin plot: %s (see vellobrin plot --help)\n", why.c_str());
        return view_status::kBadOption;
    };
    if (options.files.size() != 1)
        return fail(options.files.empty() ? "no file to plot" : "one file at a time");
    if (!options.output)
        return fail("no --output for the picture");
    int width = kDefaultWidth, height = kDefaultHeight;
    if (options.size && !ParseSize(*options.size, &width, &height))
        return fail("--size " + *options.size +
                    ": expected WIDTHxHEIGHT, from 200x120 to 8192x8192");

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

    OutputFile out;
    std::string reason;
    std::size_t stored = 0;
    if (!out.Open(*options.output, &reason) ||
        !out.Write(png.constData(), static_cast<std::size_t>(png.size()), &stored, &reason) ||
        !out.Close(&reason)) {
        std::fprintf(stderr, "vellobrin plot: %s: cannot be written: %s\n", out.Name().c_str(),
                     reason.c_str());
        out.Discard();
        return view_status::kUnwritable;
    }
    return view_status::kDone;
}

int View(const std::vector<std::string>& args) {
    Options options;
    if (!ParseOptions("view", args, {}, &options))
        return view_status::kBadOption;
    if (options.help) {
        std::fputs(kViewHelp, stdout);
        return view_status::kDone;
    }
    if (options.files.size() != 1) {
        std::fprintf(stderr, "vellobrin view: %s (see vellobrin view --help)\n",
                     options.files.empty() ? "no file to view" : "one file at a time");
        return view_status::kBadOption;
    }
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
    // An HDF5 file that a capture is still writing is followed as it grows.
    std::unique_ptr<Hdf5Waveform> follow;
    if (IsHdf5File(options.files[0]))
        follow = std::make_unique<Hdf5Waveform>(options.files[0]);
    if (const CsvStatus status =
            follow ? follow->Load(&file) : LoadWaveformFile(options.files[0], &file);
        status != CsvStatus::kRead) {
        std::fprintf(stderr, "vellobrin view: %s\n", file.message.c_str());
        return ReadStatus(status);
    }
    PrintWarnings("view", file);
    if (follow && !follow->Running())
        follow.reset();

    auto* window = new WaveformWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setAttribute(Qt::WA_ShowWithoutActivating, false); // alone, it is the one to use
    window->setWindowTitle(QString::fromUtf8("波形 — ") +
                           QString::fromStdString(file.waveform->caption));
    window->SetWaveform(file.waveform);
    QEventLoop loop;
    QObject::connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
    QTimer growing;
    if (follow) {
        QObject::connect(&growing, &QTimer::timeout, window, [&] {
            std::string message;
            const double x0 = window->First(), x1 = window->Last();
            const double rows = window->Shown() ? static_cast<double>(window->Shown()->Rows()) : 0;
            if (std::shared_ptr<Waveform> grown = follow->Grow(&message)) {
                // Showing every row, it goes on doing so; a closer look stays.
                window->SetWaveform(grown);
                if (x0 > 0.0 || x1 < rows)
                    window->ShowRows(x0, x1);
            } else if (!message.empty()) {
                std::fprintf(stderr, "vellobrin view: warning: %s: %s; no longer followed\n",
                             options.files[0].c_str(), message.c_str());
                growing.stop();
            }
        });
        growing.start(kFollowMs);
    }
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
