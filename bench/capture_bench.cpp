// `vellobrin capture`, the real program as a process, against baselines
// measured in the same run:
//
//   capture_bench [samples [large small [demo_samples]]]
//
// (1) samples x 4 at 0.1 us on the simulated board to a file (default
//     10000000): the capture's wall time against the larger of the board's
//     own time for the run (started and drained in this process) and the
//     time the dialog's save takes to write the same samples;
// (2) the peak resident memory of captures of large x 1 and small x 1
//     (default 100000000 and 1000000), each to a file (ru_maxrss of the child);
// (3) demo_samples x 4 at 0.1 us from libsigrok's demo device (default
//     1000000) against sigrok-cli writing the same capture as CSV.
// Times are the best of three. Files go to the temp folder and are deleted.
#include "acquisition/acquisition.h"
#include "dialog/VellobrinDlg.h"
#include "framework/testing.h"
#include "tests/support/headless_program.h"
#include "tests/support/linked_driver.h"
#include "tests/support/resident_memory.h"

#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

struct Child {
    bool ok = false;
    double seconds = 0;
    long maxRssKiB = 0;
};

// Runs a program found on PATH (or by its path) with its output discarded.
Child Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Child child;
    pid_t pid = 0;
    const auto start = Clock::now();
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return child;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return child;
    child.seconds = Seconds(start);
    child.maxRssKiB = usage.ru_maxrss;
    child.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return child;
}

std::vector<std::string> Capture(const char* driver, const char* device, const char* channels,
                                 int32_t samples, const std::string& path) {
    return {VELLOBRIN_EXE, "capture", "--driver",      driver,
            "--device",    device,    "--channels",    channels,
            "--interval",  "0.1",     "--count",       std::to_string(samples),
            "--output",    path,      "--no-metadata", "--quiet"};
}

template <class F> double Best(F&& run) {
    double best = 1e300;
    for (int i = 0; i < 3; ++i)
        best = std::min(best, run());
    return best;
}

// The board's own time: started as the dialog starts it and drained as it
// goes (the simulator keeps nothing it has handed out), to its last sample.
double BoardSeconds(int32_t samples) {
    AcquisitionObserver quiet;
    Acquisition run(LinkedDriver(), quiet);
    AcquisitionSettings settings;
    settings.deviceName = "AIO000";
    for (int32_t& tick : settings.channels)
        tick = 1;
    settings.intervalUs = 0.1f;
    settings.samplesPerChannel = samples;
    std::vector<float> buffer(65536 * 4);
    const auto start = Clock::now();
    if (!run.Start(settings))
        return -1;
    int32_t n = 0;
    do {
        if (!run.Poll() || !run.ReadTaken(buffer.data(), 65536, &n))
            return -1;
    } while (run.Busy());
    const double seconds = Seconds(start);
    run.Close();
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    const int32_t samples = argc > 1 ? std::atoi(argv[1]) : 10'000'000;
    const int32_t large = argc > 2 ? std::atoi(argv[2]) : 100'000'000;
    const int32_t small = argc > 3 ? std::atoi(argv[3]) : 1'000'000;
    const int32_t demo = argc > 4 ? std::atoi(argv[4]) : 1'000'000;
    const std::string folder = std::filesystem::temp_directory_path().string();
    const std::string captured = folder + "/capture_bench_capture.csv";
    const std::string saved = folder + "/capture_bench_save.csv";
    bool ok = true;

    // (2) Peak memory: the capture streams, so the count does not show. The
    // kernel counts a child's peak from the spawning process's own pages, so
    // this runs first, while this process is small.
    const long ownKiB = ResidentKiB();
    const Child big = Spawn(Capture("simulator", "AIO000", "0", large, captured));
    std::filesystem::remove(captured);
    const Child little = Spawn(Capture("simulator", "AIO000", "0", small, captured));
    std::filesystem::remove(captured);
    ok = ok && big.ok && little.ok;
    std::printf("peak resident memory, 1 channel at 0.1 us: %d samples %ld KiB, %d samples %ld "
                "KiB%s\n",
                large, big.maxRssKiB, small, little.maxRssKiB,
                big.ok && little.ok ? "" : " (a capture FAILED)");
    std::printf("  difference %ld KiB (target <= 8192), largest %ld KiB (target <= 65536); this "
                "process at the spawn %ld KiB\n",
                std::labs(big.maxRssKiB - little.maxRssKiB),
                std::max(big.maxRssKiB, little.maxRssKiB), ownKiB);

    // (1) The dialog's save of the run's samples, in this process.
    HeadlessProgram program(argc, argv);
    auto dlg = std::make_unique<CVellobrinDlg>(LinkedDriver());
    if (!dlg->CreateFromTemplate())
        return 1;
    AfxTestWidget(*dlg)->show();
    for (int& ticked : dlg->m_bChannel)
        ticked = 1;
    dlg->m_lSampleCount = samples;
    dlg->m_fSamplingClock = 0.1f;
    dlg->UpdateData(FALSE);
    dlg->OnBnClickedStart();
    const double save = Best([&] {
        std::filesystem::remove(saved);
        const auto start = Clock::now();
        dlg->SaveCsv(saved);
        return Seconds(start);
    });
    ok = ok && dlg->m_strStatus == "データ保が完了しました";
    dlg.reset();
    const double board = Best([&] { return BoardSeconds(samples); });
    bool captureOk = true;
    const double capture = Best([&] {
        std::filesystem::remove(captured);
        const Child c = Spawn(Capture("simulator", "AIO000", "0,1,2,3", samples, captured));
        captureOk = captureOk && c.ok;
        return c.seconds;
    });
    const bool same = std::filesystem::file_size(captured) == std::filesystem::file_size(saved);
    ok = ok && captureOk && same && board > 0;
    std::printf("simulator, %d samples x 4 channels at 0.1 us, to a file:\n", samples);
    std::printf("  board's own time %.4f s, dialog's save %.4f s, capture %.4f s%s\n", board, save,
                capture, captureOk && same ? "" : " (capture FAILED or differs)");
    std::printf("  capture / max(board, save) = %.3f (target <= 1.1)\n",
                capture / std::max(board, save));
    std::filesystem::remove(captured);
    std::filesystem::remove(saved);

    // (3) libsigrok's demo device against sigrok-cli, both writing CSV.
    const char* device = "demo:analog_channels=4:logic_channels=0";
    bool demoOk = true;
    const double ours = Best([&] {
        std::filesystem::remove(captured);
        const Child c = Spawn(Capture("sigrok", device, "0,1,2,3", demo, captured));
        demoOk = demoOk && c.ok;
        return c.seconds;
    });
    bool cliOk = true;
    const double cli = Best([&] {
        std::filesystem::remove(saved);
        const Child c = Spawn({"sigrok-cli", "-d", device, "-C", "A0,A1,A2,A3", "--config",
                               "samplerate=10000000", "--samples", std::to_string(demo), "-O",
                               "csv", "-o", saved});
        cliOk = cliOk && c.ok;
        return c.seconds;
    });
    std::filesystem::remove(captured);
    std::filesystem::remove(saved);
    std::printf("sigrok demo, %d samples x 4 channels at 0.1 us, as CSV to a file:\n", demo);
    if (!demoOk || !cliOk) {
        std::printf("  %s failed; no ratio\n", demoOk ? "sigrok-cli" : "the capture");
    } else {
        std::printf("  capture %.4f s, sigrok-cli %.4f s, ratio %.3f\n", ours, cli, ours / cli);
    }
    return ok ? 0 : 1;
}
