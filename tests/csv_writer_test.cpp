// WriteCsv: which rows a save writes, how it reports progress, and how it
// carries on when handlers run at a progress point replace or release the
// data; the same bytes and points however many threads format them.
#include "acquisition/held_data.h"
#include "export/csv_writer.h"
#include "framework/file.h"
#include "os/usable_cpus.h"
#include "support/piece_writer.h"
#include "support/reference_csv.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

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

// Each write as one piece, whether gathered or not.
struct PieceSink {
    std::vector<std::string> pieces;
    void Write(const char* p, std::size_t n) { pieces.emplace_back(p, n); }
    void WriteGathered(iovec* gathered, std::size_t count) {
        std::string& piece = pieces.emplace_back();
        for (std::size_t n = 0; n < count; ++n)
            piece.append(static_cast<const char*>(gathered[n].iov_base), gathered[n].iov_len);
    }
};

// Counts only, for the big runs.
struct CountSink {
    std::size_t bytes = 0;
    void Write(const char*, std::size_t n) { bytes += n; }
};

// Several threads, and blocks so small that a row of four fills one.
const CsvRowFormatter::Options kThreeThreads{3, 256, 1, {}};

TEST(WriteCsv, HandsOnWholePagesOfTheFileButTheLastPiece) {
    for (const CsvRowFormatter::Options& options :
         {CsvRowFormatter::Options{}, kThreeThreads, CsvRowFormatter::Options{0, 4096, 1, {}}}) {
        PieceSink sink;
        FakeSource source(MakeData(3, 60'000));
        WriteCsv(sink, kAllTicked, source, options);
        ASSERT_FALSE(sink.pieces.empty());
        std::string text;
        for (std::size_t k = 0; k < sink.pieces.size(); ++k) {
            text += sink.pieces[k];
            if (k + 1 < sink.pieces.size()) {
                EXPECT_EQ(text.size() % (64 * 1024), 0u)
                    << "piece " << k << " of " << options.threads;
            }
        }
        EXPECT_EQ(text, Expected("CH0,CH1,CH2,CH3,\r\n", {{0.0f, 3, 0, 59'999, 1}}));
    }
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
        CountSink sink;
        FakeSource source(MakeData(1, c.samples), c.thinning);
        WriteCsv(sink, kAllTicked, source);
        EXPECT_EQ(source.percents, c.percents) << c.samples << " samples, thinning " << c.thinning;
    }
}

// At a point the text before its row is handed on, but for what is held back.
TEST(WriteCsv, ReportsProgressBeforeItsRow) {
    for (const int32_t samples : {1000, 7, 30'000}) {
        TextSink sink;
        FakeSource source(MakeData(1, samples));
        std::vector<std::size_t> handedAtPoint;
        source.atProgress = [&](FakeSource&, int) { handedAtPoint.push_back(sink.text.size()); };
        WriteCsv(sink, kAllTicked, source, kThreeThreads);
        const std::string expected =
            Expected("CH0,CH1,CH2,CH3,\r\n", {{0.0f, 1, 0, samples - 1, 1}});
        ASSERT_EQ(sink.text, expected);
        // Where each row starts: after the line end of the line before.
        std::vector<std::size_t> rowStart;
        for (std::size_t at = expected.find("\r\n"); at != std::string::npos;
             at = expected.find("\r\n", at + 2))
            rowStart.push_back(at + 2);
        const int64_t every = samples >= 100 ? samples / 100 : 1;
        ASSERT_EQ(handedAtPoint.size(), samples >= 100 ? 100u : static_cast<std::size_t>(samples));
        for (std::size_t k = 0; k < handedAtPoint.size(); ++k) {
            const std::size_t before = rowStart[k * static_cast<std::size_t>(every)];
            EXPECT_LE(handedAtPoint[k], before) << samples << " " << k;
            EXPECT_LT(before - handedAtPoint[k], CsvRowFormatter::kMostHeldBack)
                << samples << " " << k;
        }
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

// The plain writer and WriteCsv, however its rows are formatted, give the
// same bytes and the same points, also when a handler at a point replaces the
// data, changes the thinning or releases the data.
struct Shape {
    const char* name;
    int32_t channels, samples, thinning;
    int at;              // percent at which the handler acts, or -1
    int32_t newChannels; // 0: release the data; -1: keep it
    int32_t newSamples, newThinning;
    bool large; // values of up to 44 characters, so a block holds few
};

class SameAsThePlainWriter
    : public ::testing::TestWithParam<std::tuple<Shape, CsvRowFormatter::Options>> {};

std::shared_ptr<HeldData> ShapedData(int32_t channels, int32_t samples, float tag, bool large) {
    auto data = MakeData(channels, samples, tag);
    if (large) {
        const float values[] = {3.4028235e38f, -1.0e30f,  123456.789f, -0.0f,
                                NAN,           -INFINITY, 9.9995f};
        for (std::size_t k = 0;
             k < static_cast<std::size_t>(channels) * static_cast<std::size_t>(samples); k += 3)
            data->Values()[k] = values[k % std::size(values)];
    }
    return data;
}

TEST_P(SameAsThePlainWriter, BytesAndPoints) {
    const auto& [shape, options] = GetParam();
    std::string texts[2];
    std::vector<int> percents[2];
    for (int plain = 0; plain < 2; ++plain) {
        FakeSource source(ShapedData(shape.channels, shape.samples, 0.0f, shape.large),
                          shape.thinning);
        source.atProgress = [&](FakeSource& s, int percent) {
            if (percent != shape.at)
                return;
            if (shape.newChannels == 0)
                s.data.reset();
            else if (shape.newChannels > 0)
                s.data = ShapedData(shape.newChannels, shape.newSamples, 5000.0f, shape.large);
            s.thinning = shape.newThinning;
        };
        TextSink sink;
        const int32_t ticks[4] = {1, 0, 1, 1};
        if (plain)
            WriteCsvPieceByPiece(sink, ticks, source);
        else
            WriteCsv(sink, ticks, source, options);
        texts[plain] = std::move(sink.text);
        percents[plain] = std::move(source.percents);
    }
    EXPECT_TRUE(texts[0] == texts[1]) << "sizes " << texts[0].size() << " and " << texts[1].size();
    EXPECT_EQ(percents[0], percents[1]);
}

const Shape kShapes[] = {
    {"plain", 4, 20'000, 0, -1, -1, 0, 0, false},
    {"one channel", 1, 50'000, 0, -1, -1, 0, 0, false},
    {"many channels", 300, 500, 0, -1, -1, 0, 0, false},
    {"wide values", 3, 10'000, 0, -1, -1, 0, 0, true},
    {"thinning 2", 2, 20'000, 2, -1, -1, 0, 2, false},
    {"points only every lcm", 2, 20'000, 6, -1, -1, 0, 6, false},    // lcm(7, 200)
    {"only the first point", 2, 10'000, 100, -1, -1, 0, 100, false}, // lcm(101, 100)
    {"replaced at 37", 4, 20'000, 0, 37, 2, 17'777, 0, false},
    {"replaced, thinner", 4, 20'000, 0, 50, 3, 40'000, 4, true},
    {"thinning changed", 2, 20'000, 0, 20, -1, 0, 2, false},
    {"released at 60", 2, 20'000, 1, 60, 0, 0, 1, false},
    {"negative thinning later", 2, 20'000, 0, 10, -1, 0, -1, false},
};

const CsvRowFormatter::Options kWays[] = {
    {0, 512 * 1024, 4096, {}}, // on the calling thread only
    {1, 64, 1, {}},            // one thread, with blocks too small for any row
    kThreeThreads,             //
    {8, 4096, 1, {}},          // wide rows that outgrow their block
    CsvRowFormatter::Options{} // as a save does
};

const char* const kWayNames[] = {"CallerOnly", "OneThreadTinyBlocks", "ThreeThreads",
                                 "EightThreads", "AsASave"};
static_assert(std::size(kWayNames) == std::size(kWays));

void PrintTo(const std::tuple<Shape, CsvRowFormatter::Options>& p, std::ostream* os) {
    *os << std::get<0>(p).name << ", threads " << std::get<1>(p).threads;
}

INSTANTIATE_TEST_SUITE_P(Shapes, SameAsThePlainWriter,
                         ::testing::Combine(::testing::ValuesIn(kShapes),
                                            ::testing::ValuesIn(kWays)),
                         [](const auto& info) {
                             std::string name = std::get<0>(info.param).name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name + "_" + kWayNames[info.index % std::size(kWays)];
                         });

// A layout shapes the header and every row, whichever thread makes it; a
// row's time is that of its own sample, thinned or not.
TEST(WriteCsv, ShapesEveryRowByTheLayoutOnAnyThread) {
    const CsvLayout layout{true, true, 0.1f};
    const auto data = MakeData(2, 30'000);
    data->Values()[6] = 0x1p-149f;
    std::string expected = "TIME_S,CH0,CH1,CH2,CH3,\r\n";
    for (int32_t s = 0; s < data->Samples(); s += 3) {
        char row[256];
        expected.append(row, FormatCsvRow(data->Sample(s), 2, s, layout, row));
    }
    for (CsvRowFormatter::Options options : kWays) {
        options.layout = layout;
        TextSink sink;
        FakeSource source(data, 2);
        WriteCsv(sink, kAllTicked, source, options);
        EXPECT_TRUE(sink.text == expected) << options.threads << " threads";
    }
    const std::string start =
        "TIME_S,CH0,CH1,CH2,CH3,\r\n0.0000000,0,0.25\r\n0.0000003,1e-45,3.25\r\n";
    EXPECT_EQ(expected.substr(0, start.size()), start);
}

// Against the rows one by one, as the plain writer walks them.
TEST(RowsToNextPoint, IsTheWalkToTheNextMultiple) {
    const auto walk = [](int64_t b, int64_t step, int64_t every, int64_t limit) {
        int64_t rows = 0;
        do {
            ++rows;
            b += step;
        } while (b < limit && every != 0 && b % every != 0);
        return rows;
    };
    for (int64_t every : {0, 1, 2, 6, 10, 12, 97, 100}) {
        for (int64_t step = 1; step <= 40; ++step) {
            for (int64_t b = 0; b < 60; ++b) {
                ASSERT_EQ(csv_detail::RowsToNextPoint(b, step, every, 300),
                          walk(b, step, every, 300))
                    << "b " << b << " step " << step << " every " << every;
            }
        }
    }
    // The largest counts and steps: no overflow on the way.
    const int64_t most = std::numeric_limits<int32_t>::max();
    const int64_t cases[][3] = {{0, most + 1, most / 100},
                                {most / 100, most / 100 - 1, most / 100},
                                {0, 3, most / 100},
                                {most - 1, most, most / 100}};
    for (const auto& c : cases)
        EXPECT_EQ(csv_detail::RowsToNextPoint(c[0], c[1], c[2], most),
                  walk(c[0], c[1], c[2], most));
}

// A sink that stores so many bytes, then fails as a full disk does.
struct FailingSink {
    std::size_t room;
    std::string text;
    void Write(const char* p, std::size_t n) {
        const std::size_t stored = std::min(n, room - text.size());
        text.append(p, stored);
        if (stored < n)
            throw std::runtime_error("full");
    }
};

// The formatting threads for the CPUs a process may use: its affinity mask
// and the CPU quota of its cgroup, whichever is less.
TEST(FormattingThreads, FollowTheAffinityAndTheQuota) {
    EXPECT_EQ(CgroupPath("0::/user.slice/app.scope\n"), "/user.slice/app.scope");
    EXPECT_EQ(CgroupPath("12:cpu,cpuacct:/\n0::/a\n"), "/a");
    EXPECT_EQ(CgroupPath("1:name=systemd:/\n"), "") << "cgroup v1 only";
    EXPECT_EQ(CgroupPath(""), "");
    EXPECT_EQ(CgroupPath("0::/"), "/");

    struct Quota {
        const char* text;
        int cpus;
    };
    const Quota quotas[] = {
        {"max 100000\n", 0},
        {"200000 100000\n", 2},
        {"250000 100000\n", 3},
        {"50000 100000\n", 1},
        {"100000 100000", 1},
        {"", 0},
        {"max", 0},
        {"0 100000\n", 0},
        {"-1 100000\n", 0},
        {"100000 0\n", 0},
        {"12x 100000\n", 0},
        {"100000\n", 0},
        {"9223372036854775807 1\n", 1 << 20},
    };
    for (const Quota& q : quotas)
        EXPECT_EQ(CpusOfQuota(q.text), q.cpus) << '"' << q.text << '"';

    struct Case {
        int affinity, quota, threads;
    };
    const Case cases[] = {
        {64, 2, 1}, // a container of two CPUs on a large host
        {64, 0, 8}, // no quota: at most eight
        {2, 0, 1},  // one beside the caller on two cores
        {1, 0, 0},  {1, 4, 0}, {4, 8, 3}, {16, 3, 2}, {0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(csv_detail::ThreadsFor(c.affinity, c.quota), c.threads)
            << c.affinity << " CPUs, quota " << c.quota;
}

// CPU time of this process, in seconds.
double CpuSeconds() {
    rusage use{};
    ::getrusage(RUSAGE_SELF, &use);
    return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// After a save the threads all wait for work, and use no CPU while they do.
void ExpectIdleThreads() {
    for (int tries = 0; tries < 500 && CsvRowFormatter::Waiting() != CsvRowFormatter::Threads();
         ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(CsvRowFormatter::Waiting(), CsvRowFormatter::Threads());
    const double before = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(CpuSeconds() - before, 0.05) << "a thread is busy while it should wait";
}

TEST(FormattingThreads, WaitWithoutCpuAfterASave) {
    CountSink sink;
    FakeSource source(MakeData(4, 200'000));
    WriteCsv(sink, kAllTicked, source, kWays[2]);
    EXPECT_GE(CsvRowFormatter::Threads(), 3);
    ExpectIdleThreads();
}

// A sink that fails halfway leaves every thread waiting for work, not for
// the save that failed, and the next save writes its whole file.
TEST(FormattingThreads, AFailedSaveLeavesThemReadyForTheNext) {
    const std::string whole = Expected("CH0,CH1,CH2,CH3,\r\n", {{0.0f, 4, 0, 99'999, 1}});
    for (const CsvRowFormatter::Options& options : kWays) {
        FailingSink failing{whole.size() / 2, {}};
        FakeSource source(MakeData(4, 100'000));
        EXPECT_THROW(WriteCsv(failing, kAllTicked, source, options), std::runtime_error);
        EXPECT_EQ(CsvRowFormatter::Waiting(), CsvRowFormatter::Threads());
        TextSink sink;
        WriteCsv(sink, kAllTicked, source, options);
        EXPECT_TRUE(sink.text == whole) << options.threads << " threads";
    }
    ExpectIdleThreads();
}

// A save started at another's progress point: the first has the threads,
// the second formats on its own; both files are whole.
TEST(FormattingThreads, ASaveInsideAnotherWritesBothWhole) {
    const std::string whole = Expected("CH0,CH1,CH2,CH3,\r\n", {{0.0f, 2, 0, 49'999, 1}});
    TextSink outer, inner;
    FakeSource source(MakeData(2, 50'000));
    int nested = 0;
    source.atProgress = [&](FakeSource& s, int percent) {
        if (percent != 40 || nested++ != 0)
            return;
        FakeSource again(s.data);
        WriteCsv(inner, kAllTicked, again, kWays[2]);
    };
    WriteCsv(outer, kAllTicked, source, kWays[2]);
    EXPECT_TRUE(outer.text == whole);
    EXPECT_TRUE(inner.text == whole);
    ExpectIdleThreads();
}

TEST(WriteCsv, AFailingSinkEndsTheSaveWithWhatItStoredAPrefix) {
    const std::string whole = Expected("CH0,CH1,CH2,CH3,\r\n", {{0.0f, 4, 0, 49'999, 1}});
    for (const CsvRowFormatter::Options& options : kWays) {
        for (const std::size_t room :
             {std::size_t{0}, std::size_t{4097}, whole.size() / 3, whole.size() - 1}) {
            FailingSink sink{room, {}};
            FakeSource source(MakeData(4, 50'000));
            EXPECT_THROW(WriteCsv(sink, kAllTicked, source, options), std::runtime_error);
            EXPECT_EQ(sink.text.size(), room);
            EXPECT_TRUE(whole.compare(0, room, sink.text) == 0) << room;
        }
    }
}

// Through the framework's file on a real file that can take only so many
// bytes: the error rises, and the file holds exactly those first bytes.
TEST(WriteCsv, AFileThatCannotGrowKeepsAnExactPrefix) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("vellobrin_csv_writer_test_" + std::to_string(::getpid()) + ".csv"))
                                 .string();
    const std::string whole = Expected("CH0,CH1,CH2,CH3,\r\n", {{0.0f, 4, 0, 199'999, 1}});
    const rlim_t limit = whole.size() / 2 + 12'345;
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto signal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool failed = false;
    {
        CFile file;
        CFileException error;
        ASSERT_TRUE(
            file.Open(path, CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive, &error))
            << error.GetErrorMessage() << " " << error.m_nOsError;
        FakeSource source(MakeData(4, 200'000));
        try {
            WriteCsv(file, kAllTicked, source);
            file.Close();
        } catch (const CFileException&) {
            failed = true;
        }
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, signal);
    EXPECT_TRUE(failed);
    std::ifstream in(path, std::ios::binary);
    const std::string stored{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::filesystem::remove(path);
    EXPECT_EQ(stored.size(), limit);
    EXPECT_TRUE(whole.compare(0, stored.size(), stored) == 0);
}

} // namespace
