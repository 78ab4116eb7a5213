/*
 * Builds the pyramid of pairs in m_levels and answers drawing requests from it. Samples already in
 * memory go through FromInterleaved, which fills the finest level and has BuildCoarser derive the
 * rest. Samples arriving in pieces go through BlockReducer, whose pairs have the layout Append
 * takes, and Append then renews just the coarser pairs that changed. Columns picks a level by the
 * rows a pixel covers and merges its blocks, with ColumnRow setting the borders between pixels.
 */
#include "view/envelope.h"

#include <algorithm>
#include <cmath>

namespace {
// Rows between two looks at the stop token while building from samples.
constexpr int64_t kRowsPerStopCheck = 1 << 16;

// For a of zero or more and b above zero: 0 gives 0, 64 over 64 gives 1, 65 over 64 gives 2.
// Testing the remainder avoids the sum a + b - 1, which could overflow for a large a.
int64_t CeilDiv(int64_t a, int64_t b) {
    return a / b + (a % b != 0 ? 1 : 0);
}
} // namespace

// Negative counts are taken as zero. Every channel starts with exactly one level, which is an
// empty vector when there are no rows, so Levels() is then 1 and not 0.
Envelope::Envelope(int channels, int64_t rows) : m_rows(std::max<int64_t>(rows, 0)) {
    m_levels.resize(static_cast<std::size_t>(std::max(channels, 0)));
    for (auto& levels : m_levels)
        levels.emplace_back(static_cast<std::size_t>(BlockCount(m_rows, 0)));
}

// Level 0 holds 64 rows a block, level 1 holds 512 and level 2 holds 4096.
int64_t Envelope::BlockSize(int level) {
    int64_t size = kBaseBlock;
    for (int l = 0; l < level; ++l)
        size *= kScale;
    return size;
}

int64_t Envelope::BlockCount(int64_t rows, int level) {
    return CeilDiv(rows, BlockSize(level));
}

Envelope Envelope::FromInterleaved(const float* values, int channels, int64_t rows,
                                   std::stop_token stop) {
    Envelope e(channels, rows);
    const auto stride = static_cast<std::size_t>(channels);
    for (int c = 0; c < channels; ++c) {
        MinMax* blocks = e.Finest(c).data();
        const float* column = values + c;
        for (int64_t first = 0; first < rows; first += kBaseBlock) {
            // The check interval of 65536 rows is a multiple of the 64-row block, so first lands
            // on it once in 1024 blocks, starting with row 0 of each channel.
            if (first % kRowsPerStopCheck == 0 && stop.stop_requested())
                return {};
            const int64_t end = std::min(rows, first + kBaseBlock);
            MinMax pair;
            for (int64_t r = first; r < end; ++r)
                pair.Add(column[static_cast<std::size_t>(r) * stride]);
            blocks[first / kBaseBlock] = pair;
        }
    }
    e.BuildCoarser();
    return e;
}

void Envelope::BuildCoarser() {
    for (auto& levels : m_levels) {
        // Coarser levels from an earlier call are dropped, so a second call rebuilds them rather
        // than stacking more on top.
        levels.resize(1);
        // Ends at a level of one pair, or at once when the finest is empty. 1000 rows make 16
        // blocks, then 2, then 1: three levels.
        while (levels.back().size() > 1) {
            const std::vector<MinMax>& fine = levels.back();
            std::vector<MinMax> coarse(
                static_cast<std::size_t>(CeilDiv(static_cast<int64_t>(fine.size()), kScale)));
            for (std::size_t i = 0; i < fine.size(); ++i)
                coarse[i / static_cast<std::size_t>(kScale)].Add(fine[i]);
            // fine refers into levels, and this push may move its elements, so coarse has to be
            // complete by now and fine is not used afterwards.
            levels.push_back(std::move(coarse));
        }
    }
}

void Envelope::Append(const MinMax* pairs, int64_t blocks, int64_t rows) {
    m_rows += std::max<int64_t>(rows, 0);
    const std::size_t channels = m_levels.size();
    const auto scale = static_cast<std::size_t>(kScale);
    for (std::size_t c = 0; c < channels; ++c) {
        auto& levels = m_levels[c];
        if (levels.empty())
            levels.emplace_back();
        // Pairs below this index stay as they were; the ones pushed next start at it.
        std::size_t changed = levels[0].size(); // the first pair a level lost or gained
        for (int64_t k = 0; k < blocks; ++k)
            levels[0].push_back(pairs[static_cast<std::size_t>(k) * channels + c]);
        // Each pass reads the level below, which the pass before has just updated, so the order
        // must run from fine to coarse. It stops once the level below has a single pair or none.
        for (std::size_t l = 1; levels[l - 1].size() > 1; ++l) {
            const bool made = l == levels.size();
            if (made)
                levels.emplace_back();
            // Both references are taken after the emplace_back above, which may move the levels.
            const std::vector<MinMax>& fine = levels[l - 1];
            std::vector<MinMax>& coarse = levels[l];
            // The group that holds the first changed pair is computed anew along with those after
            // it. With 10 fine pairs and 3 more appended, changed is 10, from is 1 and the new
            // size is 2, so coarse[1] is made again from fine pairs 8 to 12 and coarse[0] stands.
            // A level just made has nothing to keep and starts at 0.
            const std::size_t from = made ? 0 : changed / scale;
            coarse.resize((fine.size() + scale - 1) / scale);
            for (std::size_t i = from; i < coarse.size(); ++i) {
                MinMax pair;
                for (std::size_t k = i * scale; k < std::min(fine.size(), (i + 1) * scale); ++k)
                    pair.Add(fine[k]);
                coarse[i] = pair;
            }
            changed = from;
        }
    }
}

// Reads the coarsest level there is: at most one pair after BuildCoarser or Append, or the whole
// finest level if neither has run.
MinMax Envelope::Extent(int channel) const {
    MinMax all;
    for (const MinMax& pair : m_levels[Index(channel)].back())
        all.Add(pair);
    return all;
}

std::size_t Envelope::Bytes() const {
    std::size_t bytes = 0;
    // Counts capacity, not size, so room the vectors hold in reserve is included.
    for (const auto& levels : m_levels)
        for (const auto& level : levels)
            bytes += level.capacity() * sizeof(MinMax);
    return bytes;
}

namespace {

// Carries an unfinished block from call to call in part and partRows. With 40 rows held and 100
// more coming, 24 complete the first block, 64 make another and 12 stay held.
template <std::size_t C>
void Reduce(const float* first, std::size_t stride, int64_t rows, MinMax* part, int64_t* partRows,
            std::vector<MinMax>* out) {
    float lo[C], hi[C];
    for (std::size_t c = 0; c < C; ++c) {
        lo[c] = part[c].min;
        hi[c] = part[c].max;
    }
    int64_t r = 0;
    while (r < rows) {
        // At least 1, because partRows goes back to zero as soon as a block is full; the loop
        // therefore moves on each time.
        const int64_t take = std::min(rows - r, Envelope::kBaseBlock - *partRows);
        const float* row = first + static_cast<std::size_t>(r) * stride;
        for (int64_t k = 0; k < take; ++k, row += stride)
            for (std::size_t c = 0; c < C; ++c) {
                const float v = row[c];
                // A NaN compares false both ways and widens nothing.
                lo[c] = v < lo[c] ? v : lo[c];
                hi[c] = v > hi[c] ? v : hi[c];
            }
        r += take;
        *partRows += take;
        if (*partRows == Envelope::kBaseBlock) {
            for (std::size_t c = 0; c < C; ++c) {
                // One pair per channel, block after block, which is the order Append indexes by k
                // * channels + c.
                out->push_back({lo[c], hi[c]});
                lo[c] = MinMax{}.min;
                hi[c] = MinMax{}.max;
            }
            *partRows = 0;
        }
    }
    for (std::size_t c = 0; c < C; ++c)
        part[c] = {lo[c], hi[c]};
}

} // namespace

// The clamp keeps m_channels within the fixed array m_part: 0 becomes 1 and 9 becomes 4.
BlockReducer::BlockReducer(int channels) : m_channels(std::clamp(channels, 1, kMostChannels)) {
}

void BlockReducer::Add(const float* first, std::size_t stride, int64_t rows,
                       std::vector<MinMax>* out) {
    if (rows <= 0)
        return;
    // The channel count fixed at compile time, so the inner loop unrolls.
    switch (m_channels) {
    case 1:
        return Reduce<1>(first, stride, rows, m_part, &m_partRows, out);
    case 2:
        return Reduce<2>(first, stride, rows, m_part, &m_partRows, out);
    case 3:
        return Reduce<3>(first, stride, rows, m_part, &m_partRows, out);
    // Reached for 4 alone, since the constructor admits nothing outside 1 to 4.
    default:
        return Reduce<4>(first, stride, rows, m_part, &m_partRows, out);
    }
}

// Changes nothing in the reducer: a later Add goes on with the same block and gives its pairs
// again once it is whole.
int64_t BlockReducer::Tail(std::vector<MinMax>* out) const {
    if (m_partRows > 0)
        out->insert(out->end(), m_part, m_part + m_channels);
    return m_partRows;
}

int64_t ColumnRow(double x0, double x1, int width, int i, int64_t rows) {
    if (width <= 0)
        return 0;
    // A column's end is the next column's start by the same formula, so neighbours neither overlap
    // nor leave a gap. Rows 0 to 1000 over 3 columns start at 0, 333 and 666.
    const double x = x0 + (x1 - x0) * (static_cast<double>(i) / static_cast<double>(width));
    if (!(x > 0.0)) // also NaN
        return 0;
    // Compared before the cast, because converting a double too large for int64_t is undefined.
    if (x >= static_cast<double>(rows))
        return rows;
    return static_cast<int64_t>(std::floor(x));
}

void Envelope::Columns(double x0, double x1, int width, std::vector<MinMax>* out) const {
    // Sized and emptied before the early return, so a caller gets blank columns and not old ones.
    // The test !(x1 > x0) also catches NaN.
    out->assign(static_cast<std::size_t>(std::max(width, 0)) * m_levels.size(), MinMax{});
    if (width <= 0 || m_rows == 0 || Levels() == 0 || !(x1 > x0))
        return;
    const double perColumn = (x1 - x0) / width;
    int level = 0;
    // At 1000 rows a column, blocks of 512 fit and blocks of 4096 do not, so level 1 is used.
    while (level + 1 < Levels() && static_cast<double>(BlockSize(level + 1)) <= perColumn)
        ++level;
    const int64_t size = BlockSize(level);
    const bool wholeBlocks = static_cast<double>(size) <= perColumn;

    for (int i = 0; i < width; ++i) {
        const int64_t a = ColumnRow(x0, x1, width, i, m_rows);
        const int64_t b = ColumnRow(x0, x1, width, i + 1, m_rows);
        int64_t first, end; // blocks [first, end)
        if (wholeBlocks) {
            // A block belongs to the column its first row falls in; the
            // first column also takes the block it starts inside of.
            first = i == 0 ? a / size : CeilDiv(a, size);
            // Equals the first block of the next column, so no block is counted twice. With blocks
            // of 64, rows 100 to 200 take blocks 2 and 3, which start at rows 128 and 192.
            end = CeilDiv(b, size);
        } else {
            if (a >= m_rows)
                continue;
            first = a / size;
            // A column narrower than a row can have b equal to a; a + 1 still gives it the block
            // of row a. Rows 60 to 70 take blocks 0 and 1.
            end = (std::max(b, a + 1) - 1) / size + 1;
        }
        for (std::size_t c = 0; c < m_levels.size(); ++c) {
            const std::vector<MinMax>& blocks = m_levels[c][static_cast<std::size_t>(level)];
            MinMax& pair =
                (*out)[c * static_cast<std::size_t>(width) + static_cast<std::size_t>(i)];
            const auto stop = std::min(static_cast<std::size_t>(end), blocks.size());
            for (auto k = static_cast<std::size_t>(first); k < stop; ++k)
                pair.Add(blocks[k]);
        }
    }
}
