// `vellobrin capture`, the real program as a process, against baselines
// measured in the same run:
//
//   capture_bench [samples [large small [demo_samples]]]
//
// (1) samples x 4 at 0.1 us on the simulated board to a file (default
//     10000000), to a new file and over an existing one, on all CPUs and
//     pinned to two: the capture's wall time and its CPU time (user +
//     system) against the board's own time for the run (started and drained
//     in this process), its write() calls per MiB written and the bytes
//     against the dialog's save of the same samples; then samples / 5 x 4 at
//     1 us, the CPU against the board's 0.2 x samples us;
// (2) the peak resident memory of captures of large x 1 and small x 1
//     (default 100000000 and 1000000), each to a file (ru_maxrss of the child);
// (3) demo_samples x 4 at 0.1 us from libsigrok's demo device (default
//     1000000) against sigrok-cli writing the same capture as CSV;
// (4) samples x 4 at 0.1 us with --view against the same capture without
//     it, each timed from its start until its file is in place (the window
//     then stays open until told to close); on $DISPLAY, or on an Xvfb of
//     its own when DISPLAY is unset, or skipped with a note when there is
//     none.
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

#include <cstring>
#include <fstream>
#include <iterator>

#include <csignal>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

struct Child {
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0; // user + system
    long maxRssKiB = 0;
    long writeCalls = 0; // write system calls, from /proc/PID/io
    long bytesWritten = 0;
};

double CpuSeconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A child that has ended but is not yet reaped still shows its counts.
void ReadIo(pid_t pid, Child* child) {
    FILE* io = std::fopen(("/proc/" + std::to_string(pid) + "/io").c_str(), "r");
    if (!io)
        return;
    char key[64];
    long value = 0;
    while (std::fscanf(io, "%63s %ld", key, &value) == 2) {
        if (std::strcmp(key, "syscw:") == 0)
            child->writeCalls = value;
        else if (std::strcmp(key, "wchar:") == 0)
            child->bytesWritten = value;
    }
    std::fclose(io);
}

// Starts a program found on PATH (or by its path) with its output
// discarded: its process, or 0 when it could not be started.
pid_t Start(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : 0;
}

// Runs a program found on PATH (or by its path) with its output discarded.
Child Spawn(const std::vector<std::string>& args) {
    Child child;
    const auto start = Clock::now();
    const pid_t pid = Start(args);
    if (pid <= 0)
        return child;
    siginfo_t ended{};
    if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) == 0)
        ReadIo(pid, &child);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return child;
    child.seconds = Seconds(start);
    child.cpuSeconds = CpuSeconds(usage);
    child.maxRssKiB = usage.ru_maxrss;
    child.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return child;
}

std::vector<std::string> Capture(const char* driver, const char* device, const char* channels,
                                 int32_t samples, const std::string& path,
                                 const char* interval = "0.1") {
    return {VELLOBRIN_EXE, "capture", "--driver",      driver,
            "--device",    device,    "--channels",    channels,
            "--interval",  interval,  "--count",       std::to_string(samples),
            "--output",    path,      "--no-metadata", "--quiet"};
}

template <class F> double Best(F&& run) {
    double best = 1e300;
    for (int i = 0; i < 3; ++i)
        best = std::min(best, run());
    return best;
}

// The median of three runs of a child, by wall time.
template <class F> Child Median(F&& run) {
    std::vector<Child> runs;
    for (int i = 0; i < 3; ++i)
        runs.push_back(run());
    std::sort(runs.begin(), runs.end(),
              [](const Child& a, const Child& b) { return a.seconds < b.seconds; });
    Child median = runs[1];
    for (const Child& c : runs)
        median.ok = median.ok && c.ok;
    return median;
}

// The CPUs the children may use: all, or the first two.
bool PinTo(int cpus) {
    static cpu_set_t all;
    static const bool saved = sched_getaffinity(0, sizeof all, &all) == 0;
    if (!saved)
        return false;
    if (cpus <= 0)
        return sched_setaffinity(0, sizeof all, &all) == 0;
    cpu_set_t some;
    CPU_ZERO(&some);
    int taken = 0;
    for (int c = 0; c < CPU_SETSIZE && taken < cpus; ++c)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &some);
            ++taken;
        }
    return sched_setaffinity(0, sizeof some, &some) == 0;
}

// The board's own time: started as the dialog starts it and drained as it
// goes (the simulator keeps nothing it has handed out), to its last sample.
double BoardSeconds(int32_t samples, float intervalUs = 0.1f) {
    AcquisitionObserver quiet;
    Acquisition run(LinkedDriver(), quiet);
    AcquisitionSettings settings;
    settings.deviceName = "AIO000";
    for (int32_t& tick : settings.channels)
        tick = 1;
    settings.intervalUs = intervalUs;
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

// Runs a capture until its output file is in place: the seconds to then.
// A child still running then (the window of --view) is told to close by
// SIGINT, which after the capture's end leaves its status the capture's.
Child SpawnUntilFile(const std::vector<std::string>& args, const std::string& path) {
    std::filesystem::remove(path);
    Child child;
    const auto start = Clock::now();
    const pid_t pid = Start(args);
    if (pid <= 0)
        return child;
    int status = 0;
    bool ended = false;
    while (!std::filesystem::exists(path)) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        ::usleep(1000);
    }
    child.seconds = Seconds(start);
    if (!ended) {
        // The file is renamed into place just before the capture returns.
        ::usleep(20000);
        ::kill(pid, SIGINT);
        if (::waitpid(pid, &status, 0) != pid)
            return child;
    }
    child.ok = std::filesystem::exists(path) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return child;
}

// An X server for the windows when DISPLAY names none: an Xvfb on a free
// display, or nothing (pid 0) when it cannot be started.
pid_t StartXvfb() {
    int fds[2];
    if (::pipe(fds) != 0)
        return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"Xvfb", "-displayfd",  "3",         "-screen",
                                     "0",    "1024x768x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    char number[32] = {};
    const ssize_t n = spawned == 0 ? ::read(fds[0], number, sizeof number - 1) : -1;
    ::close(fds[0]);
    if (n <= 0) {
        if (spawned == 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        return 0;
    }
    number[std::strcspn(number, "\n")] = '\0';
    setenv("DISPLAY", (std::string(":") + number).c_str(), 1);
    return pid;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

int main(int argc, char** argv) {
    const int32_t samples = argc > 1 ? std::atoi(argv[1]) : 10'000'000;
    const int32_t large = argc > 2 ? std::atoi(argv[2]) : 100'000'000;
    const int32_t small = argc > 3 ? std::atoi(argv[3]) : 1'000'000;
    const int32_t demo = argc > 4 ? std::atoi(argv[4]) : 1'000'000;
    // A folder of this run's own, so two runs at once never share a file.
    std::string pattern = std::filesystem::temp_directory_path().string() + "/capture_bench.XXXXXX";
    if (!mkdtemp(pattern.data()))
        return 1;
    const std::string folder = pattern;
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
    std::printf("simulator, %d samples x 4 channels at 0.1 us, to a file (medians of 3):\n",
                samples);
    std::printf("  board's own time %.4f s, dialog's save %.4f s\n", board, save);
    std::printf("  %-24s %8s %12s %12s %14s %10s\n", "case", "wall s", "wall/board", "CPU/board",
                "writes per MiB", "KiB/write");
    bool same = true;
    for (const int cpus : {0, 2}) {
        ok = ok && PinTo(cpus);
        for (const bool replace : {false, true}) {
            const Child c = Median([&] {
                std::filesystem::remove(captured);
                if (replace) {
                    // An old file, on the disk before the run, as a user's is.
                    std::filesystem::copy_file(saved, captured);
                    const int fd = ::open(captured.c_str(), O_RDONLY);
                    ::fsync(fd);
                    ::close(fd);
                }
                return Spawn(Capture("simulator", "AIO000", "0,1,2,3", samples, captured));
            });
            same = same && std::filesystem::exists(captured) &&
                   std::filesystem::file_size(captured) == std::filesystem::file_size(saved) &&
                   ReadAll(captured) == ReadAll(saved);
            ok = ok && c.ok;
            const double mib = static_cast<double>(c.bytesWritten) / (1 << 20);
            char name[64];
            std::snprintf(name, sizeof name, "%s, %s", replace ? "over a file" : "new file",
                          cpus == 0 ? "all CPUs" : "2 CPUs");
            std::printf("  %-24s %8.4f %12.3f %12.3f %14.1f %10.1f%s\n", name, c.seconds,
                        c.seconds / board, c.cpuSeconds / board,
                        mib > 0 ? static_cast<double>(c.writeCalls) / mib : 0.0,
                        c.writeCalls > 0 ? static_cast<double>(c.bytesWritten) / 1024.0 /
                                               static_cast<double>(c.writeCalls)
                                         : 0.0,
                        c.ok ? "" : " (FAILED)");
        }
    }
    ok = ok && PinTo(0) && same;
    std::printf("  targets: wall/board <= 1.03, CPU/board <= 0.35, >= 64 KiB a write; bytes equal "
                "to the dialog's save: %s\n",
                same ? "yes" : "NO");
    const int32_t slower = std::max(samples / 5, 1);
    const double slowBoard = Best([&] { return BoardSeconds(slower, 1.0f); });
    const Child slow = Median([&] {
        std::filesystem::remove(captured);
        return Spawn(Capture("simulator", "AIO000", "0,1,2,3", slower, captured, "1"));
    });
    ok = ok && slow.ok && slowBoard > 0;
    std::printf("simulator, %d samples x 4 at 1 us: board %.4f s, capture %.4f s, CPU/board %.3f "
                "(target <= 0.15)%s\n",
                slower, slowBoard, slow.seconds, slow.cpuSeconds / slowBoard,
                slow.ok ? "" : " (FAILED)");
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

    // (4) The live view beside the same capture without it, taken in turns.
    {
        const char* display = std::getenv("DISPLAY");
        const pid_t xvfb = display && *display ? 0 : StartXvfb();
        unsetenv("QT_QPA_PLATFORM");
        std::printf("simulator, %d samples x 4 at 0.1 us, until the file is in place (medians "
                    "of 3):\n",
                    samples);
        if (!(display && *display) && xvfb == 0) {
            std::printf("  capture --view: skipped, DISPLAY is unset and no Xvfb could be "
                        "started\n");
        } else {
            std::vector<std::string> live =
                Capture("simulator", "AIO000", "0,1,2,3", samples, captured);
            live.push_back("--view");
            std::vector<Child> plain, viewed;
            for (int i = 0; i < 3; ++i) {
                plain.push_back(SpawnUntilFile(
                    Capture("simulator", "AIO000", "0,1,2,3", samples, captured), captured));
                viewed.push_back(SpawnUntilFile(live, captured));
            }
            auto median = [](std::vector<Child> runs) {
                std::sort(runs.begin(), runs.end(),
                          [](const Child& a, const Child& b) { return a.seconds < b.seconds; });
                Child m = runs[1];
                for (const Child& c : runs)
                    m.ok = m.ok && c.ok;
                return m;
            };
            const Child p = median(plain), v = median(viewed);
            ok = ok && p.ok && v.ok;
            std::printf("  capture %.4f s, capture --view %.4f s, ratio %.3f (target <= "
                        "1.05)%s%s\n",
                        p.seconds, v.seconds, v.seconds / p.seconds,
                        xvfb != 0 ? " on an Xvfb of its own" : "",
                        p.ok && v.ok ? "" : " (a capture FAILED)");
        }
        if (xvfb != 0) {
            ::kill(xvfb, SIGTERM);
            ::waitpid(xvfb, nullptr, 0);
            unsetenv("DISPLAY");
        }
        std::filesystem::remove(captured);
    }
    std::printf("sigrok demo, %d samples x 4 channels at 0.1 us, as CSV to a file:\n", demo);
    if (!demoOk || !cliOk) {
        std::printf("  %s failed; no ratio\n", demoOk ? "sigrok-cli" : "the capture");
    } else {
        std::printf("  capture %.4f s, sigrok-cli %.4f s, ratio %.3f\n", ours, cli, ours / cli);
    }
    std::filesystem::remove_all(folder);
    return ok ? 0 : 1;
}
