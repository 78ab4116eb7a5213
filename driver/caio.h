// The analog input driver interface: what the program calls and every driver
// library exports.
//
// C linkage and exact-width types only: on Linux `long` is 64 bits, while
// every count of the interface is 32. Any shared library exporting these
// symbols can stand in for the simulated board (see README).
#ifndef VELLOBRIN_DRIVER_CAIO_H
#define VELLOBRIN_DRIVER_CAIO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Size of the text buffer AioGetErrorString writes into, terminator included.
#define AIO_ERROR_STRING_SIZE 256

// Bit of the status word that stays set while sampling goes on.
#define AIS_BUSY 0x00000001

// Every operation but AioGetErrorString takes the device id first and
// returns 0 on success, any other value being an error code.
int32_t AioInit(char* DeviceName, int16_t* Id);
int32_t AioExit(int16_t Id);
int32_t AioResetProcess(int16_t Id);
int32_t AioResetDevice(int16_t Id);
int32_t AioSetAiChannel(int16_t Id, int16_t AiChannel, int16_t Enabled);
int32_t AioSetAiRangeAll(int16_t Id, int16_t AiRange);
int32_t AioSetAiSamplingClock(int16_t Id, float AiSamplingClock);
int32_t AioSetAiStopTimes(int16_t Id, int32_t AiStopTimes);
int32_t AioGetAiChannels(int16_t Id, int16_t* AiChannels);
int32_t AioSetAiMemorySize(int16_t Id, int32_t AiMemorySize);
int32_t AioStopAi(int16_t Id);
int32_t AioStartAi(int16_t Id);
int32_t AioGetAiSamplingCount(int16_t Id, int32_t* AiSamplingCount);
int32_t AioGetAiStatus(int16_t Id, int32_t* AiStatus);
// In: room in AiData, in samples. Out: samples written, never more.
int32_t AioGetAiSamplingDataEx(int16_t Id, int32_t* AiSamplingTimes, float* AiData);
// Writes a zero-terminated text of at most AIO_ERROR_STRING_SIZE bytes.
int32_t AioGetErrorString(int32_t ErrorCode, char* ErrorString);

#ifdef __cplusplus
}
#endif

#endif
