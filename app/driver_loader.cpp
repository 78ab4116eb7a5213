// The driver interface's functions in the executable, each forwarding to the
// library loaded at start, so the program's calls stay plain calls of
// driver/caio.h whichever library was chosen.
#include "app/driver_loader.h"

#include "driver/caio.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace {

struct Table {
    decltype(&::AioInit) init = nullptr;
    decltype(&::AioExit) exit = nullptr;
    decltype(&::AioResetProcess) resetProcess = nullptr;
    decltype(&::AioResetDevice) resetDevice = nullptr;
    decltype(&::AioSetAiChannel) setAiChannel = nullptr;
    decltype(&::AioSetAiRangeAll) setAiRangeAll = nullptr;
    decltype(&::AioSetAiSamplingClock) setAiSamplingClock = nullptr;
    decltype(&::AioSetAiStopTimes) setAiStopTimes = nullptr;
    decltype(&::AioGetAiChannels) getAiChannels = nullptr;
    decltype(&::AioSetAiMemorySize) setAiMemorySize = nullptr;
    decltype(&::AioStopAi) stopAi = nullptr;
    decltype(&::AioStartAi) startAi = nullptr;
    decltype(&::AioGetAiSamplingCount) getAiSamplingCount = nullptr;
    decltype(&::AioGetAiStatus) getAiStatus = nullptr;
    decltype(&::AioGetAiSamplingDataEx) getAiSamplingDataEx = nullptr;
    decltype(&::AioGetErrorString) getErrorString = nullptr;
};

Table g_driver;

template <typename Fn> bool Resolve(void* library, const char* name, Fn* fn, std::string* missing) {
    *fn = reinterpret_cast<Fn>(dlsym(library, name));
    if (!*fn)
        *missing += std::string(missing->empty() ? "" : ", ") + name;
    return *fn != nullptr;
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

} // namespace

bool LoadDriver(const std::string& choice, std::string* error) {
    std::string file;
    if (choice.empty()) {
        file = "libcaio.so";
    } else if (choice == "simulator" || choice == "sigrok") {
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
        if (choice == "simulator" || choice == "sigrok")
            *error = "the " + choice + " driver library is not installed (" + reason + ")";
        else if (choice.find('/') == std::string::npos && !choice.empty())
            *error = "unknown driver \"" + choice +
                     "\": --driver takes simulator, sigrok or the path of a driver library (" +
                     reason + ")";
        else
            *error = "cannot load the driver library \"" + file + "\" (" + reason + ")";
        return false;
    }
    Table t;
    std::string missing;
    Resolve(library, "AioInit", &t.init, &missing);
    Resolve(library, "AioExit", &t.exit, &missing);
    Resolve(library, "AioResetProcess", &t.resetProcess, &missing);
    Resolve(library, "AioResetDevice", &t.resetDevice, &missing);
    Resolve(library, "AioSetAiChannel", &t.setAiChannel, &missing);
    Resolve(library, "AioSetAiRangeAll", &t.setAiRangeAll, &missing);
    Resolve(library, "AioSetAiSamplingClock", &t.setAiSamplingClock, &missing);
    Resolve(library, "AioSetAiStopTimes", &t.setAiStopTimes, &missing);
    Resolve(library, "AioGetAiChannels", &t.getAiChannels, &missing);
    Resolve(library, "AioSetAiMemorySize", &t.setAiMemorySize, &missing);
    Resolve(library, "AioStopAi", &t.stopAi, &missing);
    Resolve(library, "AioStartAi", &t.startAi, &missing);
    Resolve(library, "AioGetAiSamplingCount", &t.getAiSamplingCount, &missing);
    Resolve(library, "AioGetAiStatus", &t.getAiStatus, &missing);
    Resolve(library, "AioGetAiSamplingDataEx", &t.getAiSamplingDataEx, &missing);
    Resolve(library, "AioGetErrorString", &t.getErrorString, &missing);
    if (!missing.empty()) {
        dlclose(library);
        *error = "\"" + file + "\" is not a driver library: it lacks " + missing;
        return false;
    }
    g_driver = t;
    return true;
}

extern "C" {

int32_t AioInit(char* DeviceName, int16_t* Id) {
    return g_driver.init(DeviceName, Id);
}
int32_t AioExit(int16_t Id) {
    return g_driver.exit(Id);
}
int32_t AioResetProcess(int16_t Id) {
    return g_driver.resetProcess(Id);
}
int32_t AioResetDevice(int16_t Id) {
    return g_driver.resetDevice(Id);
}
int32_t AioSetAiChannel(int16_t Id, int16_t AiChannel, int16_t Enabled) {
    return g_driver.setAiChannel(Id, AiChannel, Enabled);
}
int32_t AioSetAiRangeAll(int16_t Id, int16_t AiRange) {
    return g_driver.setAiRangeAll(Id, AiRange);
}
int32_t AioSetAiSamplingClock(int16_t Id, float AiSamplingClock) {
    return g_driver.setAiSamplingClock(Id, AiSamplingClock);
}
int32_t AioSetAiStopTimes(int16_t Id, int32_t AiStopTimes) {
    return g_driver.setAiStopTimes(Id, AiStopTimes);
}
int32_t AioGetAiChannels(int16_t Id, int16_t* AiChannels) {
    return g_driver.getAiChannels(Id, AiChannels);
}
int32_t AioSetAiMemorySize(int16_t Id, int32_t AiMemorySize) {
    return g_driver.setAiMemorySize(Id, AiMemorySize);
}
int32_t AioStopAi(int16_t Id) {
    return g_driver.stopAi(Id);
}
int32_t AioStartAi(int16_t Id) {
    return g_driver.startAi(Id);
}
int32_t AioGetAiSamplingCount(int16_t Id, int32_t* AiSamplingCount) {
    return g_driver.getAiSamplingCount(Id, AiSamplingCount);
}
int32_t AioGetAiStatus(int16_t Id, int32_t* AiStatus) {
    return g_driver.getAiStatus(Id, AiStatus);
}
int32_t AioGetAiSamplingDataEx(int16_t Id, int32_t* AiSamplingTimes, float* AiData) {
    return g_driver.getAiSamplingDataEx(Id, AiSamplingTimes, AiData);
}
int32_t AioGetErrorString(int32_t ErrorCode, char* ErrorString) {
    return g_driver.getErrorString(ErrorCode, ErrorString);
}

} // extern "C"
