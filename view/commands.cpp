/*
 * Runs the view, plot and stats commands: it parses their words, loads the file they name, then
 * shows it in a window, renders it to a picture or prints its measurements. Each Run function
 * passes through WithinMemory to a body that returns the exit status. The command tables serve
 * twice: built on an Options they store what is parsed, built on null they describe the command
 * for the help. Channels and ranges are checked after loading, since they depend on the file's
 * names and rows. Plot and View share the static argc and argv for the Qt application they may
 * create.
 */
#include "view/commands.h"

#include "cli/exit_status.h"
#include "cli/options.h"
#include "os/output_file.h"
#include "view/display.h"
#include "view/file_waveform.h"
#include "view/hdf5_waveform.h"
#include "view/measurements.h"
#include "view/plot_painter.h"
#include "view/row_range.h"
#include "view/waveform_window.h"

#include <QApplication>
#include <QBuffer>
#include <QEventLoop>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSvgGenerator>
#include <QTimer>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <optional>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kDefaultWidth = 1200, kDefaultHeight = 600;
// The limits of --size hold for each side, in pixels at 96 dpi. Plot also derives the limit of a
// scaled PNG from kMostPixels: four times 8192, or 32768 pixels a side.
constexpr int kMinWidth = 200, kMinHeight = 120, kMostPixels = 8192;
constexpr int kMinDpi = 24, kMostDpi = 1200, kScreenDpi = 96;
// How often the window looks for rows a running capture has flushed since.
constexpr int kFollowMs = 500;

// Splits at the first x and needs both halves read to their ends, so "1200x600px" and "1200 x600"
// are refused. std::from_chars takes no leading blanks or plus sign and reports a number that
// overflows int. The outputs may have been written even when the result is false, so use them only
// after true.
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

// What a command line gave. The setters in the command tables fill values and flags, and
// ParseCommandLine fills files. Values are still text here; the commands convert and check them.
struct Options {
    std::vector<std::string> files;
    std::map<std::string, std::string> values; // by name, without the dashes
    std::vector<std::string> flags;

    // An empty result means the option was not given, which lets the caller apply its own default
    // or tell an explicit range from none.
    std::optional<std::string> Value(const std::string& name) const {
        const auto found = values.find(name);
        return found == values.end() ? std::nullopt : std::optional(found->second);
    }
    bool Flag(const std::string& name) const {
        return std::find(flags.begin(), flags.end(), name) != flags.end();
    }
};

// An option whose value the command reads from Options::values, and one
// that it finds among the flags.
CliOption Valued(Options* o, const std::string& name, const std::string& valueName,
                 const std::string& description, std::vector<std::string> choices = {},
                 bool file = false) {
    // The setter keeps the raw pointer, so the Options must outlive the table. It copies the name,
    // since the argument may be a temporary. With a null Options it still judges the value but
    // stores nothing.
    return {name,
            valueName,
            description,
            [o, name](const std::string& v, std::string* why) {
                // The value is stored and the reason is set before the verdict, so neither tells
                // whether the value was accepted; the return value does. An empty value is
                // refused, which spares ParseChannels an empty list.
                if (o)
                    o->values[name] = v;
                *why = "empty";
                return !v.empty();
            },
            std::move(choices),
            file};
}

CliOption Flag(Options* o, const std::string& name, const std::string& description) {
    // The empty value name sets a flag apart from a valued option, and the setter ignores the text
    // it is handed. A repeated flag is stored twice, which Options::Flag does not mind.
    return {name, "", description, [o, name](const std::string&, std::string*) {
                if (o)
                    o->flags.push_back(name);
                return true;
            }};
}

const char kRangeText[] = "Only the rows from T up to T: seconds when the capture's record gives "
                          "the interval (a unit may follow: 2ms, 150us), rows otherwise.";
const char kChannelsText[] = "Only these channels, by name or as n for CHn: --channels 0,2.";

// The statuses shared by the three commands, as each of them loads a file. A table appends its own
// and sorts the list again, because an appended status need not be the highest.
std::vector<int> ReadStatuses() {
    return {kExitCompleted, kExitUsage, kExitNoMemory, kExitUnreadable, kExitMalformed};
}

// The parameter is unnamed because view has no options to store. It is kept so that the three
// tables are built in the same way.
CliCommand ViewTable(Options*) {
    CliCommand c;
    c.name = "view";
    c.usage = "FILE";
    c.summary = "show a saved file (CSV or HDF5) in the waveform window";
    c.description =
        "Opens the waveform window \"波形\" on a file the program saved (the dialog's save\n"
        "or vellobrin capture): a CSV, or an HDF5 capture, known by what it holds. With\n"
        "the capture's record (beside a CSV as FILE.csv.json, inside an HDF5 file) the\n"
        "x axis is in seconds from the first sample and the title names the device, the\n"
        "interval and the date; without it the x axis counts rows. An HDF5 file that a\n"
        "capture is still writing is followed as it grows. Channels are drawn in lanes\n"
        "of their own, or overlaid.\n"
        "\n"
        "In the window:\n"
        "  wheel, + and -        zoom by 2x (around the pointer, or the middle)\n"
        "  drag, arrow keys      pan; Home shows every row\n"
        "  Shift+drag or right-button drag\n"
        "                        zoom to the band dragged over\n"
        "  click                 place cursor 1, then cursor 2, in turn\n"
        "  C                     place both cursors, or remove them\n"
        "  X                     choose the cursor that [ and ] (or , and .) move by a\n"
        "                        pixel column, { and } by ten\n"
        "  legend click, digit n hide or show a channel (n: CHn)\n"
        "  L                     lanes or one overlaid plot\n"
        "  S                     save the rows in view, every one, to a CSV or HDF5 file\n"
        "                        (as convert --from --to; the extension chooses)\n"
        "  Escape                close the window\n"
        "Below the plot: t1, t2, Δt and 1/Δt of the cursors, and for each shown channel\n"
        "its values at the cursors, ΔV, and its minimum, maximum, peak-to-peak, mean,\n"
        "RMS and frequency over the visible rows, or between the cursors when both are\n"
        "placed (as vellobrin stats prints them).\n";
    c.operandName = "FILE";
    c.minOperands = c.maxOperands = 1;
    c.statuses = ReadStatuses();
    c.statuses.push_back(kExitNoDisplay);
    std::sort(c.statuses.begin(), c.statuses.end());
    c.example = "  vellobrin view run.csv\n";
    return c;
}

CliCommand PlotTable(Options* o) {
    CliCommand c;
    c.name = "plot";
    c.usage = "FILE --output FILE.png|.svg|.pdf [options]";
    c.summary = "draw a saved file as PNG, SVG or PDF (no display needed)";
    c.description =
        "Renders the picture vellobrin view shows of a saved file (CSV or HDF5), every\n"
        "row of it or a range, offscreen: no display is needed. PNG is an image; SVG and\n"
        "PDF are vectors. The picture is written under FILE.part and put in place when\n"
        "it is whole. An --output that is the file to plot, under any name, is refused\n"
        "before anything is written.\n";
    c.options = {
        Valued(o, "output", "FILE",
               "Where the picture goes; - for standard output. Its extension (.png, .svg or "
               ".pdf) chooses the format; any other is refused unless --format names one. "
               "Required.",
               {}, true),
        Valued(o, "format", "png|svg|pdf",
               "The format, whatever the extension (default: by the extension; PNG for "
               "standard output).",
               {"png", "svg", "pdf"}),
        Valued(o, "size", "WIDTHxHEIGHT",
               "Its size at 96 dpi, from 200x120 to 8192x8192 (default 1200x600)."),
        Valued(o, "dpi", "N",
               "A PNG of N dots per inch, from 24 to 1200: --size x N/96 pixels with text and "
               "traces scaled alike, for print and HiDPI screens (default 96)."),
        Valued(o, "channels", "LIST", kChannelsText),
        Valued(o, "from", "T", kRangeText),
        Valued(o, "to", "T", kRangeText),
        Flag(o, "lanes",
             "Each channel in a lane of its own with its own volts axis (the default for two "
             "channels or more)."),
        Flag(o, "overlay", "All the channels on one plot."),
    };
    // --size is read whole here, so its refusal names it as every other does.
    c.options[2].set = [o](const std::string& v, std::string* why) {
        // The index 2 is the place of size in the list above, so an option inserted before it must
        // move the index too. The numbers parsed here are dropped; Plot parses the stored text
        // again and can rely on it to succeed.
        int width = 0, height = 0;
        *why = "expected WIDTHxHEIGHT, from 200x120 to 8192x8192";
        if (o)
            o->values["size"] = v;
        return ParseSize(v, &width, &height);
    };
    // Plot dereferences the value of output without testing it and relies on this requirement.
    c.required = {"output"};
    c.operandName = "FILE";
    c.minOperands = c.maxOperands = 1;
    c.statuses = ReadStatuses();
    c.statuses.push_back(kExitOutput);
    std::sort(c.statuses.begin(), c.statuses.end());
    c.example = "  vellobrin plot run.csv --output run.png --size 1600x800\n"
                "  vellobrin plot run.csv --output run.svg --channels 0,1 --from 0 --to 5ms\n";
    return c;
}

CliCommand StatsTable(Options* o) {
    CliCommand c;
    c.name = "stats";
    c.usage = "FILE [--channels LIST] [--from T] [--to T] [--format text|csv|json]";
    c.summary = "print each channel's measurements (no display needed)";
    c.description =
        "Prints, for each channel of a saved file, the measurements the waveform window\n"
        "shows: minimum, maximum, peak-to-peak, mean and RMS in volts, and the frequency\n"
        "of its fundamental, computed from every sample of the range. No display is\n"
        "needed.\n"
        "\n"
        "The frequency counts rising crossings of the middle of the channel's range,\n"
        "with a hysteresis of a tenth of its peak-to-peak on either side, over the whole\n"
        "periods between the first crossing and the last; with fewer than two\n"
        "crossings it is unknown. Without the capture's record (FILE.csv.json) time is\n"
        "counted in rows, and the frequency in cycles per row.\n";
    c.options = {
        Valued(o, "channels", "LIST", kChannelsText),
        Valued(o, "from", "T", kRangeText),
        Valued(o, "to", "T", kRangeText),
        Valued(o, "format", "text|csv|json",
               "A table to read (default), CSV with a header, or one JSON object.",
               {"text", "csv", "json"}),
    };
    c.operandName = "FILE";
    c.minOperands = c.maxOperands = 1;
    c.statuses = ReadStatuses();
    c.statuses.push_back(kExitOutput);
    std::sort(c.statuses.begin(), c.statuses.end());
    c.example = "  vellobrin stats run.csv --channels 0 --from 1ms --to 2ms --format json\n";
    return c;
}

// Parses a command's words; false once the refusal is said or the help
// printed, with the status in *status.
bool Parse(const CliCommand& command, const std::vector<std::string>& args, Options* options,
           int* status) {
    // The command must have been built on the same Options that is passed here: its setters fill
    // the values and flags, while the operands arrive through files. Help goes to standard output
    // and counts as completed; a refusal goes to standard error with the usage status.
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
    // Reached only by a value outside the enumerators above.
    return false;
}

// Whether the output would be the input itself, under whatever name (a
// link, another spelling of the path, or standard output sent there).
bool OutputIsInput(const std::string& input, const std::string& output) {
    struct stat in {
    }, out{};
    if (output != "-")
        return SameFile(input, output);
    // Device and inode are compared together, since an inode number is unique only within its
    // device. If either call fails the answer is false, and a missing input is then reported when
    // Plot loads it.
    return stat(input.c_str(), &in) == 0 && fstat(STDOUT_FILENO, &out) == 0 &&
           in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

// SIGPIPE ignored while it lives, and the action there was before after.
class IgnoredSigpipe {
public:
    // With the signal ignored, a write to a pipe without a reader fails with EPIPE, which the
    // caller can report. The action holds for the whole process, so the previous one is saved for
    // the destructor.
    IgnoredSigpipe() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &m_previous);
    }
    ~IgnoredSigpipe() { sigaction(SIGPIPE, &m_previous, nullptr); }
    // A copy would put the previous action back a second time, and too early if it died first.
    IgnoredSigpipe(const IgnoredSigpipe&) = delete;
    IgnoredSigpipe& operator=(const IgnoredSigpipe&) = delete;

private:
    struct sigaction m_previous {};
};

int ReadStatus(CsvStatus status) {
    // Meant for a status other than kRead: whatever is not unreadable counts as malformed.
    return status == CsvStatus::kUnreadable ? view_status::kUnreadable : view_status::kMalformed;
}

void PrintWarnings(const char* command, const FileWaveform& file) {
    for (const std::string& w : file.warnings)
        std::fprintf(stderr, "vellobrin %s: warning: %s\n", command, w.c_str());
}

// A Qt application for the command, unless one runs already.
int g_argc = 1;
// Qt keeps references to argc and argv for as long as the application lives, so they have static
// storage. The name is an array because argv takes writable characters.
char g_name[] = "vellobrin";
char* g_argv[] = {g_name, nullptr};

// Installed while Qt starts up. Debug, info and warning messages are dropped; critical and fatal
// ones still reach standard error.
void KeepSerious(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "vellobrin: %s\n", text.toLocal8Bit().constData());
}

} // namespace

// Qt would end the process on an X display it cannot open; offered
// offscreen after it, it takes that instead, which says there is none.
// Its notes on the way are the command's one line.
int OpenDisplay(const char* command, const char* without, std::unique_ptr<QApplication>* own) {
    // An application that already runs is used as it is, and own stays empty. Otherwise own
    // receives the new one and the caller must keep it alive longer than its windows.
    if (!QCoreApplication::instance()) {
        const char* platform = std::getenv("QT_QPA_PLATFORM");
        // An empty variable counts as unset. A platform the user did name is left alone, so
        // choosing offscreen on purpose is not taken for a missing display below.
        const bool choose = !platform || !*platform;
        QtMessageHandler previous = nullptr;
        if (choose) {
            setenv("QT_QPA_PLATFORM", "xcb;offscreen", 1);
            previous = qInstallMessageHandler(KeepSerious);
        }
        *own = std::make_unique<QApplication>(g_argc, g_argv);
        if (choose) {
            // The application has read the variable by now. Removing it keeps the choice from
            // programs started later, and the message handler goes back at the same time.
            unsetenv("QT_QPA_PLATFORM");
            qInstallMessageHandler(previous);
            // The platform's name tells whether xcb was passed over for the second choice. The
            // application in own exists in this case too, although the caller is told there is no
            // display.
            if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
                const char* display = std::getenv("DISPLAY");
                std::fprintf(stderr, "vellobrin %s: no display to show the window on (%s%s); %s\n",
                             command,
                             display && *display ? "cannot open DISPLAY " : "DISPLAY is not set",
                             display && *display ? display : "", without);
                return view_status::kNoDisplay;
            }
        }
    }
    // An application that ran before may be a plain QCoreApplication or QGuiApplication, and
    // widgets need a QApplication.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        std::fprintf(stderr, "vellobrin %s: no window system to show the window on\n", command);
        return view_status::kNoDisplay;
    }
    return view_status::kDone;
}

CliCommand ViewCommand() {
    // A null Options gives a table that describes the command but stores nothing.
    return ViewTable(nullptr);
}

CliCommand PlotCommand() {
    return PlotTable(nullptr);
}

CliCommand StatsCommand() {
    return StatsTable(nullptr);
}

std::string ViewHelp() {
    return CommandHelp("vellobrin", ViewCommand());
}

std::string PlotHelp() {
    return CommandHelp("vellobrin", PlotCommand());
}

std::string StatsHelp() {
    return CommandHelp("vellobrin", StatsCommand());
}

namespace {
// A pyramid or an image beyond the memory there is ends the command with a
// message and its status, not with an exception.
template <class Command> int WithinMemory(const char* name, Command command) {
    // Only std::bad_alloc is caught; other exceptions pass through. Render throws it as well when
    // Qt returns a null image, so both kinds of shortage end with the same message and status.
    try {
        return command();
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "vellobrin %s: not enough memory for the picture\n", name);
        return view_status::kNoMemory;
    }
}

bool ParseRange(const Options& options, const Waveform& w, int64_t* first, int64_t* end,
                std::string* why) {
    // A bound that was not given is passed on as an empty optional. The row interval goes along
    // because it decides whether the texts mean seconds or rows.
    return RowRange(options.Value("from"), options.Value("to"), w.secondsPerRow, w.Rows(), first,
                    end, why);
}

// The channels of --channels, by name or as n for CHn, in the file's order.
bool ParseChannels(const Options& options, const Waveform& w, std::vector<int>* picked,
                   std::string* why) {
    // The names are marked in a table of flags first and collected afterwards, so the order and
    // repeats in the list do not matter: with three channels, "2,0,2" picks 0 and 2.
    picked->clear();
    const std::optional<std::string> list = options.Value("channels");
    if (!list) {
        for (int c = 0; c < w.Channels(); ++c)
            picked->push_back(c);
        return true;
    }
    std::vector<bool> chosen(static_cast<std::size_t>(w.Channels()), false);
    std::size_t from = 0;
    // The comparison includes the end of the text, so a trailing comma yields one last empty item:
    // "0," is looked up as "0" and "". Such an item goes through the same search and is refused
    // unless a channel answers to it.
    while (from <= list->size()) {
        std::size_t comma = list->find(',', from);
        if (comma == std::string::npos)
            comma = list->size();
        const std::string item = list->substr(from, comma - from);
        from = comma + 1;
        int found = -1;
        // Exact names are tried over the whole file before the CH form, so a channel named "2"
        // wins over CH2. Within one pass the first match in file order is taken.
        for (int c = 0; c < w.Channels() && found < 0; ++c)
            if (w.names[static_cast<std::size_t>(c)] == item)
                found = c;
        for (int c = 0; c < w.Channels() && found < 0; ++c)
            if (w.names[static_cast<std::size_t>(c)] == "CH" + item)
                found = c;
        if (found < 0) {
            std::string names;
            for (const std::string& n : w.names)
                names += (names.empty() ? "" : ", ") + n;
            *why = "--channels " + *list + ": no channel \"" + item + "\" in the file (it has " +
                   names + ")";
            return false;
        }
        chosen[static_cast<std::size_t>(found)] = true;
    }
    for (int c = 0; c < w.Channels(); ++c)
        if (chosen[static_cast<std::size_t>(c)])
            picked->push_back(c);
    return true;
}

std::string Lower(std::string text) {
    // Converts ASCII letters only, so the result does not depend on the locale and UTF-8 bytes
    // stay as they are.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The picture in its format: PNG from the image, SVG and PDF as vectors.
bool Render(const std::string& format, const Waveform* w, const PlotOptions& plot, int width,
            int height, int dpi, QByteArray* bytes, std::string* why) {
    // Each format writes into bytes through this buffer, which must be open before a painter or
    // encoder starts. Text drawing needs a Qt GUI application, which Plot makes sure of
    // beforehand.
    QBuffer buffer(bytes);
    buffer.open(QIODevice::WriteOnly);
    const QSize size(width, height);
    if (format == "svg") {
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(size);
        // The view box equals the size, so one painter unit is one pixel at 96 dpi.
        svg.setViewBox(QRect(QPoint(0, 0), size));
        svg.setResolution(kScreenDpi);
        svg.setTitle(QString::fromStdString(w->caption));
        QPainter painter;
        if (!painter.begin(&svg)) {
            *why = "the picture could not be drawn as SVG";
            return false;
        }
        PaintWaveform(&painter, size, w, plot);
        painter.end();
        return true;
    }
    if (format == "pdf") {
        QPdfWriter pdf(&buffer);
        pdf.setResolution(kScreenDpi);
        // Pages are measured in points of 1/72 inch: 1200x600 pixels at 96 dpi become 900x450
        // points. ExactMatch keeps Qt from replacing them with a standard paper size close by. At
        // the writer's resolution of 96, the painter then has the same units as the size asked
        // for.
        pdf.setPageSize(QPageSize(QSizeF(width * 72.0 / kScreenDpi, height * 72.0 / kScreenDpi),
                                  QPageSize::Point, QString(), QPageSize::ExactMatch));
        // Without margins the painter's origin is the corner of the page and the picture fills it.
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        pdf.setTitle(QString::fromStdString(w->caption));
        pdf.setCreator(QStringLiteral("vellobrin plot"));
        QPainter painter;
        if (!painter.begin(&pdf)) {
            *why = "the picture could not be drawn as PDF";
            return false;
        }
        PaintWaveform(&painter, size, w, plot);
        // Ending the painter completes the document, so bytes is whole when this returns.
        painter.end();
        return true;
    }
    PlotOptions scaled = plot;
    // The dpi matters for PNG alone. At 192 the scale is 2, so 1200x600 becomes an image of
    // 2400x1200 with text and traces twice as large.
    scaled.scale = static_cast<double>(dpi) / kScreenDpi;
    QImage image(static_cast<int>(std::lround(width * scaled.scale)),
                 static_cast<int>(std::lround(height * scaled.scale)), QImage::Format_RGB32);
    // QImage reports a failed allocation as a null image and does not throw, so it is turned into
    // the exception that WithinMemory handles.
    if (image.isNull())
        throw std::bad_alloc();
    PaintWaveform(&image, w, scaled);
    // PNG stores its density in dots per metre: 96 dpi is 96 / 0.0254, rounded to 3780. It tells a
    // viewer the size in print and does not change the pixels.
    image.setDotsPerMeterX(static_cast<int>(std::lround(dpi / 0.0254)));
    image.setDotsPerMeterY(static_cast<int>(std::lround(dpi / 0.0254)));
    if (!image.save(&buffer, "PNG")) {
        *why = "the picture could not be encoded as PNG";
        return false;
    }
    return true;
}

int Plot(const std::vector<std::string>& args) {
    Options options;
    int refused = kExitUsage;
    // The table is a temporary that lives through this call, long enough for its setters to fill
    // options.
    if (!Parse(PlotTable(&options), args, &options, &refused))
        return refused;
    auto fail = [](const std::string& why) {
        std::fprintf(stderr, "vellobrin plot: %s (see vellobrin plot --help)\n", why.c_str());
        return view_status::kBadOption;
    };
    const std::optional<std::string> output = options.Value("output");
    int width = kDefaultWidth, height = kDefaultHeight;
    // The result can be ignored because the table's setter has already accepted this text; without
    // --size the defaults stay.
    if (const auto size = options.Value("size"))
        ParseSize(*size, &width, &height);
    // Checked before the file is loaded or the output opened, so a refusal leaves the input
    // untouched.
    if (OutputIsInput(options.files[0], *output)) {
        std::fprintf(stderr,
                     "vellobrin plot: --output \"%s\": it is the file to plot; the picture needs "
                     "a name of its own\n",
                     output->c_str());
        return kExitUsage;
    }
    // The format by --format, else by the extension; a name that says
    // another format never gets PNG bytes under it.
    std::string format;
    if (const auto f = options.Value("format")) {
        format = Lower(*f);
        if (format != "png" && format != "svg" && format != "pdf")
            return fail("--format \"" + *f + "\": expected png, svg or pdf");
    } else if (*output == "-") {
        format = "png";
    } else {
        // A dot counts only after the last slash, so "out.d/picture" has no extension and is
        // refused, while "a.PNG" gives png.
        const std::size_t slash = output->rfind('/');
        const std::size_t dot = output->rfind('.');
        const std::string extension =
            dot == std::string::npos || (slash != std::string::npos && dot < slash)
                ? std::string()
                : Lower(output->substr(dot + 1));
        if (extension != "png" && extension != "svg" && extension != "pdf")
            return fail(*output +
                        ": the format is chosen by the extension .png, .svg or .pdf, or by "
                        "--format png|svg|pdf");
        format = extension;
    }
    int dpi = kScreenDpi;
    if (const auto d = options.Value("dpi")) {
        // The whole text must be the number, so "96dpi" is refused. The range is checked for the
        // other formats too, though they do not use the value.
        const auto [next, ec] = std::from_chars(d->data(), d->data() + d->size(), dpi);
        if (ec != std::errc() || next != d->data() + d->size() || dpi < kMinDpi || dpi > kMostDpi)
            return fail("--dpi \"" + *d + "\": expected a whole number from 24 to 1200");
        // Computed in 64 bits and before anything is allocated. A side of 8192 at 384 dpi gives
        // exactly 32768 and passes; at 1200 dpi it gives 102400 and is refused.
        if (static_cast<int64_t>(width) * dpi / kScreenDpi > 4 * kMostPixels ||
            static_cast<int64_t>(height) * dpi / kScreenDpi > 4 * kMostPixels)
            return fail("--size " + std::to_string(width) + "x" + std::to_string(height) +
                        " at --dpi " + *d + " is more than 32768 pixels a side");
    }
    if (options.Flag("lanes") && options.Flag("overlay"))
        return fail("--lanes and --overlay exclude each other");

    FileWaveform file;
    if (const CsvStatus status = LoadWaveformFile(options.files[0], &file);
        status != CsvStatus::kRead) {
        std::fprintf(stderr, "vellobrin plot: %s\n", file.message.c_str());
        return ReadStatus(status);
    }
    PrintWarnings("plot", file);
    const Waveform& w = *file.waveform;
    PlotOptions plot;
    std::vector<int> picked;
    std::string why;
    int64_t first = 0, end = 0;
    // The range is parsed only when a bound was given. The channels come first, so if both are
    // wrong the message is about the channels.
    if (!ParseChannels(options, w, &picked, &why) ||
        ((options.Value("from") || options.Value("to")) &&
         !ParseRange(options, w, &first, &end, &why)))
        return fail(why);
    // Without a range, x0 and x1 keep the defaults of PlotOptions. They are row numbers, even
    // where the user gave seconds.
    if (options.Value("from") || options.Value("to")) {
        plot.x0 = static_cast<double>(first);
        plot.x1 = static_cast<double>(end);
    }
    // Starts with each channel hidden and uncovers the picked ones, so hidden has one entry for
    // each channel of the file.
    plot.hidden.assign(static_cast<std::size_t>(w.Channels()), true);
    for (const int c : picked)
        plot.hidden[static_cast<std::size_t>(c)] = false;
    // Lanes are the default, so only --overlay has to be looked at.
    plot.lanes = !options.Flag("overlay");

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
    // Declared after restore, so it is destroyed first: messages from the application's shutdown
    // still meet KeepSerious before the earlier handler returns.
    std::unique_ptr<QGuiApplication> own;
    if (!QCoreApplication::instance()) {
        // The last argument lets this replace a platform that the environment names.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        restore.handler = qInstallMessageHandler(KeepSerious);
        restore.installed = true;
        own = std::make_unique<QGuiApplication>(g_argc, g_argv);
    }
    // The whole picture is made in memory before the output is opened, so a failed rendering
    // leaves an existing output file as it was.
    QByteArray bytes;
    if (!Render(format, &w, plot, width, height, dpi, &bytes, &why)) {
        std::fprintf(stderr, "vellobrin plot: %s\n", why.c_str());
        return view_status::kUnwritable;
    }

    // A reader that went away (plot ... --output - | head -c 1) is a
    // picture that cannot be written, said as such, not the end of the
    // process by SIGPIPE.
    const IgnoredSigpipe ignored;
    OutputFile out;
    std::string reason;
    std::size_t stored = 0;
    // The steps run in this order and stop at the first failure, which leaves its cause in reason.
    // Discard follows whichever step failed, a failed Open included.
    if (!out.Open(*output, &reason) ||
        !out.Write(bytes.constData(), static_cast<std::size_t>(bytes.size()), &stored, &reason) ||
        !out.Commit(&reason)) {
        std::fprintf(stderr, "vellobrin plot: %s: cannot be written: %s\n", out.Name().c_str(),
                     reason.c_str());
        out.Discard();
        return view_status::kUnwritable;
    }
    return view_status::kDone;
}

// The fewest digits that read back as the same double, independent of the locale.
std::string Shortest(double v) {
    std::array<char, 32> text{};
    return {text.data(), std::to_chars(text.data(), text.data() + text.size(), v).ptr};
}

// A separate overload because the digits depend on the type: 0.1f gives "0.1", but widened to
// double it would give 0.10000000149011612.
std::string Shortest(float v) {
    std::array<char, 32> text{};
    return {text.data(), std::to_chars(text.data(), text.data() + text.size(), v).ptr};
}

std::string JsonNumber(double v) {
    // JSON has no notation for infinity or NaN, so they become null.
    return std::isfinite(v) ? Shortest(v) : "null";
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string CsvField(const std::string& text) {
    // Plain names go out unquoted. A comma, quote or line break forces quotes around the field,
    // with inner quotes doubled: a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (const char ch : text)
        out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return out + "\"";
}

int Stats(const std::vector<std::string>& args) {
    Options options;
    int refused = kExitUsage;
    if (!Parse(StatsTable(&options), args, &options, &refused))
        return refused;
    auto fail = [](const std::string& why) {
        std::fprintf(stderr, "vellobrin stats: %s (see vellobrin stats --help)\n", why.c_str());
        return view_status::kBadOption;
    };
    const std::string format = options.Value("format").value_or("text");
    if (format != "text" && format != "csv" && format != "json")
        return fail("--format \"" + format + "\": expected text, csv or json");

    FileWaveform file;
    if (const CsvStatus status = LoadWaveformFile(options.files[0], &file, true);
        status != CsvStatus::kRead) {
        std::fprintf(stderr, "vellobrin stats: %s\n", file.message.c_str());
        return ReadStatus(status);
    }
    PrintWarnings("stats", file);
    const Waveform& w = *file.waveform;
    std::vector<int> picked;
    // For a file without rows and without a requested range these stay 0, so the measuring below
    // runs over an empty range.
    int64_t first = 0, end = 0;
    std::string why;
    if (!ParseChannels(options, w, &picked, &why))
        return fail(why);
    // A header alone has nothing to measure, and says so, unless a range
    // was asked of it.
    if ((w.Rows() > 0 || options.Value("from") || options.Value("to")) &&
        !ParseRange(options, w, &first, &end, &why))
        return fail(why);
    // The shared pointer stays in a local so that the samples live while Measure reads them
    // through a bare pointer. It is null when the waveform holds no raw values.
    const std::shared_ptr<const float> values = w.raw ? w.raw->Values() : nullptr;
    // The results follow the order of picked: m[i] belongs to channel picked[i], not to channel i.
    const std::vector<Measurement> m = Measure(values.get(), w.Channels(), first, end, picked);

    // Decides the units of all three formats: seconds and hertz with a known row interval, rows
    // and cycles per row without one.
    const bool seconds = w.secondsPerRow > 0.0;
    auto frequency = [&](const Measurement& x) -> std::optional<double> {
        const auto f = x.CyclesPerRow();
        if (!f)
            return std::nullopt;
        // Cycles per row divided by seconds per row gives hertz: 0.01 cycles per row at 0.0001 s
        // per row is 100 Hz.
        return seconds ? *f / w.secondsPerRow : *f;
    };
    std::string out;
    if (format == "json") {
        out = "{\"file\": " + JsonString(options.files[0]) + ", \"unit\": \"" +
              (seconds ? "s" : w.rowUnit) + "\", \"first_row\": " + std::to_string(first) +
              ", \"end_row\": " + std::to_string(end);
        // The end is the first row after the range, so to_s is that row's time: rows 0 to 500 at
        // 0.001 s end at 0.5, not at 0.499.
        if (seconds)
            out += ", \"from_s\": " + Shortest(static_cast<double>(first) * w.secondsPerRow) +
                   ", \"to_s\": " + Shortest(static_cast<double>(end) * w.secondsPerRow);
        out += ", \"channels\": [";
        for (std::size_t i = 0; i < picked.size(); ++i) {
            const Measurement& x = m[i];
            // A channel without measured rows has no values to show, so its fields become null.
            // Minimum and maximum go through float to print a sample's own short digits; the
            // computed values keep double precision.
            const bool any = x.rows > 0;
            const auto f = frequency(x);
            out += std::string(i ? ", " : "") +
                   "{\"name\": " + JsonString(w.names[static_cast<std::size_t>(picked[i])]) +
                   ", \"rows\": " + std::to_string(x.rows) +
                   ", \"min\": " + (any ? Shortest(static_cast<float>(x.min)) : "null") +
                   ", \"max\": " + (any ? Shortest(static_cast<float>(x.max)) : "null") +
                   ", \"peak_to_peak\": " + (any ? JsonNumber(x.PeakToPeak()) : "null") +
                   ", \"mean\": " + (any ? JsonNumber(x.mean) : "null") +
                   ", \"rms\": " + (any ? JsonNumber(x.rms) : "null") + ", " +
                   (seconds ? "\"frequency_hz\": " : "\"cycles_per_row\": ") +
                   (f ? JsonNumber(*f) : "null") + ", " +
                   (seconds ? "\"period_s\": " : "\"period_rows\": ") +
                   (f ? JsonNumber(1.0 / *f) : "null") + "}";
        }
        out += "]}\n";
    } else if (format == "csv") {
        out = std::string("channel,rows,min_v,max_v,peak_to_peak_v,mean_v,rms_v,") +
              (seconds ? "frequency_hz,period_s" : "cycles_per_row,period_rows") + "\n";
        for (std::size_t i = 0; i < picked.size(); ++i) {
            const Measurement& x = m[i];
            // The number of columns stays the same without values: four commas stand for the five
            // empty fields from min_v to rms_v, and a single comma for the two of frequency and
            // period.
            const bool any = x.rows > 0;
            const auto f = frequency(x);
            out += CsvField(w.names[static_cast<std::size_t>(picked[i])]) + "," +
                   std::to_string(x.rows) + "," +
                   (any ? Shortest(static_cast<float>(x.min)) + "," +
                              Shortest(static_cast<float>(x.max)) + "," + Shortest(x.PeakToPeak()) +
                              "," + Shortest(x.mean) + "," + Shortest(x.rms)
                        : std::string(",,,,")) +
                   "," + (f ? Shortest(*f) + "," + Shortest(1.0 / *f) : std::string(",")) + "\n";
        }
    } else {
        const std::string unit = seconds ? "s" : w.rowUnit;
        // Words a row as a time with a unit prefix, or as the row unit and its number when the
        // interval is unknown.
        auto at = [&](int64_t row) {
            return seconds ? EngineeringText(static_cast<double>(row) * w.secondsPerRow, "s")
                           : w.rowUnit + " " + std::to_string(row);
        };
        out = options.files[0] + ": " + std::to_string(end - first) + " rows, from " + at(first) +
              " to " + at(end) + "\n";
        // Columns padded by characters, not bytes: "µ" and "—" take two and three.
        auto pad = [](const std::string& text, std::size_t width, bool left) {
            // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted: "12 µs"
            // is six bytes but five characters. Text wider than its column is left whole and
            // pushes the rest of the line along.
            std::size_t chars = 0;
            for (const char c : text)
                chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
            const std::string room(chars < width ? width - chars : 0, ' ');
            return left ? text + room : room + text;
        };
        // Takes exactly seven cells, the number of headings below. The name is aligned left in 10
        // characters and the numbers right in 12, with 14 for the frequency.
        auto line = [&](const std::string(&cells)[7]) {
            std::string l = pad(cells[0], 10, true);
            for (int k = 1; k < 7; ++k)
                l += " " + pad(cells[k], k == 6 ? 14 : 12, false);
            return l + "\n";
        };
        out += line({"channel", "min", "max", "p-p", "mean", "RMS", "frequency"});
        for (std::size_t i = 0; i < picked.size(); ++i) {
            const Measurement& x = m[i];
            const bool any = x.rows > 0;
            const auto f = frequency(x);
            auto v = [&](double value) { return any ? EngineeringText(value, "V") : "—"; };
            // Without a time scale the frequency is written as its period: 0.04 cycles per row
            // gives "1/25 rows".
            const std::string freq = !f        ? "—"
                                     : seconds ? EngineeringText(*f, "Hz")
                                               : "1/" + Shortest(1.0 / *f) + " rows";
            out += line({w.names[static_cast<std::size_t>(picked[i])], v(x.min), v(x.max),
                         v(x.PeakToPeak()), v(x.mean), v(x.rms), freq});
        }
    }
    std::fputs(out.c_str(), stdout);
    // Flushing here brings a failed write of buffered text to light while the status can still
    // report it.
    return std::fflush(stdout) == 0 ? view_status::kDone : view_status::kUnwritable;
}

int View(const std::vector<std::string>& args) {
    Options options;
    int refused = kExitUsage;
    if (!Parse(ViewTable(&options), args, &options, &refused))
        return refused;
    // Declared before the window, event loop and timer, so the application outlives them. The
    // display is tried before the file is loaded, so a session without one is told at once.
    std::unique_ptr<QApplication> own;
    if (const int status =
            OpenDisplay("view", "vellobrin plot renders the picture to a file", &own);
        status != view_status::kDone)
        return status;

    FileWaveform file;
    // An HDF5 file that a capture is still writing is followed as it grows.
    std::unique_ptr<Hdf5Waveform> follow;
    // An HDF5 file goes through an object that can read on from where it stopped; other files are
    // loaded once.
    if (IsHdf5File(options.files[0]))
        follow = std::make_unique<Hdf5Waveform>(options.files[0]);
    if (const CsvStatus status =
            follow ? follow->Load(&file) : LoadWaveformFile(options.files[0], &file, true);
        status != CsvStatus::kRead) {
        std::fprintf(stderr, "vellobrin view: %s\n", file.message.c_str());
        return ReadStatus(status);
    }
    PrintWarnings("view", file);
    // A capture that has finished adds no more rows, so the follower is dropped and the timer
    // below is not started.
    if (follow && !follow->Running())
        follow.reset();

    auto* window = new WaveformWindow;
    // The window deletes itself when closed, so nobody else may delete it, and the pointer is dead
    // once the event loop below has returned.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setAttribute(Qt::WA_ShowWithoutActivating, false); // alone, it is the one to use
    window->setWindowTitle(QString::fromUtf8("波形 — ") +
                           QString::fromStdString(file.waveform->caption));
    window->SetWaveform(file.waveform);
    window->SetSourceFile(options.files[0]);
    QEventLoop loop;
    // Ties the end of the loop to the window's destruction, and is connected before the window is
    // shown so that closing it cannot be missed.
    QObject::connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
    QTimer growing;
    if (follow) {
        // The window is the connection's context, so Qt drops the connection when the window is
        // deleted and no tick can reach it afterwards. The other captures are locals that live
        // until the loop has returned.
        QObject::connect(&growing, &QTimer::timeout, window, [&] {
            std::string message;
            // Read before SetWaveform, which brings the view back to the full range.
            const double x0 = window->First(), x1 = window->Last();
            const double rows = window->Shown() ? static_cast<double>(window->Shown()->Rows()) : 0;
            if (std::shared_ptr<Waveform> grown = follow->Grow(&message)) {
                // Showing every row, it goes on doing so; a closer look stays.
                window->SetWaveform(grown);
                // With 1000 rows, a view of 0 to 1000 is left to widen with the new ones, while a
                // view of 200 to 400 is put back.
                if (x0 > 0.0 || x1 < rows)
                    window->ShowRows(x0, x1);
            } else if (!message.empty()) {
                // No waveform and no message means there is nothing new yet, and the next tick
                // looks again. A message ends the following, but the window stays open with what
                // it has.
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
    // The arguments can be captured by reference because WithinMemory calls the lambda before it
    // returns.
    return WithinMemory("plot", [&] { return Plot(args); });
}

int RunStatsCommand(const std::vector<std::string>& args) {
    return WithinMemory("stats", [&] { return Stats(args); });
}

int RunViewCommand(const std::vector<std::string>& args) {
    return WithinMemory("view", [&] { return View(args); });
}
