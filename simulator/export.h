// The library is built with hidden visibility; this marks what it exports.
#ifndef VELLOBRIN_SIMULATOR_EXPORT_H
#define VELLOBRIN_SIMULATOR_EXPORT_H

#define SIM_EXPORT [[gnu::visibility("default")]]

#endif
