// The exported entry points of driver/caio.h on libsigrok.
//
// Each takes the library's lock, checks the id, then the other arguments in
// order; a refused call changes nothing and writes no output. The failure's
// detail is kept for the AioGetErrorString that follows it. Each that may
// reach a device's link keeps SIGPIPE from the caller's thread meanwhile.
#include "driver/caio.h"
#include "driver/utf8.h"

#include "sigrok/device.h"
#include "sigrok/errors.h"
#include "sigrok/link.h"
#include "sigrok/log.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#define SRCAIO_EXPORT [[gnu::visibility("default")]]

namespace {

using srcaio::Device;
using srcaio::Failure;
namespace err = srcaio::err;

constexpr int16_t kMaxDevices = 32;

// The name is kept exactly as AioInit was given it, since a later AioInit compares against it.
struct Open {
    std::string name;
    std::unique_ptr<Device> device;
};

// Everything the library holds. Closing at unload ends any session first, so
// no session thread outlives the library.
struct Library {
    // The devices go before the context they were opened with. Left to the members' own
    // destruction, they would go after this body, when sr_exit has already run.
    ~Library() {
        srcaio::QuietPipe quiet;
        devices.clear();
        if (context) {
            sr_exit(context);
        }
    }

    // Held for the whole of each exported call, so a slow call on one device holds up calls on the
    // others.
    std::mutex mutex;
    // Null while there is none: made for the first open or scan, and ended once no device is open.
    sr_context* context = nullptr;
    std::map<int16_t, Open> devices;
    // The latest failure of the whole library, not one for each device or thread. A later success
    // does not clear it.
    Failure last;
    // What the latest listing found (AioQueryDevice).
    std::vector<srcaio::Listed> listed;
    // Tells an empty listing from one never made.
    bool scanned = false;
};

// Built at the first call, which the language makes once even when threads race to it.
Library& Lib() {
    static Library library;
    return library;
}

// Turns a Failure into the returned code, keeping its detail. The caller must hold the lock, as
// lib.last is shared.
int32_t Result(Library& lib, Failure failure) {
    if (failure.code != 0) {
        lib.last = std::move(failure);
        return lib.last.code;
    }
    return 0;
}

// Runs fn on the device of id under the lock.
template <typename Fn> int32_t WithDevice(int16_t id, Fn fn) {
    // What fn returns becomes the result of the exported call. The mutex is not recursive, so fn
    // must not call an exported function: it would wait on its own lock.
    Library& lib = Lib();
    std::lock_guard lock(lib.mutex);
    srcaio::QuietPipe quiet;
    auto it = lib.devices.find(id);
    if (it == lib.devices.end()) {
        return Result(lib, {err::kNotOpen, std::to_string(id)});
    }
    return Result(lib, fn(*it->second.device));
}

Failure NullPointer() {
    return {err::kNullPointer, ""};
}

// The context, made when there is none; the failure when it cannot be.
Failure EnsureContext(Library& lib) {
    if (lib.context) {
        return {};
    }
    srcaio::CaptureSigrokLog();
    const int r = sr_init(&lib.context);
    if (r != SR_OK) {
        // Back to null, so the next call tries again and nothing passes a context that was never
        // made to sr_exit.
        lib.context = nullptr;
        return srcaio::SigrokFailure(r, "sr_init");
    }
    return {};
}

// With no device open, the context goes, and with it libsigrok's drivers.
void ReleaseContextIfUnused(Library& lib) {
    // To be called after the device has left the map; while one remains there, the context stays.
    if (lib.devices.empty() && lib.context) {
        sr_exit(lib.context);
        lib.context = nullptr;
    }
}

} // namespace

extern "C" {

SRCAIO_EXPORT int32_t AioInit(char* DeviceName, int16_t* Id) {
    Library& lib = Lib();
    std::lock_guard lock(lib.mutex);
    srcaio::QuietPipe quiet;
    if (!DeviceName || !Id) {
        return Result(lib, NullPointer());
    }
    const std::string name = DeviceName;
    // A name already open gives its id again, and no count of the opens is kept: one AioExit
    // closes the device for everyone who shares that id.
    for (const auto& [id, open] : lib.devices) {
        if (open.name == name) {
            *Id = id;
            return 0;
        }
    }
    // The lowest free id: with 1 and 3 open, the next is 2. An id given up by AioExit is therefore
    // used again, and may then mean another device. With 1 to 32 taken the search stops at 33,
    // which is refused.
    int16_t id = 1;
    while (lib.devices.count(id) != 0) {
        ++id;
    }
    if (id > kMaxDevices) {
        return Result(lib, {err::kTooManyDevices, std::to_string(kMaxDevices)});
    }
    if (Failure f = EnsureContext(lib); f.code != 0) {
        return Result(lib, std::move(f));
    }
    std::unique_ptr<Device> device;
    Failure failure = Device::Open(lib.context, name, &device);
    if (failure.code != 0) {
        // A context made just for this attempt goes again; one that other devices use stays.
        ReleaseContextIfUnused(lib);
        return Result(lib, std::move(failure));
    }
    // Reached only when the open succeeded, so a failure leaves neither an entry nor a changed
    // *Id.
    lib.devices[id] = Open{name, std::move(device)};
    *Id = id;
    return 0;
}

SRCAIO_EXPORT int32_t AioExit(int16_t Id) {
    Library& lib = Lib();
    std::lock_guard lock(lib.mutex);
    srcaio::QuietPipe quiet;
    // The erase destroys the Device here, before the context may go below.
    if (lib.devices.erase(Id) == 0) {
        return Result(lib, {err::kNotOpen, std::to_string(Id)});
    }
    ReleaseContextIfUnused(lib);
    return 0;
}

// The reset itself reports no failure, so the one error here is an id that is not open.
SRCAIO_EXPORT int32_t AioResetProcess(int16_t Id) {
    return WithDevice(Id, [](Device& d) {
        d.ResetProcess();
        return Failure{};
    });
}

SRCAIO_EXPORT int32_t AioResetDevice(int16_t Id) {
    return WithDevice(Id, [](Device& d) {
        d.ResetDevice();
        return Failure{};
    });
}

SRCAIO_EXPORT int32_t AioSetAiChannel(int16_t Id, int16_t AiChannel, int16_t Enabled) {
    return WithDevice(Id, [&](Device& d) -> Failure {
        if (AiChannel < 0 || AiChannel >= srcaio::kChannels) {
            return {err::kBadChannel, std::to_string(AiChannel)};
        }
        // Strictly 0 or 1: another nonzero value is refused, not taken as on.
        if (Enabled != 0 && Enabled != 1) {
            return {err::kBadEnable, std::to_string(Enabled)};
        }
        return d.SetChannel(AiChannel, Enabled == 1);
    });
}

SRCAIO_EXPORT int32_t AioSetAiRangeAll(int16_t Id, int16_t AiRange) {
    // Range 0 is the one accepted, and nothing is passed to the device; the call still needs an
    // open id.
    return WithDevice(Id, [&](Device&) -> Failure {
        if (AiRange != 0) {
            return {err::kBadRange, std::to_string(AiRange)};
        }
        return {};
    });
}

SRCAIO_EXPORT int32_t AioSetAiSamplingClock(int16_t Id, float AiSamplingClock) {
    return WithDevice(Id, [&](Device& d) { return d.SetInterval(AiSamplingClock); });
}

SRCAIO_EXPORT int32_t AioSetAiStopTimes(int16_t Id, int32_t AiStopTimes) {
    return WithDevice(Id, [&](Device& d) { return d.SetStopTimes(AiStopTimes); });
}

SRCAIO_EXPORT int32_t AioGetAiChannels(int16_t Id, int16_t* AiChannels) {
    return WithDevice(Id, [&](Device& d) {
        if (!AiChannels) {
            return NullPointer();
        }
        *AiChannels = d.EnabledChannels();
        return Failure{};
    });
}

// The size counts sample values; the host must be able to hold them.
SRCAIO_EXPORT int32_t AioSetAiMemorySize(int16_t Id, int32_t AiMemorySize) {
    // A check alone: the size is neither stored nor handed to the device, and no memory is set
    // aside.
    return WithDevice(Id, [&](Device&) -> Failure {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        // Worked out in double, as the byte count can pass what an int32_t holds: 1,000,000,000
        // values need 4,000,000,000 bytes. When sysconf cannot tell (-1), just the lower bound of
        // 1 applies.
        const double host = static_cast<double>(pages) * static_cast<double>(pageSize);
        const double wanted = static_cast<double>(AiMemorySize) * sizeof(float);
        if (AiMemorySize < 1 || (pages > 0 && pageSize > 0 && wanted > host)) {
            return {err::kBadMemorySize,
                    std::to_string(AiMemorySize) + " (1 以上、ホストのメモリ " +
                        std::to_string(static_cast<long long>(host / 1048576)) + " MiB 以内)"};
        }
        return {};
    });
}

SRCAIO_EXPORT int32_t AioStopAi(int16_t Id) {
    return WithDevice(Id, [](Device& d) {
        d.Stop();
        return Failure{};
    });
}

SRCAIO_EXPORT int32_t AioStartAi(int16_t Id) {
    return WithDevice(Id, [](Device& d) { return d.Start(); });
}

SRCAIO_EXPORT int32_t AioGetAiSamplingCount(int16_t Id, int32_t* AiSamplingCount) {
    return WithDevice(Id, [&](Device& d) {
        if (!AiSamplingCount) {
            return NullPointer();
        }
        *AiSamplingCount = d.Count();
        return Failure{};
    });
}

SRCAIO_EXPORT int32_t AioGetAiStatus(int16_t Id, int32_t* AiStatus) {
    return WithDevice(Id, [&](Device& d) {
        if (!AiStatus) {
            return NullPointer();
        }
        bool busy = false;
        // A failure reported by Status becomes the result of this call, and *AiStatus then keeps
        // the caller's value.
        Failure ended = d.Status(&busy);
        if (ended.code == 0) {
            *AiStatus = busy ? AIS_BUSY : 0;
        }
        return ended;
    });
}

SRCAIO_EXPORT int32_t AioGetAiSamplingDataEx(int16_t Id, int32_t* AiSamplingTimes, float* AiData) {
    return WithDevice(Id, [&](Device& d) -> Failure {
        if (!AiSamplingTimes || !AiData) {
            return NullPointer();
        }
        // *AiSamplingTimes goes both ways: on entry the room the caller offers, on return what
        // Read gives back. A room of 0 is accepted.
        if (*AiSamplingTimes < 0) {
            return {err::kNegativeRoom, std::to_string(*AiSamplingTimes)};
        }
        *AiSamplingTimes = d.Read(AiData, *AiSamplingTimes);
        return {};
    });
}

SRCAIO_EXPORT int32_t AioGetErrorString(int32_t ErrorCode, char* ErrorString) {
    Library& lib = Lib();
    std::lock_guard lock(lib.mutex);
    if (!ErrorString) {
        return Result(lib, NullPointer());
    }
    std::string text = srcaio::BaseText(ErrorCode);
    // The detail belongs to the latest failure, so it is added only when the code asked for is
    // that one; an older code gets its plain text. Calls from several threads can thus replace
    // each other's detail.
    if (ErrorCode != 0 && ErrorCode == lib.last.code && !lib.last.detail.empty()) {
        text += ": " + lib.last.detail;
    }
    // No size is passed in, so the caller's buffer must hold AIO_ERROR_STRING_SIZE bytes.
    caio::CopyUtf8Truncated(text, ErrorString, AIO_ERROR_STRING_SIZE);
    return 0;
}

SRCAIO_EXPORT int32_t AioGetAiChannelUnit(int16_t Id, int16_t AiChannel, char* Unit,
                                          int32_t UnitSize, char* Meaning, int32_t MeaningSize) {
    return WithDevice(Id, [&](Device& d) -> Failure {
        if (AiChannel < 0 || AiChannel >= srcaio::kChannels) {
            return {err::kBadChannel, std::to_string(AiChannel)};
        }
        if (!Unit || !Meaning) {
            return NullPointer();
        }
        // Both buffers need at least one byte. The detail names the smaller size: 0 and 16 give
        // "0".
        if (UnitSize < 1 || MeaningSize < 1) {
            return {err::kBadTextSize, std::to_string(std::min(UnitSize, MeaningSize))};
        }
        const srcaio::Unit unit = d.UnitOf(AiChannel);
        caio::CopyUtf8Truncated(unit.symbol, Unit, static_cast<std::size_t>(UnitSize));
        caio::CopyUtf8Truncated(unit.meaning, Meaning, static_cast<std::size_t>(MeaningSize));
        return {};
    });
}

// Index 0 scans the drivers again (Device::Scan), and lists after what it
// found each open device it did not find (one named with conn= that a scan
// without options cannot reach); the indices after 0 read that list.
SRCAIO_EXPORT int32_t AioQueryDevice(int16_t Index, char* DeviceName, int32_t NameSize,
                                     char* Description, int32_t DescriptionSize) {
    Library& lib = Lib();
    std::lock_guard lock(lib.mutex);
    srcaio::QuietPipe quiet;
    if (Index < 0) {
        return Result(lib, {err::kNoSuchIndex, std::to_string(Index)});
    }
    if (!DeviceName || !Description) {
        return Result(lib, NullPointer());
    }
    if (NameSize < 1 || DescriptionSize < 1) {
        return Result(lib,
                      {err::kBadTextSize, std::to_string(std::min(NameSize, DescriptionSize))});
    }
    // A first query with an index above 0 scans too, as there is no list yet. After that the list
    // stands until index 0 is asked again, even when devices are opened or closed in between.
    if (Index == 0 || !lib.scanned) {
        if (Failure f = EnsureContext(lib); f.code != 0) {
            return Result(lib, std::move(f));
        }
        lib.listed = Device::Scan(lib.context);
        for (const auto& [id, open] : lib.devices) {
            const bool found = std::any_of(lib.listed.begin(), lib.listed.end(),
                                           [&](const auto& l) { return l.name == open.name; });
            if (!found) {
                lib.listed.push_back(open.device->Describe(open.name));
            }
        }
        lib.scanned = true;
        // The list outlives the context here when no device is open, so an entry must hold its own
        // text and not point into libsigrok's data.
        ReleaseContextIfUnused(lib);
    }
    // The end of the list is reported as a failure: with 2 devices, index 2 is refused, and with
    // none, index 0 is. A caller that counts up until then also replaces the failure kept before.
    if (static_cast<std::size_t>(Index) >= lib.listed.size()) {
        return Result(lib, {err::kNoSuchIndex, std::to_string(Index) + " (見つかったデバイス " +
                                                   std::to_string(lib.listed.size()) + " 台)"});
    }
    const srcaio::Listed& listed = lib.listed[static_cast<std::size_t>(Index)];
    caio::CopyUtf8Truncated(listed.name, DeviceName, static_cast<std::size_t>(NameSize));
    caio::CopyUtf8Truncated(listed.description, Description,
                            static_cast<std::size_t>(DescriptionSize));
    return 0;
}

} // extern "C"
