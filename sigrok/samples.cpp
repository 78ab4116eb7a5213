/*
 * Collects float values that arrive separately for each position and hands them out once, in
 * order, as interleaved samples. Append writes at the position's own running count, Whole takes
 * the lowest of those counts, and Read copies up to there and releases the blocks it finishes.
 * Reset has to come first, as it sizes the counters that Append indexes. Nothing here locks, so
 * use from several threads needs a lock outside.
 */
#include "sigrok/samples.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace srcaio {

int64_t Samples::HeldLimitBytes() {
    static const int64_t bytes = [] {
        const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
        // sysconf gives -1 for a value it cannot tell; the quarter is then 0 and the 64 MiB floor
        // applies.
        const int64_t quarter = pages > 0 && size > 0 ? int64_t{pages} * size / 4 : 0;
        return std::max<int64_t>(quarter, int64_t{64} << 20);
    }();
    return bytes;
}

void Samples::Reset(int positions, int64_t limit, int64_t heldBytes) {
    positions_ = positions;
    limit_ = limit;
    const int64_t blockBytes = kBlockSamples * std::max(positions, 1) * int64_t{sizeof(float)};
    // With 4 positions a block is 65536 x 4 x 4 bytes, or 1 MiB, so 64 MiB allows 64 blocks.
    heldLimitBlocks_ = std::max<int64_t>(heldBytes / blockBytes, 2);
    read_ = 0;
    received_.assign(static_cast<std::size_t>(positions), 0);
    first_ = 0;
    blocks_.clear();
}

void Samples::Unmap::operator()(float* block) const {
    munmap(block, bytes);
}

float* Samples::Block(int64_t index) {
    // index is not below first_, because Read drops a block only after every position has filled
    // it.
    const auto i = static_cast<std::size_t>(index - first_);
    if (i >= blocks_.size()) {
        if (static_cast<int64_t>(i) >= heldLimitBlocks_)
            throw HeldTooMuch{heldLimitBlocks_ * kBlockSamples * positions_ *
                              int64_t{sizeof(float)}};
        blocks_.resize(i + 1);
    }
    if (!blocks_[i]) {
        const auto bytes = static_cast<std::size_t>(kBlockSamples * positions_) * sizeof(float);
        void* block =
            mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) {
            throw std::bad_alloc();
        }
        blocks_[i] = BlockPtr(static_cast<float*>(block), Unmap{bytes});
    }
    return blocks_[i].get();
}

void Samples::Append(int position, const float* values, std::size_t count, std::size_t stride) {
    int64_t& next = received_[static_cast<std::size_t>(position)];
    int64_t left = std::min<int64_t>(static_cast<int64_t>(count), limit_ - next);
    while (left > 0) {
        // Ten values starting at sample 65530 split into six for block 0 and four for block 1. The
        // count moves after each piece, so pieces stored before a throw from Block remain
        // readable.
        const int64_t inBlock = next % kBlockSamples;
        const int64_t run = std::min(left, kBlockSamples - inBlock);
        float* to = Block(next / kBlockSamples) + inBlock * positions_ + position;
        for (int64_t k = 0; k < run; ++k) {
            to[k * positions_] = *values;
            values += stride;
        }
        next += run;
        left -= run;
    }
}

int64_t Samples::Whole() const {
    if (received_.empty()) {
        return 0;
    }
    return *std::min_element(received_.begin(), received_.end());
}

int64_t Samples::Read(float* out, int64_t room) {
    const int64_t n = std::min(room, Whole() - read_);
    int64_t done = 0;
    while (done < n) {
        const int64_t s = read_ + done;
        const int64_t inBlock = s % kBlockSamples;
        const int64_t run = std::min(n - done, kBlockSamples - inBlock);
        // Whole samples lie in blocks every position has reached, all mapped.
        std::memcpy(out + done * positions_, Block(s / kBlockSamples) + inBlock * positions_,
                    static_cast<std::size_t>(run * positions_) * sizeof(float));
        done += run;
        if (inBlock + run == kBlockSamples) {
            blocks_.pop_front();
            ++first_;
        }
    }
    read_ += n;
    return n;
}

} // namespace srcaio
