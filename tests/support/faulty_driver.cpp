// A driver library with the faults no real driver shows on demand, which the
// program must stay bounded against, refuse, or say plainly.
//
// VELLOBRIN_TEST_LISTING chooses the listing's: "none" fails at index 0,
// "endless" never ends its list, anything else lists two devices whose texts
// hold control characters, a backslash and a byte that is no UTF-8.
// VELLOBRIN_TEST_RUN chooses the run's: "full-reads" claims every read filled
// all its room and the board never stops; "fewer-channels" reports one
// channel fewer in use than were set; anything else takes nothing.
// Built with VELLOBRIN_TEST_REQUIRED_ONLY, it has every required function of
// the interface but none of the optional ones, which the program must load
// all the same.
#include "driver/caio.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int16_t g_channels = 0;

bool Run(const char* fault) {
    const char* chosen = std::getenv("VELLOBRIN_TEST_RUN");
    return chosen && std::strcmp(chosen, fault) == 0;
}

} // namespace

extern "C" {
int32_t AioInit(char*, int16_t* Id) {
    *Id = 1;
    g_channels = 0;
    return 0;
}
int32_t AioExit(int16_t) {
    return 0;
}
int32_t AioResetProcess(int16_t) {
    return 0;
}
int32_t AioResetDevice(int16_t) {
    return 0;
}
int32_t AioSetAiChannel(int16_t, int16_t, int16_t Enabled) {
    g_channels = static_cast<int16_t>(g_channels + (Enabled ? 1 : 0));
    return 0;
}
int32_t AioSetAiRangeAll(int16_t, int16_t) {
    return 0;
}
int32_t AioSetAiSamplingClock(int16_t, float) {
    return 0;
}
int32_t AioSetAiStopTimes(int16_t, int32_t) {
    return 0;
}
int32_t AioGetAiChannels(int16_t, int16_t* AiChannels) {
    *AiChannels = Run("fewer-channels") ? static_cast<int16_t>(g_channels - 1) : g_channels;
    return 0;
}
int32_t AioSetAiMemorySize(int16_t, int32_t) {
    return 0;
}
int32_t AioStopAi(int16_t) {
    return 0;
}
int32_t AioStartAi(int16_t) {
    return 0;
}
int32_t AioGetAiSamplingCount(int16_t, int32_t* AiSamplingCount) {
    *AiSamplingCount = Run("full-reads") ? INT32_MAX : 0;
    return 0;
}
int32_t AioGetAiStatus(int16_t, int32_t* AiStatus) {
    *AiStatus = Run("full-reads") ? AIS_BUSY : 0;
    return 0;
}
int32_t AioGetAiSamplingDataEx(int16_t, int32_t* AiSamplingTimes, float* AiData) {
    if (!Run("full-reads")) {
        *AiSamplingTimes = 0;
        return 0;
    }
    for (int32_t i = 0; i < *AiSamplingTimes * (g_channels > 0 ? g_channels : 1); ++i)
        AiData[i] = 1.0f;
    return 0;
}
int32_t AioGetErrorString(int32_t ErrorCode, char* ErrorString) {
    std::snprintf(ErrorString, AIO_ERROR_STRING_SIZE, "test fault %d", ErrorCode);
    return 0;
}

#ifndef VELLOBRIN_TEST_REQUIRED_ONLY
int32_t AioQueryDevice(int16_t Index, char* DeviceName, int32_t NameSize, char* Description,
                       int32_t DescriptionSize) {
    const char* chosen = std::getenv("VELLOBRIN_TEST_LISTING");
    const std::string listing = chosen ? chosen : "";
    const auto name = static_cast<std::size_t>(NameSize);
    const auto description = static_cast<std::size_t>(DescriptionSize);
    if (listing == "none")
        return 7; // fails at index 0
    if (listing == "endless") {
        std::snprintf(DeviceName, name, "DEV%d", Index);
        std::snprintf(Description, description, "one more");
        return 0;
    }
    if (Index >= 2)
        return 10012;
    // Control characters, a backslash and bytes that are no UTF-8 in the texts.
    std::snprintf(DeviceName, name, Index == 0 ? "tab\tnew\nline" : "esc\x1b[31mred\\");
    std::snprintf(Description, description, Index == 0 ? "cr\rdel\x7f" : "bad \xff byte");
    return 0;
}
#endif
}
