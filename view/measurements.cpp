/*
 * Measures levels and signal periods over a range of interleaved samples and turns numbers into
 * short text with SI prefixes. Measure reads the range twice because the crossing thresholds
 * depend on the minimum and maximum of the whole range. In each pass InPieces splits the rows
 * among threads, which fill separate slots of a shared vector, and the caller merges those slots
 * once the threads have ended. The pieces must be merged in row order in the second pass, since a
 * crossing may span the border between two of them.
 */
#include "view/measurements.h"

#include "os/usable_cpus.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>

namespace {

// Rows a thread takes at least, so a short range stays on one thread, and
// rows between two looks at the stop token.
constexpr int64_t kMinRowsPerThread = 1 << 18;
constexpr int64_t kRowsPerStopCheck = 1 << 16;

// The infinities are neutral starting values: the first number replaces them, and a piece that
// held only NaN changes nothing when merged. The totals are doubles so that long runs of floats
// lose little precision.
struct Sums {
    int64_t count = 0;
    float min = std::numeric_limits<float>::infinity();
    float max = -std::numeric_limits<float>::infinity();
    double sum = 0.0, squares = 0.0;
};

// The crossings of one piece of rows, to be joined to its neighbours': the
// first row whose side is known and that side, the side at its end, and the
// rising crossings after the first known side.
struct Crossings {
    int firstSide = 0; // -1 below, +1 above, 0 none known in the piece
    int64_t firstSideRow = 0;
    int lastSide = 0;
    int64_t rises = 0, firstRise = 0, lastRise = 0;
};

// Runs work(piece, first, end) for each of pieces pieces of [first, end) on
// threads of their own, the caller's among them.
template <class Work> void InPieces(int64_t first, int64_t end, int pieces, Work work) {
    // Borders come from rows * p / pieces, so neighbours share them and no row is lost or read
    // twice: 10 rows in 3 pieces give 0-3, 3-6 and 6-10. The jthreads join when pool is destroyed,
    // so the results are complete on return.
    const int64_t rows = end - first;
    std::vector<std::jthread> pool;
    pool.reserve(static_cast<std::size_t>(pieces));
    for (int p = 1; p < pieces; ++p)
        pool.emplace_back(
            [&, p] { work(p, first + rows * p / pieces, first + rows * (p + 1) / pieces); });
    work(0, first, first + rows / pieces);
}

} // namespace

std::vector<Measurement> Measure(const float* values, int stride, int64_t first, int64_t end,
                                 const std::vector<int>& channels, int threads,
                                 std::stop_token stop) {
    const auto n = channels.size();
    std::vector<Measurement> out(n);
    // Input with nothing to measure gives one zeroed Measurement per channel, which a caller can
    // tell from the empty vector of a stopped run.
    if (!values || stride <= 0 || end <= first || n == 0)
        return out;
    if (threads <= 0)
        threads = UsableCpus().Cpus();
    // With 1,000,000 rows and 8 threads this gives 1,000,000 / 262,144 = 3 pieces; below 524,288
    // rows the caller's thread does the work alone.
    const int pieces = static_cast<int>(
        std::clamp<int64_t>((end - first) / kMinRowsPerThread, 1, std::max(threads, 1)));
    const auto s = static_cast<std::size_t>(stride);
    // Shared by the pieces of both passes and read only after InPieces has joined them. One piece
    // that stops early makes the whole result incomplete, so it is dropped.
    std::atomic<bool> stopped{false};

    // One pass for the levels, each piece its own sums.
    std::vector<Sums> sums(static_cast<std::size_t>(pieces) * n);
    // A piece writes only to its own n slots, so the threads need no lock.
    InPieces(first, end, pieces, [&](int p, int64_t a, int64_t b) {
        Sums* mine = sums.data() + static_cast<std::size_t>(p) * n;
        for (int64_t r = a; r < b; ++r) {
            if ((r - a) % kRowsPerStopCheck == 0 && stop.stop_requested()) {
                stopped = true;
                return;
            }
            const float* row = values + static_cast<std::size_t>(r) * s;
            for (std::size_t c = 0; c < n; ++c) {
                const float v = row[channels[c]];
                // True only for NaN, which would otherwise spoil the sums. Infinities are kept and
                // show up in the levels.
                if (v != v)
                    continue;
                Sums& m = mine[c];
                ++m.count;
                m.min = std::min(m.min, v);
                m.max = std::max(m.max, v);
                m.sum += v;
                m.squares += static_cast<double>(v) * v;
            }
        }
    });
    if (stopped)
        return {};
    std::vector<float> low(n), high(n);
    for (std::size_t c = 0; c < n; ++c) {
        Sums all;
        for (int p = 0; p < pieces; ++p) {
            const Sums& m = sums[static_cast<std::size_t>(p) * n + c];
            all.count += m.count;
            all.min = std::min(all.min, m.min);
            all.max = std::max(all.max, m.max);
            all.sum += m.sum;
            all.squares += m.squares;
        }
        Measurement& m = out[c];
        m.rows = all.count;
        if (all.count > 0) {
            m.min = all.min;
            m.max = all.max;
            m.mean = all.sum / static_cast<double>(all.count);
            m.rms = std::sqrt(all.squares / static_cast<double>(all.count));
        }
        // An infinite or flat channel has no middle to cross; thresholds
        // that nothing passes leave its frequency unknown.
        const double mid = (static_cast<double>(all.min) + all.max) / 2;
        // For levels from -8 to 8, mid is 0 and band 1.6, so a rise needs a sample below -1.6 and
        // later one above 1.6.
        const double band = (static_cast<double>(all.max) - all.min) / 10;
        if (all.count > 0 && std::isfinite(mid) && std::isfinite(band) && band > 0) {
            low[c] = static_cast<float>(mid - band);
            high[c] = static_cast<float>(mid + band);
        } else {
            low[c] = -std::numeric_limits<float>::infinity();
            high[c] = std::numeric_limits<float>::infinity();
        }
    }

    // A second pass for the crossings, joined piece after piece.
    std::vector<Crossings> crossings(static_cast<std::size_t>(pieces) * n);
    InPieces(first, end, pieces, [&](int p, int64_t a, int64_t b) {
        Crossings* mine = crossings.data() + static_cast<std::size_t>(p) * n;
        for (int64_t r = a; r < b; ++r) {
            if ((r - a) % kRowsPerStopCheck == 0 && stop.stop_requested()) {
                stopped = true;
                return;
            }
            const float* row = values + static_cast<std::size_t>(r) * s;
            for (std::size_t c = 0; c < n; ++c) {
                const float v = row[channels[c]];
                // NaN fails both comparisons and counts as side 0, like a sample within the band.
                // Neither changes lastSide, so noise around the middle adds no crossing.
                const int side = v > high[c] ? 1 : v < low[c] ? -1 : 0;
                Crossings& x = mine[c];
                if (side == 0 || side == x.lastSide)
                    continue;
                // The first known side is recorded but not counted as a rise, because only the
                // piece before can tell which side the signal came from.
                if (x.lastSide == 0) {
                    x.firstSide = side;
                    x.firstSideRow = r;
                } else if (side == 1) {
                    if (x.rises++ == 0)
                        x.firstRise = r;
                    x.lastRise = r;
                }
                x.lastSide = side;
            }
        }
    });
    if (stopped)
        return {};
    for (std::size_t c = 0; c < n; ++c) {
        int side = 0;
        int64_t rises = 0, firstRise = 0, lastRise = 0;
        auto rise = [&](int64_t r) {
            if (rises++ == 0)
                firstRise = r;
            lastRise = r;
        };
        for (int p = 0; p < pieces; ++p) {
            const Crossings& x = crossings[static_cast<std::size_t>(p) * n + c];
            if (x.firstSide == 0)
                continue;
            // The rise that spans a border: an earlier piece ended below and this one is first
            // known above. Pieces wholly within the band are skipped, so side carries over them.
            if (side == -1 && x.firstSide == 1)
                rise(x.firstSideRow);
            if (x.rises > 0) {
                // The first rise goes through the lambda so that it can set the overall firstRise;
                // the rest are added as a count, and lastRise then moves to the piece's last.
                rise(x.firstRise);
                rises += x.rises - 1;
                lastRise = x.lastRise;
            }
            side = x.lastSide;
        }
        // Rises at rows 100, 600 and 1100 give 2 periods over 1000 rows, a period of 500 rows.
        if (rises >= 2) {
            out[c].periods = rises - 1;
            out[c].periodRows = lastRise - firstRise;
        }
    }
    return out;
}

std::string EngineeringText(double value, const std::string& unit, int digits) {
    if (std::isnan(value))
        return "—";
    if (std::isinf(value))
        return std::string(value < 0 ? "-" : "") + "inf " + unit;
    static const char* const prefixes[] = {"p", "n", "µ", "m", "", "k", "M", "G"};
    digits = std::clamp(digits, 1, 15);
    // Rounded to its digits first, so 0.99996 is 1.000 and not 1.0000.
    char text[64];
    std::snprintf(text, sizeof text, "%.*e", digits - 1, value);
    const double rounded = std::strtod(text, nullptr);
    int power = 0; // of 1000
    // The small addend keeps exact powers of 1000 from falling to the prefix below through
    // rounding in log10. For 0.0125 the result is floor(-0.63) = -1, the prefix m.
    if (rounded != 0.0)
        power = static_cast<int>(std::floor(std::log10(std::fabs(rounded)) / 3.0 + 1e-12));
    // Keeps power + 4 within the eight prefixes. Values beyond them stay with the end prefix, so
    // 1e12 is written as 1000 G.
    power = std::clamp(power, -4, 3);
    const double scaled = rounded / std::pow(1000.0, power);
    // Digits before the point: 12.5 has 2, which leaves 2 decimals of 4 digits, "12.50". Below 1
    // it is zero or negative and adds decimals, so the significant digits are kept.
    const int whole =
        scaled == 0.0 ? 1 : static_cast<int>(std::floor(std::log10(std::fabs(scaled)) + 1e-12)) + 1;
    std::snprintf(text, sizeof text, "%.*f", std::max(digits - whole, 0), scaled);
    // Drops the sign of a negative zero.
    if (std::strtod(text, nullptr) == 0.0 && text[0] == '-')
        return std::string(text + 1) + " " + prefixes[power + 4] + unit;
    return std::string(text) + " " + prefixes[power + 4] + unit;
}
