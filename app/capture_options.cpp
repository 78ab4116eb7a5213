#include "app/capture_options.h"

#include "app/driver_loader.h"
#include "app/exit_status.h"
#include "framework/numparse.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <locale.h>

namespace {

struct Option {
    const char* name;
    std::string valueName; // empty for a switch
    std::string description;
    std::function<bool(CaptureOptions&, const std::string& value, std::string* why)> set;
};

// The form reads at most this many characters of a number; a longer text
// would be read short, so it is refused.
constexpr std::size_t kIntegerChars = 63;
constexpr std::size_t kFloatChars = 399;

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
    if (isFloat)
        static_cast<void>(strtod_l(s, &end, CLocale()));
    else
        static_cast<void>(strtoll_l(s, &end, 10, CLocale()));
    return end != s && *end == '\0';
}

bool ReadInteger(const std::string& text, int32_t low, int32_t* out, std::string* why) {
    int32_t value = 0;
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

bool ReadInterval(const std::string& text, float* out, std::string* why) {
    float value = 0;
    if (text.size() > kFloatChars || !WholeText(text, true) || !AfxParseFloat(text, value)) {
        *why = "not a number of microseconds";
        return false;
    }
    if (!std::isfinite(value) || !(value > 0)) {
        *why = "not above 0 and finite";
        return false;
    }
    *out = value;
    return true;
}

bool ReadChannels(const std::string& text, int32_t (&ticks)[4], std::string* why) {
    int32_t seen[4] = {0, 0, 0, 0};
    std::size_t at = 0;
    do {
        const std::size_t comma = text.find(',', at);
        const std::string one =
            text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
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

// "simulator|sigrok|PATH" and each known driver's line, from the loader's one list.
std::string DriverChoices() {
    std::string names;
    for (const KnownDriver& d : KnownDrivers())
        names += d.name + "|";
    return names + "PATH";
}

std::string DriverText() {
    std::string text = "The driver library: ";
    for (const KnownDriver& d : KnownDrivers())
        text += d.name + " (" + d.description + "), ";
    return text + "or the path of another library with the driver interface.";
}

const std::vector<Option>& CaptureTable() {
    static const std::vector<Option> table = {
        {"device", "NAME",
         "The device to open, as the dialog's device box takes it: AIO000 to AIO007 on the "
         "simulator, a libsigrok driver with its options on sigrok (e.g. "
         "demo:analog_channels=4). Required; `vellobrin devices` lists them.",
         [](CaptureOptions& o, const std::string& v, std::string* why) {
             o.device = v;
             return NotEmpty(v, why);
         }},
        {"channels", "LIST",
         "The channels to take, from 0 to 3, separated by commas (e.g. 0,2). Required. The "
         "columns are in ascending channel order.",
         [](CaptureOptions& o, const std::string& v, std::string* why) {
             return ReadChannels(v, o.channelTicks, why);
         }},
        {"interval", "US",
         "The sampling interval in microseconds, read as the dialog reads it (e.g. 0.1, 1e3). "
         "Required.",
         [](CaptureOptions& o, const std::string& v, std::string* why) {
             return ReadInterval(v, &o.intervalUs, why);
         }},
        {"count", "N",
         "Samples to take per channel, 1 to 2147483647. Required. The file grows while the "
         "board runs; memory does not.",
         [](CaptureOptions& o, const std::string& v, std::string* why) {
             return ReadInteger(v, 1, &o.count, why);
         }},
        {"thinning", "T",
         "Samples skipped after each one written, as the dialog's save skips them (default 0: "
         "every sample).",
         [](CaptureOptions& o, const std::string& v, std::string* why) {
             return ReadInteger(v, 0, &o.thinning, why);
         }},
        {"output", "FILE|-",
         "The file to write, created or replaced; - (the default) is standard output (CSV "
         "only).",
         [](CaptureOptions& o, const std::string& v, std::string* why) {
             o.output = v;
             return NotEmpty(v, why);
         }},
        {"format", "csv|hdf5",
         "The file's format (default: hdf5 for an --output ending in .h5 or .hdf5, csv "
         "otherwise). An HDF5 file holds the 32-bit floats themselves and the record as its "
         "attributes; see the manual page for its layout.",
         [](CaptureOptions& o, const std::string& v, std::string* why) {
             o.hdf5 = v == "hdf5";
             if (v != "csv" && v != "hdf5")
                 *why = "not csv or hdf5";
             return v == "csv" || v == "hdf5";
         }},
        {"driver", DriverChoices(),
         DriverText() + " Without it, the library the dialog loads by default (LD_LIBRARY_PATH "
                        "first, then the simulator).",
         [](CaptureOptions& o, const std::string& v, std::string* why) {
             o.driver = v;
             return NotEmpty(v, why);
         }},
        {"time", "",
         "Put a first column TIME_S: each row's time in seconds from the first sample, exact "
         "to the interval.",
         [](CaptureOptions& o, const std::string&, std::string*) {
             o.time = true;
             return true;
         }},
        {"exact", "",
         "Write each value as the shortest text that reads back to the same 32-bit float, in "
         "place of three decimals.",
         [](CaptureOptions& o, const std::string&, std::string*) {
             o.exact = true;
             return true;
         }},
        {"metadata", "PATH",
         "Write the record of how the data was taken here (default: the output's name with "
         ".json appended; none for standard output, nor for an HDF5 file, which holds the "
         "record as attributes, unless this names one).",
         [](CaptureOptions& o, const std::string& v, std::string* why) {
             o.metadataPath = v;
             return NotEmpty(v, why);
         }},
        {"no-metadata", "", "Write no record of how the data was taken.",
         [](CaptureOptions& o, const std::string&, std::string*) {
             o.metadata = false;
             return true;
         }},
        {"quiet", "", "No progress line on a terminal: nothing but errors on standard error.",
         [](CaptureOptions& o, const std::string&, std::string*) {
             o.quiet = true;
             return true;
         }},
    };
    return table;
}

bool Given(const std::vector<std::string>& given, const std::string& name) {
    for (const std::string& g : given)
        if (g == name)
            return true;
    return false;
}

// --name VALUE and --name=VALUE; a switch takes no value. Each option at most
// once, so a script's mistake is not settled silently by the last one.
template <class Options>
ParseResult Parse(const std::vector<Option>& table, const std::vector<std::string>& args,
                  Options* options, std::vector<std::string>* given, std::string* message) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h")
            return ParseResult::kHelp;
        if (arg.rfind("--", 0) != 0 || arg.size() == 2) {
            *message = "unexpected argument \"" + arg + "\" (options start with --)";
            return ParseResult::kError;
        }
        const std::size_t equals = arg.find('=');
        const std::string name =
            arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const Option* option = nullptr;
        for (const Option& o : table)
            if (name == o.name)
                option = &o;
        if (!option) {
            *message = "unknown option --" + name;
            return ParseResult::kError;
        }
        if (Given(*given, name)) {
            *message = "--" + name + " is given twice";
            return ParseResult::kError;
        }
        given->push_back(name);
        std::string value;
        if (option->valueName.empty()) {
            if (equals != std::string::npos) {
                *message =
                    "--" + name + " takes no value (given \"" + arg.substr(equals + 1) + "\")";
                return ParseResult::kError;
            }
        } else if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
            // A value that starts with -- is given as --name=VALUE, so a
            // forgotten value is not filled with the next option.
            value = args[++i];
        } else {
            *message = "--" + name + " needs a value (" + option->valueName + ")";
            return ParseResult::kError;
        }
        std::string why;
        if (!option->set(*options, value, &why)) {
            *message = "--" + name + " \"" + value + "\": " + why;
            return ParseResult::kError;
        }
    }
    return ParseResult::kRun;
}

// An option's help: its name and value, then its description wrapped under it.
void AppendOption(std::string& text, const Option& o) {
    text += "  --";
    text += o.name;
    if (!o.valueName.empty())
        text += " " + o.valueName;
    text += "\n";
    std::string line = "      ";
    const std::string description = o.description;
    std::size_t at = 0;
    while (at < description.size()) {
        std::size_t space = description.find(' ', at);
        if (space == std::string::npos)
            space = description.size();
        const std::string word = description.substr(at, space - at);
        if (line.size() + word.size() + 1 > 78 && line.size() > 6) {
            text += line + "\n";
            line = "      ";
        }
        line += (line.size() > 6 ? " " : "") + word;
        at = space + 1;
    }
    text += line + "\n";
}

const std::vector<Option>& DevicesTable() {
    static const std::vector<Option> table = {
        {"driver", DriverChoices(),
         "List only what this driver library can open (default: every driver installed).", nullptr},
    };
    return table;
}

// The format follows the output's name unless --format says; what belongs
// to the CSV layout alone is refused with HDF5, saying why.
std::string RefusedWithHdf5(CaptureOptions& o, bool formatGiven) {
    auto endsWith = [&o](const std::string& tail) {
        return o.output.size() > tail.size() &&
               o.output.compare(o.output.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (!formatGiven)
        o.hdf5 = endsWith(".h5") || endsWith(".hdf5");
    if (!o.hdf5)
        return {};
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

std::vector<int> CaptureOptions::Channels() const {
    std::vector<int> channels;
    for (int n = 0; n < 4; ++n)
        if (channelTicks[n] == 1)
            channels.push_back(n);
    return channels;
}

std::string CaptureOptions::MetadataFile() const {
    if (!metadata)
        return {};
    if (!metadataPath.empty())
        return metadataPath;
    // An HDF5 file carries its record as attributes.
    return output == "-" || hdf5 ? std::string() : output + ".json";
}

ParseResult ParseCaptureOptions(const std::vector<std::string>& args, CaptureOptions* options,
                                std::string* message) {
    std::vector<std::string> given;
    const ParseResult result = Parse(CaptureTable(), args, options, &given, message);
    if (result == ParseResult::kHelp)
        *message = CaptureHelp();
    if (result != ParseResult::kRun)
        return result;
    for (const char* required : {"device", "channels", "interval", "count"}) {
        if (!Given(given, required)) {
            *message = "--" + std::string(required) + " is required (see vellobrin capture --help)";
            return ParseResult::kError;
        }
    }
    if (Given(given, "metadata") && Given(given, "no-metadata")) {
        *message =
            "--metadata \"" + options->metadataPath + "\" and --no-metadata exclude each other";
        return ParseResult::kError;
    }
    if (options->metadataPath == "-") {
        *message = "--metadata \"-\": the record is a file of its own, standard output holds "
                   "the CSV";
        return ParseResult::kError;
    }
    if (const std::string refused = RefusedWithHdf5(*options, Given(given, "format"));
        !refused.empty()) {
        *message = refused;
        return ParseResult::kError;
    }
    if (!options->metadataPath.empty() && options->metadataPath == options->output) {
        *message = "--metadata \"" + options->metadataPath + "\" is the output file itself";
        return ParseResult::kError;
    }
    return ParseResult::kRun;
}

ParseResult ParseDevicesOptions(const std::vector<std::string>& args, DevicesOptions* options,
                                std::string* message) {
    // The devices command has one option; the capture's table shape parses it.
    std::vector<Option> table = DevicesTable();
    table[0].set = [options](CaptureOptions&, const std::string& v, std::string* why) {
        options->driver = v;
        return NotEmpty(v, why);
    };
    CaptureOptions unused;
    std::vector<std::string> given;
    const ParseResult result = Parse(table, args, &unused, &given, message);
    if (result == ParseResult::kHelp)
        *message = DevicesHelp();
    return result;
}

std::string CaptureHelp() {
    std::string text =
        "Usage: vellobrin capture --device NAME --channels LIST --interval US --count N "
        "[options]\n"
        "Takes samples from the board without the window, as the dialog's start does, and\n"
        "writes them as CSV while the board runs: by default the bytes the dialog's save\n"
        "writes (a header of the channels, \"%5.3f\" values, CR LF). Beside a file it writes\n"
        "FILE.json, the record of how the data was taken. Ctrl+C stops the board and keeps\n"
        "every sample taken; a second Ctrl+C ends at once.\n"
        "\n"
        "Options:\n";
    for (const Option& o : CaptureTable())
        AppendOption(text, o);
    text += "  -h, --help\n"
            "      Show this help.\n"
            "\n"
            "Exit status:\n"
            "  0    every sample asked for is in the file\n"
            "  1    a fault of the program itself (an internal error, said as such)\n"
            "  2    an option or its value is refused, or the driver library cannot be loaded;\n"
            "       nothing is opened or written\n"
            "  3    the device reported an error (its code, text and the failing step are on\n"
            "       standard error), or the board ended before taking every sample\n"
            "  4    the output or its metadata cannot be created or written (disk full, no\n"
            "       such folder, the reader of standard output gone): the file keeps every\n"
            "       row written before\n"
            "  5    not enough memory for the capture's buffers\n"
            "  130  stopped by Ctrl+C (SIGINT): every sample taken is in the file\n"
            "  143  stopped by SIGTERM: every sample taken is in the file\n"
            "\n"
            "Example (4 channels, 1,000,000 samples each at 0.1 us, on the simulated board):\n"
            "  vellobrin capture --device AIO000 --channels 0,1,2,3 --interval 0.1 \\\n"
            "      --count 1000000 --output run.csv\n";
    return text;
}

std::string DevicesHelp() {
    std::string text =
        "Usage: vellobrin devices [--driver " + DriverChoices() +
        "]\n"
        "Lists what each driver library can open, one device a line: the driver's name, a\n"
        "tab, the device's name as --device takes it, a tab, and what the device is. A\n"
        "library of instruments (sigrok) scans for them, which can take a few seconds.\n"
        "\n"
        "Options:\n";
    for (const Option& o : DevicesTable())
        AppendOption(text, o);
    text += "  -h, --help\n"
            "      Show this help.\n"
            "\n"
            "Exit status: 0 when the devices were listed (without --driver, a driver that\n"
            "is not installed is said on standard error and left out); 2 when the driver\n"
            "named cannot be loaded or cannot list its devices.\n"
            "\n"
            "Example:\n"
            "  vellobrin devices --driver sigrok\n";
    return text;
}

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
