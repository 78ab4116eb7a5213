/*
 * Turns the arguments of the two commands into filled option structs, or into a help text or a
 * refusal. Each command has a table whose entries pair an option's name and help with a setter
 * that checks the text and stores it in the caller's struct. ParseCommandLine runs the arguments
 * against that table first; the parse functions here then check rules that span several options,
 * since a setter sees its own value alone. CommandHelp is handed the same tables, so help and
 * parsing share one source. StatusWithoutRun turns a result that is no run into output and an exit
 * status.
 */
#include "app/capture_options.h"

#include "app/driver_loader.h"
#include "cli/exit_status.h"
#include "cli/options.h"
#include "framework/numparse.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <locale.h>

namespace {

// The form reads at most this many characters of a number; a longer text
// would be read short, so it is refused.
constexpr std::size_t kIntegerChars = 63;
// Both limits are inclusive: a text of exactly this length still goes to the parser, and one
// character more is refused before the parser is called.
constexpr std::size_t kFloatChars = 399;

// A fixed "C" locale keeps the decimal point a point whatever locale the process runs in. Under
// one with a decimal comma, plain strtod would stop after the 0 of "0.1" and WholeText would
// refuse a good number. The object is made on the first call and kept for the life of the process,
// so callers must not free it.
locale_t CLocale() {
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// The form reads "12abc" as 12 and shows 12 back in its box; a command line
// shows nothing back, so the whole text must be the number. The value itself
// comes from the form's parser.
bool WholeText(const std::string& text, bool isFloat) {
    const char* s = text.c_str();
    char* end = nullptr;
    errno = 0;
    // The value is dropped because just the end position matters here. Range is not judged either:
    // strtoll_l walks over every digit of a number too large for it, so such a text still counts
    // as whole and is left to the form's parser.
    if (isFloat)
        static_cast<void>(strtod_l(s, &end, CLocale()));
    else
        static_cast<void>(strtoll_l(s, &end, 10, CLocale()));
    // An empty text, or one that starts with no number, leaves end at s and fails the first test;
    // "12abc" leaves end at the a and fails the second. Leading blanks pass, since the strto
    // functions skip them, while trailing ones do not.
    return end != s && *end == '\0';
}

// Reads a whole number of at least low; the upper bound is that of int32_t. *out is written on
// success alone, so a refused text leaves the option's earlier value in place. With low 1, as for
// --count, "0" parses and is then refused as "below 1", whereas "12abc" already fails as no whole
// number.
bool ReadInteger(const std::string& text, int32_t low, int32_t* out, std::string* why) {
    int32_t value = 0;
    // The order counts: length first, then the whole-text test, and the form's parser last, so it
    // sees only texts that it reads to their end.
    if (text.size() > kIntegerChars || !WholeText(text, false) || !AfxParseInt32(text, value)) {
        *why = "not a whole number from " + std::to_string(low) + " to 2147483647";
        return false;
    }
    if (value < low) {
        *why = "below " + std::to_string(low);
        return false;
    }
    *out = value;
    return true;
}

// Works as ReadInteger does, with the float limit and parser: "1e3" gives 1000, and *out stays
// untouched on a refusal.
bool ReadInterval(const std::string& text, float* out, std::string* why) {
    float value = 0;
    if (text.size() > kFloatChars || !WholeText(text, true) || !AfxParseFloat(text, value)) {
        *why = "not a number of microseconds";
        return false;
    }
    // The words "inf" and "nan" are numbers to strtod and so pass WholeText; this test stops them
    // should the parser return them as values. Zero is refused along with negatives, so an
    // accepted interval can be used as a divisor.
    if (!std::isfinite(value) || !(value > 0)) {
        *why = "not above 0 and finite";
        return false;
    }
    *out = value;
    return true;
}

// Splits the list at its commas into one tick per channel. The ticks are gathered in seen and
// copied over at the end, so a refused list changes nothing, and a good one replaces all four
// ticks. Order is lost on purpose: "2,0" and "0,2" both give {1, 0, 1, 0}.
bool ReadChannels(const std::string& text, int32_t (&ticks)[4], std::string* why) {
    int32_t seen[4] = {0, 0, 0, 0};
    std::size_t at = 0;
    do {
        const std::size_t comma = text.find(',', at);
        const std::string one =
            text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        // An empty piece fails here too, which refuses an empty list, "0,,1" and a trailing comma.
        // The test also guarantees that n below is a valid index into seen.
        if (one.size() != 1 || one[0] < '0' || one[0] > '3') {
            *why = "channels are 0 to 3, separated by commas (e.g. 0,1,2,3)";
            return false;
        }
        const int n = one[0] - '0';
        if (seen[n]) {
            *why = "channel " + one + " is named twice";
            return false;
        }
        seen[n] = 1;
        // Without a further comma, at moves past size() to end the loop. For "0,2", at goes 0, 2,
        // 4 against a size of 3. For "0," it becomes 2, equal to the size, so the loop runs once
        // more and meets the empty piece after the comma; a test with < would let that list
        // through.
        at = comma == std::string::npos ? text.size() + 1 : comma + 1;
    } while (at <= text.size());
    for (int n = 0; n < 4; ++n)
        ticks[n] = seen[n];
    return true;
}

bool NotEmpty(const std::string& value, std::string* why) {
    if (value.empty())
        *why = "empty";
    return !value.empty();
}

std::vector<std::string> DriverNames() {
    std::vector<std::string> names;
    for (const KnownDriver& d : KnownDrivers())
        names.push_back(d.name);
    return names;
}

// "simulator|sigrok|PATH" and each known driver's line, from the loader's one list.
std::string DriverChoices() {
    std::string names;
    for (const KnownDriver& d : KnownDrivers())
        names += d.name + "|";
    return names + "PATH";
}

// Each driver's entry ends in a comma and a blank, so the closing words about a path carry the
// sentence on, however many drivers the loader lists.
std::string DriverText() {
    std::string text = "The driver library: ";
    for (const KnownDriver& d : KnownDrivers())
        text += d.name + " (" + d.description + "), ";
    return text + "or the path of another library with the driver interface.";
}

// The setters keep a reference to *options, not a copy, so the struct must outlive the returned
// table and every command built from it. A setter may store a value before testing it, as --device
// does, so after a refusal the struct can hold the refused text and must not be used for a run.
std::vector<CliOption> CaptureTable(CaptureOptions* options) {
    CaptureOptions& o = *options;
    std::vector<CliOption> table = {
        {"device", "NAME",
         "The device to open, as the dialog's device box takes it: AIO000 to AIO007 on the "
         "simulator, a libsigrok driver with its options on sigrok (e.g. "
         "demo:analog_channels=4). Required; `vellobrin devices` lists them.",
         [&o](const std::string& v, std::string* why) {
             o.device = v;
             return NotEmpty(v, why);
         }},
        {"channels", "LIST",
         "The channels to take, from 0 to 3, separated by commas (e.g. 0,2). Required. The "
         "columns are in ascending channel order.",
         [&o](const std::string& v, std::string* why) {
             return ReadChannels(v, o.channelTicks, why);
         }},
        {"interval", "US",
         "The sampling interval in microseconds, read as the dialog reads it (e.g. 0.1, 1e3). "
         "Required.",
         [&o](const std::string& v, std::string* why) {
             return ReadInterval(v, &o.intervalUs, why);
         }},
        {"count", "N",
         "Samples to take per channel, 1 to 2147483647. Required. The file grows while the "
         "board runs; memory does not.",
         [&o](const std::string& v, std::string* why) { return ReadInteger(v, 1, &o.count, why); }},
        {"thinning", "T",
         "Samples skipped after each one written, as the dialog's save skips them (default 0: "
         "every sample).",
         [&o](const std::string& v, std::string* why) {
             return ReadInteger(v, 0, &o.thinning, why);
         }},
        {"output",
         "FILE|-",
         "The file to write, created or replaced when the capture ends (FILE.part until "
         "then); - (the default) is standard output, for CSV. A device or FIFO is written in "
         "place.",
         [&o](const std::string& v, std::string* why) {
             o.output = v;
             return NotEmpty(v, why);
         },
         {},
         true},
        {"format",
         "csv|hdf5",
         "The file's format (default: hdf5 for an --output ending in .h5 or .hdf5, csv "
         "otherwise). An HDF5 file holds the 32-bit floats themselves and the record as its "
         "attributes; see the manual page for its layout.",
         [&o](const std::string& v, std::string* why) {
             o.hdf5 = v == "hdf5";
             // Remembers that the format was chosen outright, so RefusedWithHdf5 does not let the
             // file name override it: --format csv with --output run.h5 stays CSV.
             o.formatGiven = true;
             *why = "not csv or hdf5";
             return v == "csv" || v == "hdf5";
         },
         {"csv", "hdf5"}},
        {"driver", DriverChoices(),
         DriverText() + " Without it, the library the dialog loads by default (LD_LIBRARY_PATH "
                        "first, then the simulator).",
         [&o](const std::string& v, std::string* why) {
             o.driver = v;
             return NotEmpty(v, why);
         },
         DriverNames(), true},
        {"time", "",
         "Put a first column TIME_S: each row's time in seconds from the first sample, exact "
         "to the interval.",
         [&o](const std::string&, std::string*) {
             o.time = true;
             return true;
         }},
        {"exact", "",
         "Write each value as the shortest text that reads back to the same 32-bit float, in "
         "place of three decimals.",
         [&o](const std::string&, std::string*) {
             o.exact = true;
             return true;
         }},
        {"metadata",
         "PATH",
         "Write the record of how the data was taken here (default: the output's name with "
         ".json appended; none for standard output, a device, a FIFO or an HDF5 file, which "
         "holds the record as attributes, unless this names one).",
         [&o](const std::string& v, std::string* why) {
             o.metadataPath = v;
             return NotEmpty(v, why);
         },
         {},
         true},
        {"no-metadata", "", "Write no record of how the data was taken.",
         [&o](const std::string&, std::string*) {
             o.metadata = false;
             return true;
         }},
        {"quiet", "", "No progress line on a terminal: nothing but errors on standard error.",
         [&o](const std::string&, std::string*) {
             o.quiet = true;
             return true;
         }},
        {"view", "",
         "Show the samples in the waveform window while they are written, the newest at the "
         "right, the last 10 s rolling by; when the capture ends, the whole of it, to zoom "
         "and measure as `vellobrin view` does. Closing the window leaves the capture "
         "running; Ctrl+C stops both. Needs a display (status 8 without one, before the "
         "board or the output is touched); the file is the same as without it.",
         [&o](const std::string&, std::string*) {
             o.view = true;
             return true;
         }},
    };
    return table;
}

// The format follows the output's name unless --format says; what belongs
// to the CSV layout alone is refused with HDF5, saying why.
std::string RefusedWithHdf5(CaptureOptions& o) {
    // Compares the exact tail, case included, and wants at least one character before it: "run.h5"
    // matches, while "RUN.H5" and a file named just ".h5" do not.
    auto endsWith = [&o](const std::string& tail) {
        return o.output.size() > tail.size() &&
               o.output.compare(o.output.size() - tail.size(), tail.size(), tail) == 0;
    };
    // This settles o.hdf5 for the run as a side effect, so the function has to be called even when
    // nothing is to be refused, and after the whole command line is read.
    if (!o.formatGiven)
        o.hdf5 = endsWith(".h5") || endsWith(".hdf5");
    if (!o.hdf5)
        return {};
    // Reached only with an explicit --format hdf5, since the name "-" has neither ending.
    if (o.output == "-")
        return "--output -: an HDF5 file needs a file it can seek in, not standard output "
               "(--output FILE.h5)";
    if (o.time)
        return "--time belongs to the CSV layout: an HDF5 file's row n is at n x "
               "row_interval_s, an attribute of the file";
    if (o.exact)
        return "--exact belongs to the CSV layout: an HDF5 file holds the 32-bit floats "
               "themselves, nothing rounded";
    return {};
}

} // namespace

// Walking the ticks from 0 up is what gives the ascending order: {1, 0, 1, 0} becomes 0, 2. With
// no channel ticked the result is empty.
std::vector<int> CaptureOptions::Channels() const {
    std::vector<int> channels;
    for (int n = 0; n < 4; ++n)
        if (channelTicks[n] == 1)
            channels.push_back(n);
    return channels;
}

CliCommand CaptureCommand(CaptureOptions* options) {
    CliCommand c;
    c.name = "capture";
    c.usage = "--device NAME --channels LIST --interval US --count N [options]";
    c.summary = "take samples and write them as CSV while the board runs (no display needed, "
                "unless --view)";
    c.description =
        "Takes samples from the board without the window, as the dialog's start does, and\n"
        "writes them as CSV while the board runs: by default the bytes the dialog's save\n"
        "writes (a header of the channels, \"%5.3f\" values, CR LF). A file is written as\n"
        "FILE.part beside it and takes FILE's place only when the capture ends with rows\n"
        "in it; a capture that fails before its first row leaves FILE as it was. Beside a\n"
        "file it writes FILE.json, the record of how the data was taken. Ctrl+C stops the\n"
        "board and keeps every sample taken; a second Ctrl+C ends at once. --view draws\n"
        "the samples in the waveform window while they are written.\n";
    c.options = CaptureTable(options);
    // These names must match entries of the table above. The struct's own defaults for interval
    // and count are 0, values the setters refuse, so they cannot stand in for an option left out.
    c.required = {"device", "channels", "interval", "count"};
    c.statuses = {kExitCompleted, kExitInternal,  kExitUsage,   kExitDevice,
                  kExitOutput,    kExitNoMemory,  kExitAborted, kExitHangUp,
                  kExitNoDisplay, kExitInterrupt, kExitQuit,    kExitTerminate};
    c.example = "  # 4 channels, 1,000,000 samples each at 0.1 us, on the simulated board:\n"
                "  vellobrin capture --device AIO000 --channels 0,1,2,3 --interval 0.1 \\\n"
                "      --count 1000000 --output run.csv\n"
                "  # the same, watched while it runs:\n"
                "  vellobrin capture --device AIO000 --channels 0,1,2,3 --interval 0.1 \\\n"
                "      --count 1000000 --output run.csv --view\n";
    return c;
}

// The setters hold the options pointer itself, so the struct must outlive the command. That a hint
// needs a driver shows in the usage text, but it is ParseDevicesOptions that enforces it.
CliCommand DevicesCommand(DevicesOptions* options) {
    CliCommand c;
    c.name = "devices";
    c.usage = "[--driver " + DriverChoices() + " [--device-hint NAME]]";
    c.summary = "list the devices each driver can open (no display needed)";
    c.description =
        "Lists what each driver library can open, one device a line: the driver's name, a\n"
        "tab, the device's name as --device takes it, a tab, and what the device is. A\n"
        "library of instruments (sigrok) scans for them, which can take a few seconds.\n"
        "A backslash, a tab, a line end or another control character in a text, and a\n"
        "byte that is no UTF-8, are shown as \\\\, \\t, \\n, \\r or \\xNN, so each device\n"
        "stays one line. A driver that lists no device says why on standard error; one\n"
        "that does not end its list is cut after 1024 devices (status 3). Without\n"
        "--driver, a driver that is not installed is said on standard error and left out.\n";
    c.options = {{"driver", DriverChoices(),
                  "List only what this driver library can open (default: every driver "
                  "installed).",
                  [options](const std::string& v, std::string* why) {
                      options->driver = v;
                      return NotEmpty(v, why);
                  },
                  DriverNames(), true},
                 {"device-hint", "NAME",
                  "Open NAME with the --driver given and list it too: an instrument a scan "
                  "cannot find, such as one on the network "
                  "(rigol-ds:conn=tcp-rigol/192.168.1.5/5555).",
                  [options](const std::string& v, std::string* why) {
                      options->hint = v;
                      return NotEmpty(v, why);
                  }}};
    c.statuses = {kExitCompleted, kExitUsage, kExitDevice, kExitOutput};
    c.example = "  vellobrin devices --driver sigrok\n"
                "  vellobrin devices --driver sigrok --device-hint "
                "rigol-ds:conn=tcp-rigol/192.168.1.5/5555\n";
    return c;
}

// The checks across options wait until parsing is done because options may come in any order. They
// stop at the first refusal, so *message holds one reason. Callers may rely on options->hdf5 only
// after kRun, as the last check is what sets it from the output's name.
ParseResult ParseCaptureOptions(const std::vector<std::string>& args, CaptureOptions* options,
                                std::string* message) {
    std::vector<std::string> operands;
    const CliParse parsed = ParseCommandLine(CaptureCommand(options), args, &operands, message);
    if (parsed != CliParse::kRun)
        return parsed == CliParse::kHelp ? ParseResult::kHelp : ParseResult::kError;
    if (!options->metadataPath.empty() && !options->metadata) {
        *message =
            "--metadata \"" + options->metadataPath + "\" and --no-metadata exclude each other";
        return ParseResult::kError;
    }
    if (options->metadataPath == "-") {
        *message = "--metadata \"-\": the record is a file of its own, standard output holds "
                   "the CSV";
        return ParseResult::kError;
    }
    if (const std::string refused = RefusedWithHdf5(*options); !refused.empty()) {
        *message = refused;
        return ParseResult::kError;
    }
    return ParseResult::kRun;
}

ParseResult ParseDevicesOptions(const std::vector<std::string>& args, DevicesOptions* options,
                                std::string* message) {
    std::vector<std::string> operands;
    const CliParse parsed = ParseCommandLine(DevicesCommand(options), args, &operands, message);
    // Tested only for a run, so a request for help or an earlier error keeps its own result and
    // message.
    if (parsed == CliParse::kRun && !options->hint.empty() && options->driver.empty()) {
        *message =
            "--device-hint \"" + options->hint + "\": it needs --driver, the library that opens it";
        return ParseResult::kError;
    }
    return parsed == CliParse::kRun    ? ParseResult::kRun
           : parsed == CliParse::kHelp ? ParseResult::kHelp
                                       : ParseResult::kError;
}

// The table's setters need a struct to refer to, so a local one is lent to them; it lives until
// CommandHelp has returned the text.
std::string CaptureHelp() {
    CaptureOptions unused;
    return CommandHelp("vellobrin", CaptureCommand(&unused));
}

std::string DevicesHelp() {
    DevicesOptions unused;
    return CommandHelp("vellobrin", DevicesCommand(&unused));
}

// Help goes to standard output because it was asked for, while a refusal goes wherever the
// caller's say puts it. An empty result tells the caller to go on with the run; a new ParseResult
// value without a case here would be taken for one.
std::optional<int> StatusWithoutRun(ParseResult result, const std::string& message,
                                    void (*say)(const std::string&)) {
    switch (result) {
    case ParseResult::kHelp:
        std::fputs(message.c_str(), stdout);
        return kExitCompleted;
    case ParseResult::kError:
        say(message);
        return kExitUsage;
    case ParseResult::kRun:
        break;
    }
    return std::nullopt;
}
