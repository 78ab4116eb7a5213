// The text of a result code that a driver library does not know, the same in
// every library. For the driver libraries' C++ code; the interface itself
// stays C.
#ifndef VELLOBRIN_DRIVER_ERROR_TEXT_H
#define VELLOBRIN_DRIVER_ERROR_TEXT_H

#include <cstdint>
#include <string>

namespace caio {

inline std::string UnknownErrorText(int32_t code) {
    return "不明なエラーです (コード " + std::to_string(code) + ")";
}

} // namespace caio

#endif
