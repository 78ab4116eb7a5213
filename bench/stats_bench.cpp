// The window's and `vellobrin stats`' measurements (minimum, maximum, mean,
// RMS and the fundamental's frequency of every channel) over held samples of
// the simulated board, against numpy computing the same statistics the same
// way on the same float32 values in the same run, timed inside Python so that
// starting it and loading the values do not count.
//
// stats_bench [rows [channels]] (default 10000000 x 4)
#include "simulator/sim_control.h"
#include "view/measurements.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The same statistics in numpy, the best of three passes: seconds, or < 0.
const char kNumpy[] = R"(import sys, time
import numpy as np
channels = int(sys.argv[2])
x = np.fromfile(sys.argv[1], dtype=np.float32).reshape(-1, channels)
def measure(col):
    mn = col.min(); mx = col.max()
    mean = col.mean(dtype=np.float64)
    rms = np.sqrt(np.mean(np.square(col, dtype=np.float64)))
    mid = (float(mn) + float(mx)) / 2; band = (float(mx) - float(mn)) / 10
    lo = np.float32(mid - band); hi = np.float32(mid + band)
    side = np.where(col > hi, 1, np.where(col < lo, -1, 0)).astype(np.int8)
    idx = np.flatnonzero(side); s = side[idx]
    rises = idx[1:][(s[1:] == 1) & (s[:-1] == -1)]
    return mn, mx, mean, rms, len(rises)
best = None
for _ in range(3):
    t = time.perf_counter()
    for c in range(channels):
        measure(x[:, c])
    t = time.perf_counter() - t
    best = t if best is None else min(best, t)
print(best)
)";

// Runs the script with -c, so the path arrives as sys.argv[1] and the channel count as
// sys.argv[2]. The child's standard output comes back through a pipe and is parsed as one number.
// A failed pipe, spawn or exit status gives -1, which lets main try another interpreter.
double NumpySeconds(const std::string& path, int channels, const char* python) {
    int out[2];
    if (pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child the pipe's write end becomes standard output, and the read end, which only the
    // parent uses, is closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string count = std::to_string(channels);
    const char* argv[] = {python, "-c", kNumpy, path.c_str(), count.c_str(), nullptr};
    pid_t pid;
    // posix_spawnp returns an error number instead of setting errno. When it is not 0 there is no
    // child, and pid must not be used.
    const int spawned =
        posix_spawnp(&pid, python, &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go before the read loop. While it stays open, read
    // never reports end of file and the loop hangs.
    close(out[1]);
    std::string text;
    char chunk[256];
    for (ssize_t n; spawned == 0 && (n = read(out[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    // Waiting comes after the pipe is drained, so a child blocked on a full pipe cannot stall both
    // sides. The spawned test is first because pid is unset after a failed spawn.
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    return std::atof(text.c_str());
}

} // namespace

int main(int argc, char** argv) {
    const int64_t rows = argc > 1 ? std::atoll(argv[1]) : 10'000'000;
    const int channels = argc > 2 ? std::atoi(argv[2]) : 4;
    // atoll and atoi return 0 for text that is no number, so such arguments end here as well.
    if (rows <= 0 || channels <= 0 || channels > 64) {
        std::fprintf(stderr, "usage: stats_bench [rows [channels]]\n");
        return 2;
    }
    std::vector<float> values(static_cast<std::size_t>(rows) * static_cast<std::size_t>(channels));
    // Values are stored row by row, one per channel. Channels past the fourth repeat the four
    // signals: channel 5 carries signal 1.
    for (int64_t r = 0; r < rows; ++r)
        for (int c = 0; c < channels; ++c)
            values[static_cast<std::size_t>(r * channels + c)] = sim::SignalValue(c % 4, r);
    std::vector<int> all(static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c)
        all[static_cast<std::size_t>(c)] = c;

    double best = 1e30;
    std::vector<Measurement> m;
    // The fastest of three passes is kept, the same rule the Python script applies to its own
    // timing.
    for (int pass = 0; pass < 3; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        m = Measure(values.data(), channels, 0, rows, all);
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    double single = 1e30;
    for (int pass = 0; pass < 3; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        // The same work with a final argument of 1, reported below as the time on one core. Its
        // results are dropped, as those of the passes above are the ones printed.
        Measure(values.data(), channels, 0, rows, all, 1);
        single = std::min(
            single,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("measurements of %lld x %d held samples: %.4f s on the usable cores, %.4f s on "
                "one (best of 3)\n",
                static_cast<long long>(rows), channels, best, single);
    for (int c = 0; c < channels; ++c) {
        const Measurement& x = m[static_cast<std::size_t>(c)];
        // An empty result means no frequency was found and prints as "-". Otherwise the period is
        // the reciprocal: 0.001 cycles per row is 1000 rows.
        const auto f = x.CyclesPerRow();
        std::printf("  channel %d: min %.3f max %.3f mean %.4f rms %.4f period %s rows\n", c, x.min,
                    x.max, x.mean, x.rms, f ? std::to_string(1.0 / *f).c_str() : "-");
    }

    // The process id in the name keeps two benchmarks running at once from overwriting each
    // other's values.
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("stats_bench_" + std::to_string(getpid()) + ".f32");
    bool written = false;
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        // Bare floats without a header, the form np.fromfile reads and reshapes by the channel
        // count.
        written = std::fwrite(values.data(), sizeof(float), values.size(), f) == values.size();
        // fclose stands first in the condition so that the file is closed even after a short
        // write. Its own result counts too, since buffered data may fail to reach the disk only
        // then.
        written = std::fclose(f) == 0 && written;
    }
    // The system's Python first, where Debian's python3-numpy is.
    double numpy = written ? NumpySeconds(file.string(), channels, "/usr/bin/python3") : -1;
    // A name without a slash is looked up in PATH, unlike the absolute path tried first. Without a
    // complete file neither is started.
    if (written && numpy < 0)
        numpy = NumpySeconds(file.string(), channels, "python3");
    std::filesystem::remove(file);
    if (numpy > 0)
        std::printf("numpy, the same statistics on the same values: %.4f s (best of 3); "
                    "measurements / numpy = %.3f (target <= 0.5), on one core %.3f\n",
                    numpy, best / numpy, single / numpy);
    else
        std::printf("numpy: not run (python3-numpy missing?)\n");
    return 0;
}
