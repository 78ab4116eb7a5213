// A driver library that lies where no real board can be made to: every read
// claims to have filled all the room it was given and the board never stops
// (LYING_DRIVER=full-reads), or it reports fewer channels in use than were
// set (LYING_DRIVER=fewer-channels). The capture must stay bounded and
// refuse, not trust it.
#include "driver/caio.h"

#include <cstdlib>
#include <cstring>

namespace {

int16_t g_channels = 0;

bool Mode(const char* mode) {
    const char* m = std::getenv("LYING_DRIVER");
    return m && std::strcmp(m, mode) == 0;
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
    *AiChannels = Mode("fewer-channels") ? static_cast<int16_t>(g_channels - 1) : g_channels;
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
    *AiSamplingCount = INT32_MAX;
    return 0;
}
int32_t AioGetAiStatus(int16_t, int32_t* AiStatus) {
    *AiStatus = AIS_BUSY;
    return 0;
}
int32_t AioGetAiSamplingDataEx(int16_t, int32_t* AiSamplingTimes, float* AiData) {
    const int32_t room = *AiSamplingTimes;
    for (int32_t i = 0; i < room * (g_channels > 0 ? g_channels : 1); ++i)
        AiData[i] = 1.0f;
    return 0;
}
int32_t AioGetErrorString(int32_t, char* ErrorString) {
    std::strcpy(ErrorString, "lying driver");
    return 0;
}
}
