// `vellobrin devices`: what each driver library can open, one device a line,
// its name as --device takes it.
#include "app/capture.h"

#include "app/capture_options.h"
#include "app/driver_loader.h"
#include "cli/exit_status.h"
#include "cli/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace {

// A driver that never ends its list is cut here: no library of the project
// has near as many, and each index may be a scan of its own.
constexpr int16_t kMostDevices = 1024;

void Say(const std::string& message) {
    std::fprintf(stderr, "vellobrin devices: %s\n", message.c_str());
}

// A driver's text on one line of the listing: each device stays one line of
// three fields.
std::string Escaped(const char* text) {
    return EscapedText(text);
}

std::string ErrorText(const LoadedDriver& driver, int32_t code) {
    char text[AIO_ERROR_STRING_SIZE] = {};
    if (driver.table.AioGetErrorString(code, text) != 0)
        return "code " + std::to_string(code);
    text[sizeof text - 1] = '\0';
    return "code " + std::to_string(code) + ": " + Escaped(text);
}

enum class Listed { kListed, kNotListed, kCut, kUnwritable };

// Prints "DRIVER<tab>DEVICE<tab>DESCRIPTION" for each device; a driver that
// cannot list them, that lists none (its reason said) or that does not end
// its list is said on standard error.
Listed List(const LoadedDriver& driver) {
    if (!driver.table.AioQueryDevice) {
        Say(driver.name + ": the driver library cannot list its devices (" + driver.library + ")");
        return Listed::kNotListed;
    }
    Listed listed = Listed::kCut;
    for (int16_t index = 0; index < kMostDevices; ++index) {
        char name[AIO_DEVICE_TEXT_SIZE] = {};
        char description[AIO_DEVICE_TEXT_SIZE] = {};
        if (const int32_t code = driver.table.AioQueryDevice(index, name, sizeof name, description,
                                                             sizeof description);
            code != 0) {
            if (index == 0)
                Say(Escaped(driver.name.c_str()) + ": no device listed (" +
                    ErrorText(driver, code) + ")");
            listed = Listed::kListed;
            break;
        }
        name[sizeof name - 1] = '\0';
        description[sizeof description - 1] = '\0';
        if (std::printf("%s\t%s\t%s\n", Escaped(driver.name.c_str()).c_str(), Escaped(name).c_str(),
                        Escaped(description).c_str()) < 0)
            return Listed::kUnwritable;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return Listed::kUnwritable;
    if (listed == Listed::kCut)
        Say(Escaped(driver.name.c_str()) + ": the list is cut after " +
            std::to_string(kMostDevices) + " devices; the driver did not end it");
    return listed;
}

// The status of a listing: 4 when it could not be written, said here.
int Unwritable() {
    Say(std::string("the list cannot be written to standard output: ") + std::strerror(errno));
    return kExitOutput;
}

} // namespace

int RunDevices(const std::vector<std::string>& args) {
    DevicesOptions options;
    std::string message;
    if (const std::optional<int> status =
            StatusWithoutRun(ParseDevicesOptions(args, &options, &message), message, &Say))
        return *status;
    std::string error;
    if (!options.driver.empty()) {
        const std::optional<LoadedDriver> driver = LoadDriver(options.driver, &error);
        if (!driver) {
            Say(error);
            return kExitUsage;
        }
        // A device no scan finds (a scope on the network) is opened while
        // listed, so the listing names it with what it is.
        int16_t id = -1;
        if (!options.hint.empty()) {
            std::string name = options.hint;
            if (const int32_t code = driver->table.AioInit(name.data(), &id); code != 0) {
                char text[AIO_ERROR_STRING_SIZE] = {};
                driver->table.AioGetErrorString(code, text);
                text[sizeof text - 1] = '\0';
                Say(driver->name + ": " + options.hint + ": error " + std::to_string(code) + ": " +
                    text);
                return kExitDevice;
            }
        }
        const Listed listed = List(*driver);
        if (id >= 0)
            driver->table.AioExit(id);
        switch (listed) {
        case Listed::kListed:
            return kExitCompleted;
        case Listed::kNotListed:
            return kExitUsage;
        case Listed::kCut:
            return kExitDevice;
        case Listed::kUnwritable:
            return Unwritable();
        }
    }
    // Every known driver that is installed; one that is not is said, and the
    // others are still listed.
    int status = kExitCompleted;
    for (const KnownDriver& known : KnownDrivers()) {
        const std::optional<LoadedDriver> driver = LoadDriver(known.name, &error);
        if (!driver) {
            Say(error);
            continue;
        }
        const Listed listed = List(*driver);
        if (listed == Listed::kUnwritable)
            return Unwritable();
        if (listed == Listed::kCut)
            status = kExitDevice;
    }
    return status;
}
