// The dialog's save against the HDF5 file of the same simulated run: a
// capture's HDF5 file converted back to CSV is the dialog's save byte for
// byte, and so is the dialog's save converted to HDF5 and back. The
// simulator's signal depends only on the channel and the sample number, so
// the runs take the same samples.
#include "support/file_bytes.h"
#include "support/same_run.h"

#include <QTemporaryDir>

namespace {

class Hdf5SaveTest : public SameRunTest {};

TEST_P(Hdf5SaveTest, ConvertedBackToCsvItIsTheDialogsSave) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string captured = dir.filePath("captured.h5").toStdString();
    const std::string capturedBack = dir.filePath("captured.csv").toStdString();
    const std::string saved = dir.filePath("saved.h5").toStdString();
    const std::string savedBack = dir.filePath("saved_back.csv").toStdString();

    SaveInTheDialog(dir.filePath("saved.csv").toStdString());
    if (HasFatalFailure())
        return;

    ASSERT_EQ(RunProgram(VELLOBRIN_EXE, CaptureArgs(captured)), 0);
    ASSERT_EQ(RunProgram(VELLOBRIN_EXE, {"convert", captured, capturedBack}), 0);
    EXPECT_TRUE(SameBytes(ReadFile(capturedBack), ReadFile(chosenPath)));

    ASSERT_EQ(RunProgram(VELLOBRIN_EXE, {"convert", chosenPath, saved}), 0);
    ASSERT_EQ(RunProgram(VELLOBRIN_EXE, {"convert", saved, savedBack}), 0);
    EXPECT_TRUE(SameBytes(ReadFile(savedBack), ReadFile(chosenPath)));
}

// Counts beyond one chunk of the file (65536 rows of four channels), and a
// count that thinning 3 does not divide.
INSTANTIATE_TEST_SUITE_P(
    , Hdf5SaveTest,
    ::testing::Values(SameRunCase{"AllFourEverySample", "0,1,2,3", "0.1", 300'000, 0},
                      SameRunCase{"AllFourEveryFourth", "0,1,2,3", "0.1", 300'001, 3},
                      SameRunCase{"TwoChannelsAskedOutOfOrder", "3,1", "1", 70'000, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
