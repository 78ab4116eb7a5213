// The options of `vellobrin capture` and `vellobrin devices`: a table each,
// which the program's one parser (cli/) reads, and from which their help and
// completion are made.
#ifndef VELLOBRIN_APP_CAPTURE_OPTIONS_H
#define VELLOBRIN_APP_CAPTURE_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct CaptureOptions {
    std::string device;
    int32_t channelTicks[4] = {0, 0, 0, 0}; // 1 for each channel asked, as the form's boxes
    float intervalUs = 0;
    int32_t count = 0;
    int32_t thinning = 0;
    std::string output = "-"; // "-" is standard output
    std::string driver;       // empty: the default library, as the dialog loads it
    bool time = false;
    bool exact = false;
    bool metadata = true;     // beside a regular file, or at metadataPath
    std::string metadataPath; // empty: the output's name with ".json"
    bool quiet = false;
    bool hdf5 = false; // --format hdf5, or an output ending in .h5 or .hdf5 without --format
    bool formatGiven = false;
    bool view = false; // the waveform window while the capture runs

    // The channels asked, ascending: the order of the header and of the values.
    std::vector<int> Channels() const;
};

struct DevicesOptions {
    std::string driver; // empty: every known driver
    std::string hint;   // a device name to open and list, where a scan cannot find it
};

// What parsing a command's arguments (after its name) came to.
enum class ParseResult {
    kRun,   // the options are complete and valid
    kHelp,  // --help was asked for: the help text is in *message
    kError, // *message names the option and the value refused
};

ParseResult ParseCaptureOptions(const std::vector<std::string>& args, CaptureOptions* options,
                                std::string* message);
ParseResult ParseDevicesOptions(const std::vector<std::string>& args, DevicesOptions* options,
                                std::string* message);

// The commands' tables, each option setting its member of *options.
struct CliCommand CaptureCommand(CaptureOptions* options);
struct CliCommand DevicesCommand(DevicesOptions* options);

// The status a command ends with when its options are no run: 0 once the help
// is printed, 2 once the refusal is said through say; nothing for a run.
std::optional<int> StatusWithoutRun(ParseResult result, const std::string& message,
                                    void (*say)(const std::string&));

// The help of each command: its usage, every option, every exit status and an
// example to paste.
std::string CaptureHelp();
std::string DevicesHelp();

#endif
