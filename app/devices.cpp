// `vellobrin devices`: what each driver library can open, one device a line,
// its name as --device takes it.
#include "app/capture.h"

#include "app/capture_options.h"
#include "app/driver_loader.h"
#include "app/exit_status.h"

#include <cstdio>
#include <optional>

namespace {

void Say(const std::string& message) {
    std::fprintf(stderr, "vellobrin devices: %s\n", message.c_str());
}

// Prints "DRIVER<tab>DEVICE<tab>DESCRIPTION" for each device; false, said on
// standard error, when the driver cannot list them.
bool List(const LoadedDriver& driver) {
    if (!driver.table.AioQueryDevice) {
        Say(driver.name + ": the driver library cannot list its devices (" + driver.library + ")");
        return false;
    }
    for (int16_t index = 0; index < INT16_MAX; ++index) {
        char name[AIO_DEVICE_TEXT_SIZE] = {};
        char description[AIO_DEVICE_TEXT_SIZE] = {};
        if (driver.table.AioQueryDevice(index, name, sizeof name, description,
                                        sizeof description) != 0)
            break;
        name[sizeof name - 1] = '\0';
        description[sizeof description - 1] = '\0';
        std::printf("%s\t%s\t%s\n", driver.name.c_str(), name, description);
    }
    std::fflush(stdout);
    return true;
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
        if (options.hint.empty())
            return List(*driver) ? kExitCompleted : kExitUsage;
        // Open while listed, so the listing names it with what it is.
        std::string name = options.hint;
        int16_t id = -1;
        if (const int32_t code = driver->table.AioInit(name.data(), &id); code != 0) {
            char text[AIO_ERROR_STRING_SIZE] = {};
            driver->table.AioGetErrorString(code, text);
            text[sizeof text - 1] = '\0';
            Say(driver->name + ": " + options.hint + ": error " + std::to_string(code) + ": " +
                text);
            return kExitDevice;
        }
        const bool listed = List(*driver);
        driver->table.AioExit(id);
        return listed ? kExitCompleted : kExitUsage;
    }
    // Every known driver that is installed; one that is not is said, and the
    // others are still listed.
    for (const KnownDriver& known : KnownDrivers()) {
        const std::optional<LoadedDriver> driver = LoadDriver(known.name, &error);
        if (driver)
            List(*driver);
        else
            Say(error);
    }
    return kExitCompleted;
}
