// A library with every required function of the driver interface but not
// the optional listing, which the program must load all the same.
#include "driver/caio.h"

extern "C" {
// Ignores the device name and hands out id 1 for it; no other function here looks at the id it is
// given.
int32_t AioInit(char*, int16_t* Id) {
    *Id = 1;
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
int32_t AioSetAiChannel(int16_t, int16_t, int16_t) {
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
// Reports 0 channels whatever AioSetAiChannel was given, as nothing here keeps state.
int32_t AioGetAiChannels(int16_t, int16_t* AiChannels) {
    *AiChannels = 0;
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
    *AiSamplingCount = 0;
    return 0;
}
int32_t AioGetAiStatus(int16_t, int32_t* AiStatus) {
    *AiStatus = 0;
    return 0;
}
// The count is overwritten with 0 and the float buffer is left untouched, so a caller must not
// read values from it.
int32_t AioGetAiSamplingDataEx(int16_t, int32_t* AiSamplingTimes, float*) {
    *AiSamplingTimes = 0;
    return 0;
}
int32_t AioGetErrorString(int32_t, char* ErrorString) {
    // An empty text still needs its terminator, so the buffer must hold at least one byte.
    ErrorString[0] = '\0';
    return 0;
}
}
