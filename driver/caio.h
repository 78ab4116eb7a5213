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

// Room for each text of AioQueryDevice that holds every text of both driver
// libraries whole, terminator included.
#define AIO_DEVICE_TEXT_SIZE 256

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
//
// A read hands out the samples taken so far that no read has handed out
// before, oldest first, each exactly once, also while the board runs: reads
// made during a run, put one after the other, are the run's samples in order
// with none twice and none missing. A sample once read is the caller's alone;
// the driver frees it, so a caller that reads as the board goes (a streaming
// capture) keeps the driver's memory flat for any stop count. Both driver
// libraries of the project do this.
int32_t AioGetAiSamplingDataEx(int16_t Id, int32_t* AiSamplingTimes, float* AiData);
// Writes a zero-terminated text of at most AIO_ERROR_STRING_SIZE bytes.
int32_t AioGetErrorString(int32_t ErrorCode, char* ErrorString);

// Optional: a program must load a library without it. The Index-th device
// (0 first) that the library can open: DeviceName gets a text that AioInit
// takes as it is, Description a line for a person (what the device is, its
// connection, its analog channels). Each text is zero-terminated and cut on
// a UTF-8 character boundary to its size in bytes (AIO_DEVICE_TEXT_SIZE
// holds them whole). Past the last device, or for a negative Index, a
// non-zero code with a text of its own, and nothing written. Index 0 looks
// again (a library of instruments scans for them then); the indices after
// it name what that look found.
int32_t AioQueryDevice(int16_t Index, char* DeviceName, int32_t NameSize, char* Description,
                       int32_t DescriptionSize);

// Room for each text of AioGetAiChannelUnit that holds every text of both
// driver libraries whole, terminator included.
#define AIO_UNIT_TEXT_SIZE 64

// Optional: a program must load a library without it. What channel
// AiChannel's values (0 to 3) measure, as the device gives them: Unit gets
// the unit's symbol ("V", "A"), Meaning the quantity in English words, with
// how it is taken where the device says ("voltage", "voltage DC", "current
// AC"). A device that says it only with its samples gives both of the latest
// run, and empty texts before its first. Each text is zero-terminated and
// cut on a UTF-8 character boundary to its size in bytes (AIO_UNIT_TEXT_SIZE
// holds them whole).
int32_t AioGetAiChannelUnit(int16_t Id, int16_t AiChannel, char* Unit, int32_t UnitSize,
                            char* Meaning, int32_t MeaningSize);

// Every function above, in the order of the driver table (caio_table.h), as
// X(name, kind): kind is REQUIRED for a function that every library exports
// and OPTIONAL for one that a library may lack, which leaves null in the
// table. The loader, the table and the tests' linked table are made from this
// list, so a function is added (or made optional) here, in one line, besides
// its declaration above.
#define VELLOBRIN_FOR_EACH_DRIVER_FUNCTION(X)                                                      \
    X(AioInit, REQUIRED)                                                                           \
    X(AioExit, REQUIRED)                                                                           \
    X(AioResetProcess, REQUIRED)                                                                   \
    X(AioResetDevice, REQUIRED)                                                                    \
    X(AioSetAiChannel, REQUIRED)                                                                   \
    X(AioSetAiRangeAll, REQUIRED)                                                                  \
    X(AioSetAiSamplingClock, REQUIRED)                                                             \
    X(AioSetAiStopTimes, REQUIRED)                                                                 \
    X(AioGetAiChannels, REQUIRED)                                                                  \
    X(AioSetAiMemorySize, REQUIRED)                                                                \
    X(AioStopAi, REQUIRED)                                                                         \
    X(AioStartAi, REQUIRED)                                                                        \
    X(AioGetAiSamplingCount, REQUIRED)                                                             \
    X(AioGetAiStatus, REQUIRED)                                                                    \
    X(AioGetAiSamplingDataEx, REQUIRED)                                                            \
    X(AioGetErrorString, REQUIRED)                                                                 \
    X(AioQueryDevice, OPTIONAL)                                                                    \
    X(AioGetAiChannelUnit, OPTIONAL)

// Whether a kind of the list above must be there: VELLOBRIN_DRIVER_MUST_##kind.
#define VELLOBRIN_DRIVER_MUST_REQUIRED 1
#define VELLOBRIN_DRIVER_MUST_OPTIONAL 0

#ifdef __cplusplus
}
#endif

#endif
