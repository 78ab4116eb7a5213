// The CSV text of the held samples, written in blocks to a sink.
//
// Source: where the rows come from. The writer re-reads it after every
// progress point, because other handlers may run there (a new acquisition
// may replace the data, the exit command may release it).
//   HeldDataPtr Data();         // the held data now; null when none is held
//   int32_t Thinning();         // samples skipped after each kept one, as the form holds it now
//   void Progress(int percent); // a progress point, called before its row is written; may pump
// Sink:
//   void Write(const char* p, std::size_t n); // the next bytes of the file, in order
//   void WriteGathered(iovec* pieces, std::size_t count); // optional: the pieces as one write
// The sink is called on the writer's thread only, never inside Progress, with
// large pieces (see csv_rows.h), each gathered write ending at a whole page
// but the last; a sink without WriteGathered gets the pieces one by one. Less
// than CsvRowFormatter::kMostHeldBack of the text before a point may still be
// held back when it is reported.
#ifndef VELLOBRIN_EXPORT_CSV_WRITER_H
#define VELLOBRIN_EXPORT_CSV_WRITER_H

#include "acquisition/held_data.h"
#include "export/csv_layout.h"
#include "export/csv_rows.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace csv_detail {

// Progress point b: reports it, then takes what the source holds now, if
// anything, in place of data. Returns the step to the next kept sample.
template <class Source> int64_t AtPoint(Source& source, HeldDataPtr& data, int64_t b) {
    source.Progress(static_cast<int>(b * 100 / data->Samples()));
    if (HeldDataPtr now = source.Data())
        data = std::move(now);
    return int64_t{source.Thinning()} + 1;
}

// The rows of WriteCsv from data, the buffer in hand, and at each point from
// what the source holds then. data is kept here, so a buffer the source lets
// go of stays valid until the end.
template <class Source>
void WriteRows(CsvRowFormatter& formatter, CsvRowFormatter::Put put, void* sink, HeldDataPtr data,
               Source& source) {
    int64_t b = 0; // b < 2^31 and a step <= 2^31: no overflow in 64 bits
    // Each pass starts at a progress point (sample 0 is one) and writes the
    // rows up to the next.
    while (b < data->Samples()) {
        const int64_t step = AtPoint(source, data, b);

        const HeldData& held = *data;
        const int64_t limit = held.Samples();
        if (b >= limit)
            break;
        if (step < 1) {
            formatter.Format({&held, b, 1, 1}, put, sink);
            return;
        }
        const int64_t every = limit / 100;
        const int64_t rows = csv_detail::RowsToNextPoint(b, step, every, limit);
        // The runs after this one, which the formatter's threads make while
        // the source is at the next point: used only if the source then
        // still holds this buffer and this thinning.
        const CsvStretch after{data, every, limit};
        formatter.Format({&held, b, step, rows}, put, sink, &after);
        b += rows * step;
    }
}

} // namespace csv_detail

// Header and rows as options.layout shapes them (csv_layout.h; by default
// "CHn," for each n whose tick is exactly 1, then "\r\n"). One line per kept
// sample b = 0, t+1, 2(t+1), ... below the data's own count. Sample b is a progress point
// when b is a multiple of count / 100 (every kept sample under 100 samples);
// there the percent b * 100 / count is reported, and the data and thinning are
// read again: rows go on at the same b in a replacing buffer, bounded by its
// own dimensions, and from the buffer in hand when the source holds none. A
// thinning below 0 ends the rows after the current one.
//
// The rows between two points are formatted as options say, on worker
// threads when there are many. While the source is at a point, those threads
// go on formatting the rows after it from the buffer in hand, which the
// writer keeps; that text is handed on only if the source still holds the
// same buffer and thinning after the point, and is dropped otherwise.
template <class Sink, class Source>
void WriteCsv(Sink& sink, const int32_t (&channelTicks)[4], Source& source,
              const CsvRowFormatter::Options& options = {}) {
    CsvRowFormatter formatter(options);
    const CsvRowFormatter::Put put = [](void* to, iovec* pieces, std::size_t count) {
        Sink& out = *static_cast<Sink*>(to);
        if constexpr (requires { out.WriteGathered(pieces, count); }) {
            out.WriteGathered(pieces, count);
        } else {
            for (std::size_t n = 0; n < count; ++n)
                out.Write(static_cast<const char*>(pieces[n].iov_base), pieces[n].iov_len);
        }
    };

    const std::string header = CsvHeaderText(channelTicks, options.layout);
    formatter.Append(header.data(), header.size(), put, &sink);
    if (HeldDataPtr data = source.Data())
        csv_detail::WriteRows(formatter, put, &sink, std::move(data), source);
    formatter.Finish(put, &sink);
}

#endif
