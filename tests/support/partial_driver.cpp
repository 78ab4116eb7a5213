// A library with only part of the driver interface, which the program must
// refuse to start on.
#include "driver/caio.h"

extern "C" int32_t AioInit(char*, int16_t* Id) {
    *Id = 1;
    return 0;
}
