// Whole samples assembled from per-channel pieces.
#ifndef VELLOBRIN_SIGROK_SAMPLES_H
#define VELLOBRIN_SIGROK_SAMPLES_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace srcaio {

// Values arrive per channel position, each position in its own pieces and at
// its own pace; a sample is whole once every position has delivered it. The
// values sit side by side per sample, in blocks mapped as they fill and
// unmapped once read, so a read while the caller fills its own buffer never
// holds the samples twice (freed heap memory would stay resident), and a
// caller that reads as the run goes keeps the memory to the blocks not yet
// read, whatever the count.
class Samples {
public:
    // Forgets everything; positions values per sample, at most limit samples,
    // at most heldBytes of them unread at once.
    void Reset(int positions, int64_t limit, int64_t heldBytes = HeldLimitBytes());

    // Appends count values of one position, read from values with the given
    // stride; values past the limit are dropped. Throws std::bad_alloc, and
    // HeldTooMuch when the samples not yet read would pass HeldLimitBytes.
    void Append(int position, const float* values, std::size_t count, std::size_t stride);

    // The most bytes of samples held unread: a quarter of the machine's
    // memory, at least 64 MiB. A reader that cannot keep up (a capture into
    // a slow pipe) ends the run there instead of taking the machine's memory.
    static int64_t HeldLimitBytes();
    struct HeldTooMuch {
        int64_t bytes;
    };

    // Samples every position has delivered.
    int64_t Whole() const;
    bool Full() const { return Whole() >= limit_; }

    // Copies up to room whole samples not read before into out.
    int64_t Read(float* out, int64_t room);

private:
    static constexpr int64_t kBlockSamples = 65536;

    struct Unmap {
        std::size_t bytes;
        void operator()(float* block) const;
    };
    using BlockPtr = std::unique_ptr<float[], Unmap>;

    float* Block(int64_t index);

    int positions_ = 0;
    int64_t limit_ = 0;
    int64_t heldLimitBlocks_ = 0;
    int64_t read_ = 0;
    std::vector<int64_t> received_;
    // Block first_ + i is blocks_[i]; the blocks before first_ are read.
    int64_t first_ = 0;
    std::deque<BlockPtr> blocks_;
};

} // namespace srcaio

#endif
