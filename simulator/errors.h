// The texts of the board's result codes.
#ifndef VELLOBRIN_SIMULATOR_ERRORS_H
#define VELLOBRIN_SIMULATOR_ERRORS_H

#include <cstdint>
#include <string>

namespace simboard {

// The Japanese text for any code, known or not; UTF-8.
std::string ErrorText(int32_t code);

} // namespace simboard

#endif
