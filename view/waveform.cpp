/*
 * Supplies the min and max pairs a plot draws per pixel column, and builds waveforms from held
 * samples. A close view reads the rows themselves through a RawSamples source; a wide view, or one
 * whose read fails, falls back to the pyramid. Two such sources exist: one watches a buffer that
 * others own, the other shares ownership of its array. Samples lie row after row, one value per
 * channel.
 */
#include "view/waveform.h"

#include <algorithm>

namespace {

// The most rows a close look reads again: a picture wider than any screen at
// the pyramid's finest scale.
constexpr int64_t kMostRawRows = int64_t{1} << 22;

// Locks the weak pointer afresh on each call, so the buffer stays put during one read and later
// calls fail once its last owner lets go.
class HeldRows : public RawSamples {
public:
    explicit HeldRows(const HeldDataPtr& data) : m_data(data) {}
    bool Read(int64_t first, int64_t count, std::vector<float>* out) const override {
        const HeldDataPtr data = m_data.lock();
        // Subtracting instead of adding first and count avoids an overflow; it relies on first
        // being checked as non-negative before it.
        if (!data || first < 0 || count <= 0 || count > data->Samples() - first)
            return false;
        const auto begin = data->Sample(static_cast<int32_t>(first));
        out->assign(begin, begin + static_cast<std::size_t>(count) *
                                       static_cast<std::size_t>(data->Channels()));
        return true;
    }
    std::shared_ptr<const float> Values() const override {
        const HeldDataPtr data = m_data.lock();
        if (!data || data->Samples() == 0)
            return nullptr;
        // The pointer aims at the samples but shares ownership of the whole buffer, so a caller
        // may keep reading after the lock here ends.
        return {data, data->Sample(0)};
    }

private:
    std::weak_ptr<const HeldData> m_data;
};

class Kept : public RawSamples {
public:
    Kept(std::shared_ptr<const float[]> values, int channels, int64_t rows)
        : m_values(std::move(values)), m_channels(static_cast<std::size_t>(channels)),
          m_rows(rows) {}
    bool Read(int64_t first, int64_t count, std::vector<float>* out) const override {
        if (!m_values || first < 0 || count <= 0 || count > m_rows - first)
            return false;
        const float* begin = m_values.get() + static_cast<std::size_t>(first) * m_channels;
        out->assign(begin, begin + static_cast<std::size_t>(count) * m_channels);
        return true;
    }
    std::shared_ptr<const float> Values() const override {
        return m_values ? std::shared_ptr<const float>(m_values, m_values.get()) : nullptr;
    }

private:
    std::shared_ptr<const float[]> m_values;
    std::size_t m_channels;
    int64_t m_rows;
};

} // namespace

std::shared_ptr<RawSamples> KeptRows(std::shared_ptr<const float[]> values, int channels,
                                     int64_t rows) {
    return std::make_shared<Kept>(std::move(values), channels, rows);
}

void Waveform::Columns(double x0, double x1, int width, std::vector<MinMax>* out) const {
    const int64_t rows = Rows();
    if (raw && width > 0 && x1 > x0 &&
        (x1 - x0) / width < static_cast<double>(Envelope::kBaseBlock)) {
        const int64_t first = ColumnRow(x0, x1, width, 0, rows);
        // The extra row is needed because the loop below widens an empty column to one row: if the
        // last column starts at row 7 and the right edge is row 7 too, it reads [7, 8).
        const int64_t end = std::min(rows, ColumnRow(x0, x1, width, width, rows) + 1);
        std::vector<float> values;
        if (first < end && end - first <= kMostRawRows && raw->Read(first, end - first, &values)) {
            const auto channels = static_cast<std::size_t>(Channels());
            const auto w = static_cast<std::size_t>(width);
            // Columns past the last row are never reached by the loop and keep this default pair.
            out->assign(channels * w, MinMax{});
            for (int i = 0; i < width; ++i) {
                const int64_t a = ColumnRow(x0, x1, width, i, rows);
                if (a >= rows)
                    break;
                const int64_t b = std::max(ColumnRow(x0, x1, width, i + 1, rows), a + 1);
                for (int64_t r = a; r < b; ++r) {
                    const float* row =
                        values.data() + static_cast<std::size_t>(r - first) * channels;
                    for (std::size_t c = 0; c < channels; ++c)
                        (*out)[c * w + static_cast<std::size_t>(i)].Add(row[c]);
                }
            }
            return;
        }
    }
    envelope.Columns(x0, x1, width, out);
}

std::shared_ptr<Waveform> WaveformFromHeld(const HeldDataPtr& data, std::vector<std::string> names,
                                           std::stop_token stop) {
    auto waveform = std::make_shared<Waveform>();
    waveform->rowUnit = "sample";
    if (!data)
        return waveform;
    waveform->caption = "held samples: " + std::to_string(data->Samples());
    const int channels = data->Channels();
    // Too many names are dropped just like too few. Channels() counts the names, so their number
    // must equal the buffer's channels.
    if (names.size() != static_cast<std::size_t>(channels)) {
        names.clear();
        for (int c = 0; c < channels; ++c)
            names.push_back(std::to_string(c + 1));
    }
    waveform->names = std::move(names);
    if (data->Samples() > 0 && channels > 0) {
        waveform->envelope =
            Envelope::FromInterleaved(data->Sample(0), channels, data->Samples(), stop);
        // The build was given the same token, so after a stop the pyramid may be incomplete and is
        // not handed out.
        if (stop.stop_requested())
            return nullptr;
        waveform->raw = std::make_shared<HeldRows>(data);
    } else {
        // With no rows, raw stays unset and Columns goes straight to the pyramid.
        waveform->envelope = Envelope(channels, 0);
        waveform->envelope.BuildCoarser();
    }
    return waveform;
}

// Numbers come from the position, counted from 0: ticks of 1, 0, 1, 2 give CH0 and CH2.
std::vector<std::string> TickedChannelNames(const int32_t (&ticks)[4]) {
    std::vector<std::string> names;
    for (int c = 0; c < 4; ++c)
        if (ticks[c] == 1)
            names.push_back("CH" + std::to_string(c));
    return names;
}
