// The exported entry points of driver/caio.h.
//
// Each one takes the lock, counts and records the call, runs the hooks due,
// and then either returns an injected fault or checks the id, then the other
// arguments in order, before touching the board. Outputs are written only on
// success.
#include "driver/caio.h"
#include "driver/utf8.h"

#include "simulator/board.h"
#include "simulator/clock.h"
#include "simulator/constants.h"
#include "simulator/control.h"
#include "simulator/errors.h"
#include "simulator/export.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using simboard::Board;

std::string Num(long long v) {
    return std::to_string(v);
}

std::string Flt(float v) {
    char text[32];
    // Six significant digits, so 1000000 is recorded as 1e+06. This affects the record alone; the
    // board gets the float itself.
    std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    return text;
}

// Puts a comma after each part and then removes the last one, so "0", "2" and "1" give "0,2,1". At
// least one part is needed, as pop_back on an empty string is undefined.
template <typename... Parts> std::string Join(const Parts&... parts) {
    std::string out;
    ((out += parts, out += ','), ...);
    out.pop_back();
    return out;
}

// One call in progress: the lock, the record and the fault decision.
class Entry {
public:
    // Members are initialized in the order they are declared, so guard_ holds the lock before
    // BeginCall runs; swapping the two fields would break that. The argument text is built only
    // while recording is on. The lock lasts until the entry point returns, and because the mutex
    // is recursive, the same thread can enter another call meanwhile.
    template <typename MakeArgs>
    Entry(const char* op, MakeArgs makeArgs)
        : guard_(simboard::Lock()),
          start_(simboard::BeginCall(op, simboard::Recording() ? makeArgs() : std::string())) {}

    bool failed() const { return start_.failed; }
    // An injected fault ends through EndCall just as a normal result does. Each path through an
    // entry point should use exactly one of injected and Return.
    int32_t injected() const { return simboard::EndCall(start_, start_.code); }
    int32_t Return(int32_t result) const { return simboard::EndCall(start_, result); }

private:
    std::lock_guard<std::recursive_mutex> guard_;
    simboard::CallStart start_;
};

// The board of the call's id. Looked up after the hooks have run, since a
// hook may have closed or reset it.
template <typename Fn> int32_t WithBoard(const Entry& call, int16_t id, Fn fn) {
    // The fault is decided before the id is looked up, so an injected code comes back even for an
    // id that is not open.
    if (call.failed()) {
        return call.injected();
    }
    Board* board = simboard::Find(id);
    if (board == nullptr) {
        return call.Return(sim::err::kNotOpen);
    }
    // fn runs before EndCall and still under the lock; its result becomes the result of the call.
    return call.Return(fn(*board));
}

} // namespace

extern "C" {

// Does not go through WithBoard, since there is no board to find until Open has succeeded.
SIM_EXPORT int32_t AioInit(char* DeviceName, int16_t* Id) {
    // A null name needs its own text here, because the record is made before the null check and a
    // std::string cannot be built from a null pointer.
    Entry call("AioInit", [&] { return DeviceName ? std::string(DeviceName) : "(null)"; });
    if (call.failed()) {
        return call.injected();
    }
    if (DeviceName == nullptr || Id == nullptr) {
        return call.Return(sim::err::kNullPointer);
    }
    return call.Return(simboard::Open(DeviceName, Id));
}

SIM_EXPORT int32_t AioExit(int16_t Id) {
    Entry call("AioExit", [&] { return Num(Id); });
    // The callback takes no name for the board, and WithBoard does not use its reference after the
    // callback returns, so closing the board inside its own callback leaves nothing to touch
    // afterwards.
    return WithBoard(call, Id, [&](Board&) {
        simboard::Close(Id);
        return 0;
    });
}

SIM_EXPORT int32_t AioResetProcess(int16_t Id) {
    Entry call("AioResetProcess", [&] { return Num(Id); });
    return WithBoard(call, Id, [](Board& b) {
        b.ResetProcess();
        return 0;
    });
}

SIM_EXPORT int32_t AioResetDevice(int16_t Id) {
    Entry call("AioResetDevice", [&] { return Num(Id); });
    return WithBoard(call, Id, [](Board& b) {
        b.ResetDevice();
        return 0;
    });
}

SIM_EXPORT int32_t AioSetAiChannel(int16_t Id, int16_t AiChannel, int16_t Enabled) {
    Entry call("AioSetAiChannel", [&] { return Join(Num(Id), Num(AiChannel), Num(Enabled)); });
    // The channel number and the enable value go to the board unchecked, and whatever code it
    // returns is passed on. The range, interval, stop count and memory size setters work the same
    // way.
    return WithBoard(call, Id, [&](Board& b) { return b.SetChannel(AiChannel, Enabled); });
}

SIM_EXPORT int32_t AioSetAiRangeAll(int16_t Id, int16_t AiRange) {
    Entry call("AioSetAiRangeAll", [&] { return Join(Num(Id), Num(AiRange)); });
    return WithBoard(call, Id, [&](Board& b) { return b.SetRange(AiRange); });
}

SIM_EXPORT int32_t AioSetAiSamplingClock(int16_t Id, float AiSamplingClock) {
    Entry call("AioSetAiSamplingClock", [&] { return Join(Num(Id), Flt(AiSamplingClock)); });
    return WithBoard(call, Id, [&](Board& b) { return b.SetInterval(AiSamplingClock); });
}

SIM_EXPORT int32_t AioSetAiStopTimes(int16_t Id, int32_t AiStopTimes) {
    Entry call("AioSetAiStopTimes", [&] { return Join(Num(Id), Num(AiStopTimes)); });
    return WithBoard(call, Id, [&](Board& b) { return b.SetStopTimes(AiStopTimes); });
}

SIM_EXPORT int32_t AioGetAiChannels(int16_t Id, int16_t* AiChannels) {
    Entry call("AioGetAiChannels", [&] { return Num(Id); });
    return WithBoard(call, Id, [&](Board& b) {
        if (AiChannels == nullptr) {
            return sim::err::kNullPointer;
        }
        // A negative value means no count is forced. Zero counts as forced, so a test can make the
        // call report no channels while the board has some enabled.
        const int16_t forced = simboard::ForcedChannels();
        *AiChannels = forced >= 0 ? forced : b.EnabledCount();
        return 0;
    });
}

SIM_EXPORT int32_t AioSetAiMemorySize(int16_t Id, int32_t AiMemorySize) {
    Entry call("AioSetAiMemorySize", [&] { return Join(Num(Id), Num(AiMemorySize)); });
    return WithBoard(call, Id, [&](Board& b) { return b.SetMemorySize(AiMemorySize); });
}

SIM_EXPORT int32_t AioStopAi(int16_t Id) {
    Entry call("AioStopAi", [&] { return Num(Id); });
    return WithBoard(call, Id, [](Board& b) {
        // The clock is read inside the callback, after the hooks have run, so the stop uses the
        // time as they left it. Start, Count, Busy and Read get their time in the same way.
        b.Stop(simboard::NowNs());
        return 0;
    });
}

SIM_EXPORT int32_t AioStartAi(int16_t Id) {
    Entry call("AioStartAi", [&] { return Num(Id); });
    return WithBoard(call, Id, [](Board& b) { return b.Start(simboard::NowNs()); });
}

SIM_EXPORT int32_t AioGetAiSamplingCount(int16_t Id, int32_t* AiSamplingCount) {
    Entry call("AioGetAiSamplingCount", [&] { return Num(Id); });
    return WithBoard(call, Id, [&](Board& b) {
        // Checked after the id: a null pointer with an id that is not open gives kNotOpen, not
        // kNullPointer.
        if (AiSamplingCount == nullptr) {
            return sim::err::kNullPointer;
        }
        *AiSamplingCount = b.Count(simboard::NowNs());
        return 0;
    });
}

// The status is assigned whole, either AIS_BUSY or 0, so earlier bits in the caller's variable do
// not survive.
SIM_EXPORT int32_t AioGetAiStatus(int16_t Id, int32_t* AiStatus) {
    Entry call("AioGetAiStatus", [&] { return Num(Id); });
    return WithBoard(call, Id, [&](Board& b) {
        if (AiStatus == nullptr) {
            return sim::err::kNullPointer;
        }
        *AiStatus = b.Busy(simboard::NowNs()) ? AIS_BUSY : 0;
        return 0;
    });
}

// AiSamplingTimes goes both ways: it brings in the room in samples and takes back the number read.
// The record is made on entry, so it shows the room asked for and not the number returned.
SIM_EXPORT int32_t AioGetAiSamplingDataEx(int16_t Id, int32_t* AiSamplingTimes, float* AiData) {
    Entry call("AioGetAiSamplingDataEx", [&] {
        return Join(Num(Id), AiSamplingTimes ? Num(*AiSamplingTimes) : std::string("(null)"));
    });
    return WithBoard(call, Id, [&](Board& b) {
        if (AiSamplingTimes == nullptr || AiData == nullptr) {
            return sim::err::kNullPointer;
        }
        // A room of 0 is accepted and passed on to Read. A refused call leaves the caller's count
        // as it was.
        if (*AiSamplingTimes < 0) {
            return sim::err::kNegativeRoom;
        }
        *AiSamplingTimes =
            b.Read(simboard::NowNs(), *AiSamplingTimes, simboard::ForcedChannels(), AiData);
        return 0;
    });
}

// Takes no device id, so it works with no board open and handles an injected fault itself instead
// of through WithBoard.
SIM_EXPORT int32_t AioGetErrorString(int32_t ErrorCode, char* ErrorString) {
    Entry call("AioGetErrorString", [&] { return Num(ErrorCode); });
    if (call.failed()) {
        return call.injected();
    }
    if (ErrorString == nullptr) {
        return call.Return(sim::err::kNullPointer);
    }
    // Fills the whole buffer and writes no terminating NUL, which lets a test check that a caller
    // bounds its own reading of the text. ErrorString must have room for AIO_ERROR_STRING_SIZE
    // bytes.
    if (simboard::UnterminatedErrorText()) {
        std::memset(ErrorString, 'x', AIO_ERROR_STRING_SIZE);
        return call.Return(0);
    }
    caio::CopyUtf8Truncated(simboard::ErrorText(ErrorCode), ErrorString, AIO_ERROR_STRING_SIZE);
    return call.Return(0);
}

SIM_EXPORT int32_t AioQueryDevice(int16_t Index, char* DeviceName, int32_t NameSize,
                                  char* Description, int32_t DescriptionSize) {
    Entry call("AioQueryDevice",
               [&] { return Join(Num(Index), Num(NameSize), Num(DescriptionSize)); });
    if (call.failed()) {
        return call.injected();
    }
    // The index is checked before the buffers, so a caller counting upwards gets kNoSuchIndex at
    // the first index past the end, whatever buffers it passes.
    if (Index < 0 || Index >= sim::kDeviceCount) {
        return call.Return(sim::err::kNoSuchIndex);
    }
    if (DeviceName == nullptr || Description == nullptr) {
        return call.Return(sim::err::kNullPointer);
    }
    // Has to come before the casts below, which would turn a negative size into a huge one.
    if (NameSize < 1 || DescriptionSize < 1) {
        return call.Return(sim::err::kBadTextSize);
    }
    // Index 0 gives AIO000 and index 1 gives AIO001. The zeros are fixed text and not padding, so
    // a two-digit index would make the name one character longer.
    const std::string name = "AIO00" + Num(Index);
    caio::CopyUtf8Truncated(name, DeviceName, static_cast<std::size_t>(NameSize));
    caio::CopyUtf8Truncated(simboard::DeviceDescription(), Description,
                            static_cast<std::size_t>(DescriptionSize));
    return call.Return(0);
}

// The simulated board measures volts on every channel.
SIM_EXPORT int32_t AioGetAiChannelUnit(int16_t Id, int16_t AiChannel, char* Unit, int32_t UnitSize,
                                       char* Meaning, int32_t MeaningSize) {
    Entry call("AioGetAiChannelUnit",
               [&] { return Join(Num(Id), Num(AiChannel), Num(UnitSize), Num(MeaningSize)); });
    // The id must be open although the board itself is not used: the answer does not depend on its
    // settings, so a channel that is not enabled gets a unit too.
    return WithBoard(call, Id, [&](Board&) {
        // The channel is checked first, then the pointers, then the sizes, so a call with several
        // bad arguments reports the earliest of these.
        if (AiChannel < 0 || AiChannel > 3) {
            return sim::err::kBadChannel;
        }
        if (Unit == nullptr || Meaning == nullptr) {
            return sim::err::kNullPointer;
        }
        if (UnitSize < 1 || MeaningSize < 1) {
            return sim::err::kBadTextSize;
        }
        caio::CopyUtf8Truncated("V", Unit, static_cast<std::size_t>(UnitSize));
        caio::CopyUtf8Truncated("voltage", Meaning, static_cast<std::size_t>(MeaningSize));
        return 0;
    });
}

} // extern "C"
