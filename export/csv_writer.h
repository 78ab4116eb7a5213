// The CSV text of the held samples, written piece by piece to a sink.
//
// Source: where the rows come from. The writer re-reads it after every
// progress point, because other handlers may run there (a new acquisition
// may replace the data, the exit command may release it).
//   HeldDataPtr Data();         // the held data now; null when none is held
//   int32_t Thinning();         // samples skipped after each kept one, as the form holds it now
//   void Progress(int percent); // a progress point, called before its row is written; may pump
// Sink:
//   void Write(const char* p, std::size_t n); // one call per name, value, comma and line end
// A value is handed over from a char array of kFormatValueBufferSize bytes, all
// set, so a sink may also take the piece as an array and read a word at once.
#ifndef VELLOBRIN_EXPORT_CSV_WRITER_H
#define VELLOBRIN_EXPORT_CSV_WRITER_H

#include "acquisition/held_data.h"
#include "export/csv_format.h"

#include <cstddef>
#include <cstdint>
#include <utility>

// Header: "CHn," for each n whose tick is exactly 1, then "\r\n". Then one
// line per kept sample b = 0, t+1, 2(t+1), ... below the data's own count,
// its values separated by ",", ended by "\r\n". Sample b is a progress point
// when b is a multiple of count / 100 (every kept sample under 100 samples);
// there the percent b * 100 / count is reported, and the data and thinning are
// read again: rows go on at the same b in a replacing buffer, bounded by its
// own dimensions, and from the buffer in hand when the source holds none. A
// thinning below 0 ends the rows after the current one.
template <class Sink, class Source>
void WriteCsv(Sink& sink, const int32_t (&channelTicks)[4], Source& source) {
    static constexpr char kNames[4][5] = {"CH0,", "CH1,", "CH2,", "CH3,"};
    for (int n = 0; n < 4; ++n) {
        if (channelTicks[n] == 1)
            sink.Write(kNames[n], 4);
    }
    sink.Write("\r\n", 2);

    // Kept here, so a buffer the source lets go of stays valid until the end.
    HeldDataPtr data = source.Data();
    if (!data)
        return;

    char text[kFormatValueBufferSize] = {}; // all set: sinks may read past a piece
    int64_t b = 0;                          // b < 2^31 and a step <= 2^31: no overflow in 64 bits
    // Each pass starts at a progress point (sample 0 is one) and writes the
    // rows up to the next.
    while (b < data->Samples()) {
        source.Progress(static_cast<int>(b * 100 / data->Samples()));
        if (HeldDataPtr now = source.Data())
            data = std::move(now);
        const int64_t step = int64_t{source.Thinning()} + 1;

        const HeldData& held = *data;
        const int64_t limit = held.Samples();
        const int channels = held.Channels();
        // Where b stands between this buffer's points, kept without a
        // division per row; every == 0 makes every row a point.
        const int64_t every = held.Samples() / 100;
        int64_t phase = every > 0 ? b % every : 0;
        const int64_t advance = every > 0 && step > 0 ? step % every : 0;
        while (b < limit) {
            const float* row = held.Sample(static_cast<int32_t>(b));
            for (int i = 0; i < channels; ++i) {
                if (i != 0)
                    sink.Write(",", 1);
                sink.Write(text, FormatValue(row[i], text));
            }
            sink.Write("\r\n", 2);

            if (step < 1)
                return;
            b += step;
            if (every == 0)
                break;
            phase += advance;
            if (phase >= every)
                phase -= every;
            if (phase == 0)
                break;
        }
    }
}

#endif
