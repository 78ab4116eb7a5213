// The library's result codes and their texts.
#ifndef VELLOBRIN_SIGROK_ERRORS_H
#define VELLOBRIN_SIGROK_ERRORS_H

#include <cstdint>
#include <string>

namespace srcaio {

// Codes of their own range, so a report never reads as one of another
// driver's.
namespace err {
constexpr int32_t kUnknownDriver = 20001;
constexpr int32_t kNoDevice = 20002;
constexpr int32_t kNoAnalogChannel = 20003;
constexpr int32_t kBadOption = 20004;
constexpr int32_t kNotOpen = 20005;
constexpr int32_t kBadChannel = 20006;
constexpr int32_t kMissingChannel = 20007;
constexpr int32_t kBadEnable = 20008;
constexpr int32_t kBadRange = 20009;
constexpr int32_t kBadInterval = 20010;
constexpr int32_t kBadStopTimes = 20011;
constexpr int32_t kBadMemorySize = 20012;
constexpr int32_t kRunning = 20013;
constexpr int32_t kNoChannel = 20014;
constexpr int32_t kNullPointer = 20015;
constexpr int32_t kNegativeRoom = 20016;
constexpr int32_t kNoMemory = 20017;
constexpr int32_t kTooManyDevices = 20018;
constexpr int32_t kEndedEarly = 20019;
constexpr int32_t kSigrok = 20020;
constexpr int32_t kFixedRate = 20021;
constexpr int32_t kNoSampleLimit = 20022;
constexpr int32_t kNoSuchIndex = 20023;
constexpr int32_t kBadTextSize = 20024;
constexpr int32_t kBeyondFrame = 20025;
constexpr int32_t kLinkLost = 20026;
constexpr int32_t kHeldTooMuch = 20027;
} // namespace err

// The fixed text of a code; any other code is named as unknown.
std::string BaseText(int32_t code);

// A refusal: its code and what it adds to the code's text (what was looked
// for, libsigrok's own message), empty when the code's text says it all.
struct Failure {
    int32_t code = 0;
    std::string detail;
};

// Keeps only printable ASCII of a caller's text, at most limit characters,
// so a report can quote a name of any length or content.
std::string Quote(const std::string& text, std::size_t limit = 64);

} // namespace srcaio

#endif
