// The real program's `vellobrin capture`, run as a process, against the
// dialog's start and save of the same simulated run: the same bytes. The
// simulator's signal depends only on the channel and the sample number, so
// the two runs take the same samples.
#include "support/file_bytes.h"
#include "support/same_run.h"

#include <QTemporaryDir>

#include <fstream>
#include <sstream>

namespace {

class CaptureSaveTest : public SameRunTest {};

TEST_P(CaptureSaveTest, TheCaptureWritesTheBytesOfTheDialogsSave) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string captured = dir.filePath("captured.csv").toStdString();

    SaveInTheDialog(dir.filePath("saved.csv").toStdString());
    if (HasFatalFailure())
        return;

    std::vector<std::string> args = CaptureArgs(captured);
    args.push_back("--no-metadata");
    ASSERT_EQ(RunProgram(VELLOBRIN_EXE, args), 0);
    EXPECT_TRUE(SameBytes(ReadFile(captured), ReadFile(chosenPath)));
}

// Counts beyond one read of the capture (262144 values), so rows and the
// thinning run across reads; a count that thinning 3 does not divide.
INSTANTIATE_TEST_SUITE_P(
    , CaptureSaveTest,
    ::testing::Values(SameRunCase{"AllFourEverySample", "0,1,2,3", "0.1", 300'000, 0},
                      SameRunCase{"AllFourEveryFourth", "0,1,2,3", "0.1", 300'001, 3},
                      SameRunCase{"OneChannelEveryFourth", "2", "0.1", 1'000'003, 3},
                      SameRunCase{"TwoChannelsAskedOutOfOrder", "3,1", "1", 70'000, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
