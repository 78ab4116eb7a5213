/* The driver interface as a table of function pointers, one per function of
 * caio.h and named as it, so that a call through it reads as the call itself:
 * driver.AioInit(name, &id). The program holds the table that its loader
 * filled from the library chosen at start and passes it by value; nothing of
 * the program calls a driver function by its linked name. */
#ifndef VELLOBRIN_DRIVER_CAIO_TABLE_H
#define VELLOBRIN_DRIVER_CAIO_TABLE_H

#include "driver/caio.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AioDriverTable {
    int32_t (*AioInit)(char* DeviceName, int16_t* Id);
    int32_t (*AioExit)(int16_t Id);
    int32_t (*AioResetProcess)(int16_t Id);
    int32_t (*AioResetDevice)(int16_t Id);
    int32_t (*AioSetAiChannel)(int16_t Id, int16_t AiChannel, int16_t Enabled);
    int32_t (*AioSetAiRangeAll)(int16_t Id, int16_t AiRange);
    int32_t (*AioSetAiSamplingClock)(int16_t Id, float AiSamplingClock);
    int32_t (*AioSetAiStopTimes)(int16_t Id, int32_t AiStopTimes);
    int32_t (*AioGetAiChannels)(int16_t Id, int16_t* AiChannels);
    int32_t (*AioSetAiMemorySize)(int16_t Id, int32_t AiMemorySize);
    int32_t (*AioStopAi)(int16_t Id);
    int32_t (*AioStartAi)(int16_t Id);
    int32_t (*AioGetAiSamplingCount)(int16_t Id, int32_t* AiSamplingCount);
    int32_t (*AioGetAiStatus)(int16_t Id, int32_t* AiStatus);
    int32_t (*AioGetAiSamplingDataEx)(int16_t Id, int32_t* AiSamplingTimes, float* AiData);
    int32_t (*AioGetErrorString)(int32_t ErrorCode, char* ErrorString);
    /* Null when the library does not have it. */
    int32_t (*AioQueryDevice)(int16_t Index, char* DeviceName, int32_t NameSize, char* Description,
                              int32_t DescriptionSize);
    /* Null when the library does not have it. */
    int32_t (*AioGetAiChannelUnit)(int16_t Id, int16_t AiChannel, char* Unit, int32_t UnitSize,
                                   char* Meaning, int32_t MeaningSize);
} AioDriverTable;

#ifdef __cplusplus
}
#endif

#endif
