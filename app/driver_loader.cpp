// Loading a driver library and filling the driver table from it.
#include "app/driver_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace {

// The function of that name, or null; a missing one's name is added to missing.
template <typename Fn> void Resolve(void* library, const char* name, Fn* fn, std::string* missing) {
    *fn = reinterpret_cast<Fn>(dlsym(library, name));
    if (!*fn && missing)
        *missing += std::string(missing->empty() ? "" : ", ") + name;
}

// The folder of the running executable, or empty.
std::string ProgramFolder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    const std::string exe(path, static_cast<std::size_t>(n));
    return exe.substr(0, exe.rfind('/'));
}

// A driver library of the project, where the program's folder has it.
std::string DriverFile(const std::string& name) {
    return ProgramFolder() + "/" VELLOBRIN_DRIVERS_FROM_EXE "/" + name + "/libcaio.so";
}

// The path with every link resolved, or the path itself.
std::string RealPath(const std::string& path) {
    char real[PATH_MAX];
    return realpath(path.c_str(), real) ? std::string(real) : path;
}

bool IsKnown(const std::string& choice) {
    for (const KnownDriver& d : KnownDrivers())
        if (d.name == choice)
            return true;
    return false;
}

// "simulator, sigrok or the path of a driver library"
std::string Choices() {
    std::string out;
    for (const KnownDriver& d : KnownDrivers())
        out += d.name + ", ";
    out.resize(out.size() - 2);
    return out + " or the path of a driver library";
}

} // namespace

const std::vector<KnownDriver>& KnownDrivers() {
    static const std::vector<KnownDriver> drivers = {
        {"simulator", "the default: a simulated four-channel board, devices AIO000 to AIO007"},
        {"sigrok", "any libsigrok device with analog channels; the device name is a libsigrok "
                   "driver name with options, e.g. demo:analog_channels=4"},
    };
    return drivers;
}

std::optional<LoadedDriver> LoadDriver(const std::string& choice, std::string* error) {
    std::string file;
    if (choice.empty()) {
        file = "libcaio.so";
    } else if (IsKnown(choice)) {
        file = DriverFile(choice);
    } else {
        // A path, even without a slash: never a search of the library path.
        file = choice.find('/') == std::string::npos ? "./" + choice : choice;
    }
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library && choice.empty()) {
        // What the RUNPATH names, for when the caller dlopen sees is not the
        // program (a sanitizer's interceptor, whose RUNPATH is its own).
        library = dlopen(DriverFile("simulator").c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!library) {
        const char* why = dlerror();
        const std::string reason = why ? why : file;
        if (IsKnown(choice))
            *error = "the " + choice + " driver library is not installed (" + reason + ")";
        else if (choice.find('/') == std::string::npos && !choice.empty())
            *error = "unknown driver \"" + choice + "\": --driver takes " + Choices() + " (" +
                     reason + ")";
        else
            *error = "cannot load the driver library \"" + file + "\" (" + reason + ")";
        return std::nullopt;
    }
    LoadedDriver loaded{};
    AioDriverTable& t = loaded.table;
    std::string missing;
    Resolve(library, "AioInit", &t.AioInit, &missing);
    Resolve(library, "AioExit", &t.AioExit, &missing);
    Resolve(library, "AioResetProcess", &t.AioResetProcess, &missing);
    Resolve(library, "AioResetDevice", &t.AioResetDevice, &missing);
    Resolve(library, "AioSetAiChannel", &t.AioSetAiChannel, &missing);
    Resolve(library, "AioSetAiRangeAll", &t.AioSetAiRangeAll, &missing);
    Resolve(library, "AioSetAiSamplingClock", &t.AioSetAiSamplingClock, &missing);
    Resolve(library, "AioSetAiStopTimes", &t.AioSetAiStopTimes, &missing);
    Resolve(library, "AioGetAiChannels", &t.AioGetAiChannels, &missing);
    Resolve(library, "AioSetAiMemorySize", &t.AioSetAiMemorySize, &missing);
    Resolve(library, "AioStopAi", &t.AioStopAi, &missing);
    Resolve(library, "AioStartAi", &t.AioStartAi, &missing);
    Resolve(library, "AioGetAiSamplingCount", &t.AioGetAiSamplingCount, &missing);
    Resolve(library, "AioGetAiStatus", &t.AioGetAiStatus, &missing);
    Resolve(library, "AioGetAiSamplingDataEx", &t.AioGetAiSamplingDataEx, &missing);
    Resolve(library, "AioGetErrorString", &t.AioGetErrorString, &missing);
    Resolve(library, "AioQueryDevice", &t.AioQueryDevice, nullptr);
    Resolve(library, "AioGetAiChannelUnit", &t.AioGetAiChannelUnit, nullptr);
    // One line above per member: a member added to the table and not here
    // would stay null.
    static_assert(sizeof(AioDriverTable) == 18 * sizeof(void (*)()));
    if (!missing.empty()) {
        dlclose(library);
        *error = "\"" + file + "\" is not a driver library: it lacks " + missing;
        return std::nullopt;
    }
    Dl_info info{};
    const bool found = dladdr(reinterpret_cast<void*>(t.AioInit), &info) != 0 && info.dli_fname;
    loaded.library = RealPath(found ? info.dli_fname : file);
    // Without a choice, the known driver whose library the loader found, if
    // it is one (LD_LIBRARY_PATH may name another).
    loaded.name = choice;
    for (const KnownDriver& d : KnownDrivers())
        if (choice.empty() && RealPath(DriverFile(d.name)) == loaded.library)
            loaded.name = d.name;
    if (loaded.name.empty())
        loaded.name = loaded.library;
    return loaded;
}
