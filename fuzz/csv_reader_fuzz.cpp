// The view's reader of saved files on any bytes: a verdict, never a crash,
// and the same rows and pyramid on one thread as on several; the values it
// keeps (on several) those the pyramid's finest blocks were made of; and its
// fast way for three-decimal text, wherever it takes the text, read as
// from_chars reads it.
#include "view/csv_reader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {
[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "csv_reader_fuzz: %s\n", what);
    std::abort();
}

// Two empty ranges match whatever their limits hold; otherwise both limits must be equal as
// numbers, so 0 and -0 match.
bool Same(const MinMax& a, const MinMax& b) {
    return (a.Empty() && b.Empty()) || (a.min == b.min && a.max == b.max);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const char* begin = text.data();
    // The fast way sees at most the first 24 bytes, and the explicit end matters because the input
    // carries no closing NUL.
    const char* end = begin + std::min<std::size_t>(size, 24);
    double fast = 0.0;
    // A null result means the fast way declined the text, which is allowed; only text it takes is
    // compared.
    if (const char* next = ReadThousandths(begin, end, &fast)) {
        float general = 0.0f;
        const auto read = std::from_chars(begin, end, general);
        // Both must stop at the same byte, and the values are compared as float bits, which tells
        // -0 from 0 where == would not.
        if (read.ec != std::errc() || read.ptr != next ||
            std::bit_cast<uint32_t>(static_cast<float>(fast)) != std::bit_cast<uint32_t>(general))
            Fail("the three-decimal way and from_chars disagree");
    }
    CsvTable one, many;
    std::string messageOne, messageMany;
    const CsvStatus a = ParseCsv(text, "f.csv", &one, &messageOne, 1);
    const CsvStatus b = ParseCsv(text, "f.csv", &many, &messageMany, 3, false, true);
    if (a != b || messageOne != messageMany)
        Fail("one thread and three disagree");
    if (a != CsvStatus::kRead) {
        // rfind from position 0 can match only at the start, so this asks whether the message
        // begins with the file name.
        if (messageOne.rfind("f.csv", 0) != 0)
            Fail("a message that does not name the file");
        return 0;
    }
    if (one.rows != many.rows || one.rows < 0 || one.envelope.Rows() != one.rows ||
        one.columns.empty() || one.columns.size() > static_cast<std::size_t>(kMaxColumns))
        Fail("rows or columns out of bounds");
    for (int c = 0; c < one.envelope.Channels(); ++c)
        for (int l = 0; l < one.envelope.Levels(); ++l) {
            const auto& x = one.envelope.Level(c, l);
            const auto& y = many.envelope.Level(c, l);
            // Sizes are settled first because the loop below indexes both levels by the length of
            // one.
            if (x.size() != y.size() ||
                static_cast<int64_t>(x.size()) != Envelope::BlockCount(one.rows, l))
                Fail("a level of the wrong size");
            for (std::size_t i = 0; i < x.size(); ++i)
                if (!Same(x[i], y[i]))
                    Fail("the pyramids differ");
        }
    const auto channels = static_cast<int64_t>(one.columns.size());
    if (one.rows > 0 && !many.samples)
        Fail("no values kept");
    for (int c = 0; c < one.envelope.Channels(); ++c)
        for (int64_t block = 0; block < Envelope::BlockCount(one.rows, 0); ++block) {
            MinMax kept;
            // Values lie row by row: with 3 columns, row 2 of column 1 is at 2 * 3 + 1 = 7. The
            // min() cuts the last block short when the rows do not fill it.
            for (int64_t r = block * Envelope::kBaseBlock;
                 r < std::min(one.rows, (block + 1) * Envelope::kBaseBlock); ++r)
                kept.Add(many.samples[static_cast<std::size_t>(r * channels + c)]);
            if (!Same(kept, one.envelope.Finest(c)[static_cast<std::size_t>(block)]))
                Fail("the kept values are not the pyramid's");
        }
    std::vector<MinMax> columns;
    // The range starts before the first row and ends past the last, even for a file with no rows.
    // The result holds 37 entries for each column of the file, so two columns give 74.
    one.envelope.Columns(-3.5, static_cast<double>(one.rows) + 7.25, 37, &columns);
    if (columns.size() != 37 * one.columns.size())
        Fail("a picture of the wrong width");
    return 0;
}
