// The min/max pyramid of a set of channels: for every block of samples, the
// least and the greatest value in it, at several scales, each a fixed power
// coarser than the one below. A picture asks for one pair per pixel column
// and is served from the coarsest scale that still gives each column its own
// blocks, so a redraw reads a few thousand pairs whatever the sample count,
// and a single sample far from its neighbours still widens its column.
#ifndef VELLOBRIN_VIEW_ENVELOPE_H
#define VELLOBRIN_VIEW_ENVELOPE_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stop_token>
#include <vector>

// NaN never widens a pair, so a block of NaN alone stays empty.
struct MinMax {
    float min = std::numeric_limits<float>::infinity();
    float max = -std::numeric_limits<float>::infinity();

    bool Empty() const { return !(min <= max); }
    void Add(float v) {
        if (v < min)
            min = v;
        if (v > max)
            max = v;
    }
    void Add(const MinMax& other) {
        if (other.min < min)
            min = other.min;
        if (other.max > max)
            max = other.max;
    }
};

class Envelope {
public:
    // Samples per pair at the finest scale, and the factor between scales.
    // At 64 the pyramid takes about 3.6 % of the samples' own memory.
    static constexpr int64_t kBaseBlock = 64;
    static constexpr int64_t kScale = 8;

    Envelope() = default;
    // channels x rows, every pair at the finest scale empty and no coarser
    // scale yet: a reader fills the finest one and then calls BuildCoarser.
    Envelope(int channels, int64_t rows);

    // From samples stored channel after channel within each sample, as the
    // held samples are. Gives an empty envelope when asked to stop.
    static Envelope FromInterleaved(const float* values, int channels, int64_t rows,
                                    std::stop_token stop = {});

    int Channels() const { return static_cast<int>(m_levels.size()); }
    int64_t Rows() const { return m_rows; }
    int Levels() const { return m_levels.empty() ? 0 : static_cast<int>(m_levels[0].size()); }
    static int64_t BlockSize(int level);
    static int64_t BlockCount(int64_t rows, int level);

    std::vector<MinMax>& Finest(int channel) { return m_levels[Index(channel)][0]; }
    const std::vector<MinMax>& Level(int channel, int level) const {
        return m_levels[Index(channel)][static_cast<std::size_t>(level)];
    }
    // Each coarser scale from the one below, until one pair covers all.
    void BuildCoarser();
    // Grows the envelope by rows more rows: blocks pairs at the finest
    // scale, block after block and channel after channel within each, and
    // each coarser scale brought up to date for them alone. Every block but
    // the last of the last call is whole.
    void Append(const MinMax* pairs, int64_t blocks, int64_t rows);

    // Every value of a channel (empty when it has none but NaN).
    MinMax Extent(int channel) const;
    std::size_t Bytes() const;

    // One pair per pixel column for the rows [x0, x1) spread over width
    // columns, from the pyramid alone, channel after channel in out
    // (channels x width). Each block goes to the column its first row falls
    // in, from the coarsest scale whose blocks are no wider than a column;
    // below the finest scale a block may show in the two columns it spans.
    void Columns(double x0, double x1, int width, std::vector<MinMax>* out) const;

private:
    static std::size_t Index(int channel) { return static_cast<std::size_t>(channel); }
    int64_t m_rows = 0;
    // [channel][level][block]
    std::vector<std::vector<std::vector<MinMax>>> m_levels;
};

// The finest pairs of rows that come a read at a time (the live view's, on
// the capture's thread): each block of kBaseBlock rows as its pairs once it
// is whole, channel after channel; the rows of a block not yet whole are held
// for the next read. O(rows), no allocation beyond out's.
class BlockReducer {
public:
    static constexpr int kMostChannels = 4;
    // channels: 1 to kMostChannels.
    explicit BlockReducer(int channels);
    int Channels() const { return m_channels; }
    // Rows [0, rows), row k at first + k * stride: the pairs of the blocks
    // they complete, appended to out.
    void Add(const float* first, std::size_t stride, int64_t rows, std::vector<MinMax>* out);
    // The rows of the block not yet whole (0: none), and its pairs appended
    // to out.
    int64_t Tail(std::vector<MinMax>* out) const;

private:
    int m_channels;
    MinMax m_part[kMostChannels];
    int64_t m_partRows = 0;
};

// The first row of pixel column i of width columns over [x0, x1), within
// [0, rows]: the rows of column i are [ColumnRow(i), ColumnRow(i + 1)).
int64_t ColumnRow(double x0, double x1, int width, int i, int64_t rows);

#endif
