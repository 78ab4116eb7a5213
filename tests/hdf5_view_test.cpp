// The view on a capture's HDF5 file, written here through the capture's own
// writer: the pyramid is the one the held samples give, at channel counts
// whose chunks do and do not end on a block of the pyramid, and a file still
// being written is followed as it grows, the last block read again whole.
#include "export/hdf5_writer.h"
#include "view/hdf5_waveform.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Values that differ in every row and channel, with a spike now and then.
std::vector<float> Rows(int channels, int64_t first, int64_t count) {
    std::vector<float> v(static_cast<std::size_t>(channels * count));
    for (int64_t r = 0; r < count; ++r)
        for (int c = 0; c < channels; ++c)
            v[static_cast<std::size_t>(r * channels + c)] =
                (first + r) % 9973 == 0
                    ? 100.0f
                    : static_cast<float>(std::sin(0.001 * double(first + r) + c));
    return v;
}

void ExpectSamePyramid(const Envelope& got, const Envelope& want) {
    ASSERT_EQ(got.Rows(), want.Rows());
    ASSERT_EQ(got.Channels(), want.Channels());
    ASSERT_EQ(got.Levels(), want.Levels());
    for (int c = 0; c < want.Channels(); ++c)
        for (int l = 0; l < want.Levels(); ++l) {
            const auto& a = got.Level(c, l);
            const auto& b = want.Level(c, l);
            ASSERT_EQ(a.size(), b.size());
            for (std::size_t i = 0; i < a.size(); ++i) {
                ASSERT_EQ(a[i].min, b[i].min) << "channel " << c << " level " << l << " pair " << i;
                ASSERT_EQ(a[i].max, b[i].max) << "channel " << c << " level " << l << " pair " << i;
            }
        }
}

class Hdf5ViewTest : public ::testing::TestWithParam<int> {};

TEST_P(Hdf5ViewTest, AGrowingFileIsFollowedWithThePyramidOfItsRows) {
    const int channels = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("run").toStdString(); // no extension: by content
    std::vector<std::string> columns;
    for (int c = 0; c < channels; ++c)
        columns.push_back("CH" + std::to_string(c));
    Hdf5Attribute interval;
    interval.name = "row_interval_s";
    interval.kind = Hdf5Attribute::Kind::kNumber;
    interval.number = 1e-6;
    Hdf5Writer writer;
    ASSERT_TRUE(writer.Create(path, columns, {Hdf5Attribute::Text("outcome", "running"), interval}))
        << writer.Error();
    // Beyond a chunk, and ending inside a block of the pyramid.
    const int64_t first = writer.ChunkRows() + 1000 + 37;
    std::vector<float> all = Rows(channels, 0, first);
    ASSERT_TRUE(writer.Append(all.data(), first));
    ASSERT_TRUE(writer.Flush());

    ASSERT_TRUE(IsHdf5File(path));
    Hdf5Waveform file(path);
    FileWaveform loaded;
    ASSERT_EQ(file.Load(&loaded), CsvStatus::kRead) << loaded.message;
    EXPECT_TRUE(file.Running());
    EXPECT_EQ(loaded.waveform->names, columns);
    EXPECT_EQ(loaded.waveform->secondsPerRow, 1e-6);
    ExpectSamePyramid(loaded.waveform->envelope,
                      Envelope::FromInterleaved(all.data(), channels, first));
    std::string message;
    EXPECT_EQ(file.Grow(&message), nullptr) << message;

    const int64_t more = 2 * writer.ChunkRows() + 5;
    const std::vector<float> next = Rows(channels, first, more);
    ASSERT_TRUE(writer.Append(next.data(), more));
    ASSERT_TRUE(writer.Flush());
    all.insert(all.end(), next.begin(), next.end());
    const std::shared_ptr<Waveform> grown = file.Grow(&message);
    ASSERT_NE(grown, nullptr) << message;
    ExpectSamePyramid(grown->envelope,
                      Envelope::FromInterleaved(all.data(), channels, first + more));
    std::vector<float> raw;
    ASSERT_TRUE(grown->raw->Read(first - 3, 6, &raw));
    EXPECT_EQ(raw, std::vector<float>(all.begin() + (first - 3) * channels,
                                      all.begin() + (first + 3) * channels));
    ASSERT_TRUE(writer.Finish({Hdf5Attribute::Text("outcome", "completed")})) << writer.Error();
}

// Four channels: chunks of whole blocks; three: chunks that end inside one.
INSTANTIATE_TEST_SUITE_P(, Hdf5ViewTest, ::testing::Values(1, 3, 4));

} // namespace
