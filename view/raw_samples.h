// Where the samples themselves can be read again when a picture comes closer
// than the pyramid's finest scale: the held samples, or the rows of a file.
#ifndef VELLOBRIN_VIEW_RAW_SAMPLES_H
#define VELLOBRIN_VIEW_RAW_SAMPLES_H

#include <cstdint>
#include <memory>
#include <vector>

class RawSamples {
public:
    virtual ~RawSamples() = default;
    // The values of rows [first, first + count), channel after channel within
    // each row, into out. False when they are no longer there as they were
    // (the buffer freed, the file changed): the picture then keeps to the
    // pyramid.
    virtual bool Read(int64_t first, int64_t count, std::vector<float>* out) const = 0;
    // Every row's values in memory, in the same layout, kept there for as
    // long as the handle lives; nothing when they are not (or no longer) in
    // memory. Measurements read them in place.
    virtual std::shared_ptr<const float> Values() const { return nullptr; }
};

// Rows x channels values kept in memory.
std::shared_ptr<RawSamples> KeptRows(std::shared_ptr<const float[]> values, int channels,
                                     int64_t rows);

#endif
