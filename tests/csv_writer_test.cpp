// WriteCsv: which rows a save writes, how it reports progress, and how it
// carries on when handlers run at a progress point replace or release the
// data.
#include "acquisition/held_data.h"
#include "export/csv_writer.h"
#include "support/reference_csv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int32_t kAllTicked[4] = {1, 1, 1, 1};

// Sample s, channel i holds tag + s + i / 4: exact in a float, and tells
// which buffer and sample a row came from.
std::shared_ptr<HeldData> MakeData(int32_t channels, int32_t samples, float tag = 0.0f) {
    auto data = HeldData::Allocate(channels, samples);
    data->SetSamples(samples);
    for (int32_t s = 0; s < samples; ++s) {
        for (int32_t i = 0; i < channels; ++i)
            data->Values()[static_cast<std::size_t>(s) * static_cast<std::size_t>(channels) +
                           static_cast<std::size_t>(i)] =
                tag + static_cast<float>(s) + static_cast<float>(i) * 0.25f;
    }
    return data;
}

// The line MakeData's sample s gives, made with the C library.
std::string Row(float tag, int32_t channels, int64_t s) {
    std::vector<float> values;
    for (int32_t i = 0; i < channels; ++i)
        values.push_back(tag + static_cast<float>(s) + static_cast<float>(i) * 0.25f);
    return ReferenceRow(values.data(), channels);
}

// Rows first, first + step, ... up to last of one buffer.
struct Rows {
    float tag;
    int32_t channels;
    int64_t first, last, step;
};

std::string Expected(const std::string& header, const std::vector<Rows>& runs) {
    std::string text = header;
    for (const Rows& run : runs) {
        for (int64_t s = run.first; s <= run.last; s += run.step)
            text += Row(run.tag, run.channels, s);
    }
    return text;
}

std::vector<int> Percents(int first, int last, int step) {
    std::vector<int> percents;
    for (int p = first; p <= last; p += step)
        percents.push_back(p);
    return percents;
}

std::vector<int> Join(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct FakeSource {
    explicit FakeSource(HeldDataPtr held = nullptr, int32_t t = 0)
        : data(std::move(held)), thinning(t) {}

    HeldDataPtr data;
    int32_t thinning;
    std::vector<int> percents;
    std::function<void(FakeSource&, int)> atProgress;

    HeldDataPtr Data() { return data; }
    int32_t Thinning() { return thinning; }
    void Progress(int percent) {
        percents.push_back(percent);
        if (atProgress)
            atProgress(*this, percent);
    }
};

struct TextSink {
    std::string text;
    void Write(const char* p, std::size_t n) { text.append(p, n); }
};

struct PieceSink {
    std::vector<std::string> pieces;
    void Write(const char* p, std::size_t n) { pieces.emplace_back(p, n); }
};

// Counts only, for the big runs.
struct LineSink {
    int64_t lines = 0;
    void Write(const char* p, std::size_t n) {
        if (n == 2 && p[0] == '\r' && p[1] == '\n')
            ++lines;
    }
};

TEST(WriteCsv, HandsEveryNameValueCommaAndLineEndOverByItself) {
    PieceSink sink;
    FakeSource source(MakeData(2, 2));
    const int32_t ticks[4] = {1, 0, 1, 0};
    WriteCsv(sink, ticks, source);
    const std::vector<std::string> pieces = {"CH0,", "CH2,",  "\r\n", "0.000", ",",   "0.250",
                                             "\r\n", "1.000", ",",    "1.250", "\r\n"};
    EXPECT_EQ(sink.pieces, pieces);
}

// The header follows the ticks, the rows follow the data's own channels.
TEST(WriteCsv, HeaderFollowsTicksAndRowsFollowTheData) {
    struct Case {
        int32_t ticks[4];
        const char* header;
    };
    const Case cases[] = {
        {{1, 1, 1, 1}, "CH0,CH1,CH2,CH3,\r\n"},
        {{0, 0, 0, 0}, "\r\n"},
        {{0, 1, 0, 1}, "CH1,CH3,\r\n"},
        {{2, -1, 1, 0}, "CH2,\r\n"}, // only exactly 1 is a tick
    };
    for (const Case& c : cases) {
        TextSink sink;
        FakeSource source(MakeData(3, 5));
        WriteCsv(sink, c.ticks, source);
        EXPECT_EQ(sink.text, Expected(c.header, {{0.0f, 3, 0, 4, 1}})) << c.header;
    }
}

TEST(WriteCsv, KeepsEverySampleAfterTheThinning) {
    struct Case {
        int32_t samples, thinning;
        int64_t rows; // kept samples 0, t+1, ..., (rows-1)(t+1)
    };
    const Case cases[] = {
        {1000, 0, 1000}, {1000, 1, 500},
        {1000, 3, 250},  {1000, 998, 2}, // 0 and 999
        {1000, 999, 1},  {1000, 1000, 1},
        {1000, 5000, 1}, {1000, std::numeric_limits<int32_t>::max(), 1},
        {7, 2, 3},       {1, 0, 1},
        {0, 0, 0},
    };
    for (const Case& c : cases) {
        TextSink sink;
        FakeSource source(MakeData(2, c.samples), c.thinning);
        WriteCsv(sink, kAllTicked, source);
        const int64_t step = int64_t{c.thinning} + 1;
        EXPECT_EQ(sink.text,
                  Expected("CH0,CH1,CH2,CH3,\r\n", {{0.0f, 2, 0, (c.rows - 1) * step, step}}))
            << c.samples << " samples, thinning " << c.thinning;
        if (c.samples == 0) {
            EXPECT_TRUE(source.percents.empty()) << "no rows, no progress";
        }
    }
}

TEST(WriteCsv, NegativeThinningWritesOnlyTheFirstSample) {
    for (const int32_t thinning : {-1, -2, std::numeric_limits<int32_t>::min()}) {
        TextSink sink;
        FakeSource source(MakeData(2, 1000), thinning);
        WriteCsv(sink, kAllTicked, source);
        EXPECT_EQ(sink.text, Expected("CH0,CH1,CH2,CH3,\r\n", {{0.0f, 2, 0, 0, 1}})) << thinning;
        EXPECT_EQ(source.percents, std::vector<int>{0}) << thinning;
    }
}

TEST(WriteCsv, NoDataGivesTheHeaderOnly) {
    TextSink sink;
    FakeSource source;
    WriteCsv(sink, kAllTicked, source);
    EXPECT_EQ(sink.text, "CH0,CH1,CH2,CH3,\r\n");
    EXPECT_TRUE(source.percents.empty());
}

TEST(WriteCsv, DataWithoutChannelsGivesEmptyLines) {
    TextSink sink;
    FakeSource source(MakeData(0, 5));
    WriteCsv(sink, kAllTicked, source);
    EXPECT_EQ(sink.text, "CH0,CH1,CH2,CH3,\r\n\r\n\r\n\r\n\r\n\r\n");
}

// A stored count beyond what the buffer holds, or below zero, is held as the
// nearest bound, so no read goes outside the buffer.
TEST(WriteCsv, ReadsNoFurtherThanTheBufferHolds) {
    {
        auto data = MakeData(2, 10);
        data->SetSamples(15);
        EXPECT_EQ(data->Samples(), 10);
        TextSink sink;
        FakeSource source(data);
        WriteCsv(sink, kAllTicked, source);
        EXPECT_EQ(sink.text, Expected("CH0,CH1,CH2,CH3,\r\n", {{0.0f, 2, 0, 9, 1}}));
    }
    {
        auto data = MakeData(2, 10);
        data->SetSamples(-5);
        EXPECT_EQ(data->Samples(), 0);
        TextSink sink;
        FakeSource source(data);
        WriteCsv(sink, kAllTicked, source);
        EXPECT_EQ(sink.text, "CH0,CH1,CH2,CH3,\r\n");
        EXPECT_TRUE(source.percents.empty());
    }
}

TEST(WriteCsv, ReportsProgressAtEveryHundredthOfTheSamples) {
    struct Case {
        int32_t samples, thinning;
        std::vector<int> percents;
    };
    const Case cases[] = {
        {1'000'000, 0, Percents(0, 99, 1)},
        {1'000'000, 2, Percents(0, 99, 3)},
        {1'000'000, 100, {0}},
        {1'000'000, 29'999, Percents(0, 99, 3)},       // every kept row is a point
        {1'000'001, 0, Join({0}, Percents(0, 99, 1))}, // 101 points, truncated
        {100, 0, Percents(0, 99, 1)},
        {100, 1, Percents(0, 98, 2)},
        {7, 0, {0, 14, 28, 42, 57, 71, 85}}, // under 100: every kept row
        {7, 2, {0, 42, 85}},
    };
    for (const Case& c : cases) {
        LineSink sink;
        FakeSource source(MakeData(1, c.samples), c.thinning);
        WriteCsv(sink, kAllTicked, source);
        EXPECT_EQ(source.percents, c.percents) << c.samples << " samples, thinning " << c.thinning;
    }
}

TEST(WriteCsv, ReportsProgressBeforeItsRow) {
    for (const int32_t samples : {1000, 7}) {
        LineSink sink;
        FakeSource source(MakeData(1, samples));
        std::vector<int64_t> linesAtPoint;
        source.atProgress = [&](FakeSource&, int) { linesAtPoint.push_back(sink.lines); };
        WriteCsv(sink, kAllTicked, source);
        // Header plus the rows before the point's sample b = 10 * index (1 for 7 samples).
        const int64_t every = samples >= 100 ? samples / 100 : 1;
        ASSERT_EQ(linesAtPoint.size(), samples >= 100 ? 100u : static_cast<std::size_t>(samples));
        for (std::size_t k = 0; k < linesAtPoint.size(); ++k)
            EXPECT_EQ(linesAtPoint[k], 1 + static_cast<int64_t>(k) * every) << samples << " " << k;
    }
}

// What a handler at the 50 % point of a 1000 x 2 save does, and what the save
// writes after it.
TEST(WriteCsv, CarriesOnWithWhatTheSourceHoldsAfterAProgressPoint) {
    struct Replacement {
        bool release;     // the source lets go of its data
        int32_t channels; // else, when samples >= 0, a new buffer of this shape
        int32_t samples;
        int32_t thinning;
    };
    struct Case {
        const char* name;
        Replacement at50;
        std::vector<Rows> rows;
        std::vector<int> percents;
    };
    const float b = 10000.0f; // tag of the new buffer
    const Case cases[] = {
        {"smaller, more channels",
         {false, 3, 700, 0},
         {{0.0f, 2, 0, 499, 1}, {b, 3, 500, 699, 1}},
         Join(Percents(0, 50, 1), Percents(72, 99, 1))}, // every 7th of 700
        {"larger, fewer channels",
         {false, 1, 5000, 0},
         {{0.0f, 2, 0, 499, 1}, {b, 1, 500, 4999, 1}},
         Join(Percents(0, 50, 1), Percents(11, 99, 1))}, // every 50th of 5000
        {"shorter than the rows written",
         {false, 2, 300, 0},
         {{0.0f, 2, 0, 499, 1}},
         Percents(0, 50, 1)},
        {"same data, thinning 1",
         {false, 0, -1, 1},
         {{0.0f, 2, 0, 500, 1}, {0.0f, 2, 502, 998, 2}},
         Percents(0, 99, 1)},
        {"same data, negative thinning",
         {false, 0, -1, -1},
         {{0.0f, 2, 0, 500, 1}},
         Percents(0, 50, 1)},
        {"data released", {true, 0, -1, 0}, {{0.0f, 2, 0, 999, 1}}, Percents(0, 99, 1)},
    };
    for (const Case& c : cases) {
        TextSink sink;
        FakeSource source(MakeData(2, 1000));
        std::weak_ptr<const HeldData> first = source.data;
        source.atProgress = [&](FakeSource& s, int percent) {
            if (percent != 50)
                return;
            if (c.at50.release)
                s.data.reset();
            else if (c.at50.samples >= 0)
                s.data = MakeData(c.at50.channels, c.at50.samples, b);
            s.thinning = c.at50.thinning;
        };
        WriteCsv(sink, kAllTicked, source);
        EXPECT_EQ(sink.text, Expected("CH0,CH1,CH2,CH3,\r\n", c.rows)) << c.name;
        EXPECT_EQ(source.percents, c.percents) << c.name;
        if (c.at50.release) {
            EXPECT_TRUE(first.expired()) << "the writer let the buffer go when done";
        }
    }
}

TEST(WriteCsv, MatchesTheReferenceFileByteForByte) {
    auto data = MakeData(2, 7);
    const float values[7][2] = {{0.1f, -2.5f},       {777.0f, 777.0f},   {12.3456f, -0.0f},
                                {777.0f, 777.0f},    {0.0005f, 9.9995f}, {777.0f, 777.0f},
                                {0.0625f, -INFINITY}};
    for (int s = 0; s < 7; ++s) {
        data->Values()[2 * s] = values[s][0];
        data->Values()[2 * s + 1] = values[s][1];
    }
    TextSink sink;
    FakeSource source(data, 1);
    const int32_t ticks[4] = {1, 0, 1, 0};
    WriteCsv(sink, ticks, source);

    std::ifstream file(VELLOBRIN_TEST_DATA "/two_channels_thinned.csv", std::ios::binary);
    ASSERT_TRUE(file) << "reference file missing";
    const std::string reference{std::istreambuf_iterator<char>(file),
                                std::istreambuf_iterator<char>()};
    EXPECT_EQ(sink.text, reference);
}

} // namespace
