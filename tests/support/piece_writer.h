// The plain CSV writer: every name, value, comma and line end handed to the
// sink as it is made, one row after the other, with WriteCsv's progress
// points and re-reading of the source. The oracle for WriteCsv's bytes and
// progress, and the baseline it is measured against.
#ifndef VELLOBRIN_TESTS_SUPPORT_PIECE_WRITER_H
#define VELLOBRIN_TESTS_SUPPORT_PIECE_WRITER_H

#include "export/csv_format.h"
#include "export/csv_writer.h"

#include <cstddef>
#include <cstdint>
#include <utility>

template <class Sink, class Source>
void WriteCsvPieceByPiece(Sink& sink, const int32_t (&channelTicks)[4], Source& source) {
    static constexpr char kNames[4][5] = {"CH0,", "CH1,", "CH2,", "CH3,"};
    for (int n = 0; n < 4; ++n) {
        if (channelTicks[n] == 1)
            sink.Write(kNames[n], 4);
    }
    sink.Write("\r\n", 2);

    HeldDataPtr data = source.Data();
    if (!data)
        return;
    char text[kFormatValueBufferSize] = {};
    int64_t b = 0;
    while (b < data->Samples()) {
        const int64_t step = csv_detail::AtPoint(source, data, b);
        const HeldData& held = *data;
        const int64_t limit = held.Samples();
        const int64_t every = held.Samples() / 100;
        // Rows up to the next point: the first b after this one that is a
        // multiple of every.
        while (b < limit) {
            const float* row = held.Sample(static_cast<int32_t>(b));
            for (int i = 0; i < held.Channels(); ++i) {
                if (i != 0)
                    sink.Write(",", 1);
                sink.Write(text, FormatValue(row[i], text));
            }
            sink.Write("\r\n", 2);
            if (step < 1)
                return;
            b += step;
            if (every == 0 || b % every == 0)
                break;
        }
    }
}

#endif
