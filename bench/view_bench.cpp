// The waveform view on a large capture: vellobrin plot of a file, the real
// program as a process of its own from start to exit, against
// pandas.read_csv of the same file, a redraw after a zoom or a pan of held
// samples against one pass that sums every sample, and the pyramid's memory
// against the samples'. All figures from one run, with the CPUs this process
// may use (the affinity mask and the cgroup's quota), which the program's
// reader uses too.
//
// view_bench [rows [channels]]: default 10000000 x 4.
#include "acquisition/held_data.h"
#include "export/csv_format.h"
#include "os/usable_cpus.h"
#include "tests/support/headless_program.h"
#include "view/plot_painter.h"
#include "view/waveform.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable. Both spawn helpers pass it on, so the
// children see this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Taken from a steady clock, so a change of the system time during a run cannot distort or negate
// a figure.
double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The simulated board's four signals, with one sample far out on channel 0.
float Value(int64_t s, int c, int64_t rows) {
    // The first three signals repeat every 1000 samples, and k is the position within that period.
    const int64_t k = s % 1000;
    switch (c % 4) {
    case 0:
        // The spike of 9.5 stands above the sine's peak of 8. With 10000000 rows it is sample
        // 3333333, and the two closest zooms in main are centred on it.
        return s == rows / 3 ? 9.5f
                             : static_cast<float>(
                                   8.0 * std::sin(2.0 * M_PI * static_cast<double>(k) / 1000.0));
    case 1:
        // A triangle: k = 0 gives -250 * 0.032 = -8, k = 500 gives 250 * 0.032 = 8, and k = 999 is
        // back at -7.968.
        return static_cast<float>(0.032 * static_cast<double>(k < 500 ? k - 250 : 750 - k));
    case 2:
        return k < 500 ? 5.0f : -5.0f;
    default:
        // A ramp of 20000 samples, from -10 at its first to 9.999 at its last.
        return static_cast<float>(static_cast<double>(s % 20000 - 10000) / 1000.0);
    }
}

// The dialog's layout: a header of CHn, then "%5.3f" values, CR LF.
bool WriteFile(const std::string& path, int64_t rows, int channels) {
    // Binary mode, so the CR LF pairs reach the file exactly as they are built here.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    // In the header a comma follows every name, the last one too, while in the rows below commas
    // stand only between values.
    std::string header;
    for (int c = 0; c < channels; ++c)
        header += "CH" + std::to_string(c) + ",";
    header += "\r\n";
    std::fwrite(header.data(), 1, header.size(), f);
    std::vector<char> buffer;
    buffer.reserve(1 << 20);
    char text[kFormatValueBufferSize];
    for (int64_t s = 0; s < rows; ++s) {
        for (int c = 0; c < channels; ++c) {
            if (c)
                buffer.push_back(',');
            const std::size_t n = FormatValue(Value(s, c, rows), text);
            buffer.insert(buffer.end(), text, text + n);
        }
        buffer.push_back('\r');
        buffer.push_back('\n');
        // Flushing 512 bytes before the reserved size leaves room for another row, so the buffer
        // does not grow. Four values as long as "-10.000", three commas and CR LF take 33 bytes.
        if (buffer.size() > (1 << 20) - 512) {
            std::fwrite(buffer.data(), 1, buffer.size(), f);
            buffer.clear();
        }
    }
    std::fwrite(buffer.data(), 1, buffer.size(), f);
    return std::fclose(f) == 0;
}

// pandas.read_csv of the file, timed inside Python so that starting the
// interpreter and importing pandas do not count: seconds, or < 0. The
// system's Python first, where Debian's python3-pandas is.
double PandasSeconds(const std::string& path, const char* python) {
    // The elapsed time is all the script prints, so the captured text can be parsed as a single
    // number.
    const char* script = "import sys, time\n"
                         "import pandas\n"
                         "t = time.perf_counter()\n"
                         "pandas.read_csv(sys.argv[1])\n"
                         "print(time.perf_counter() - t)\n";
    int out[2];
    if (pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child writes into the pipe as its standard output and has no use for the read end.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* argv[] = {python, "-c", script, path.c_str(), nullptr};
    pid_t pid;
    const int spawned =
        posix_spawnp(&pid, python, &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Closed before reading, because end of file arrives only once no process holds the write end
    // open.
    close(out[1]);
    std::string text;
    char chunk[256];
    // read may hand over the text in several pieces, so they are collected until it returns 0 or
    // an error. After a failed spawn the loop is skipped.
    for (ssize_t n; spawned == 0 && (n = read(out[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    // An interpreter without pandas ends with a nonzero status, which lands here and becomes -1.
    // pid is looked at only after a successful spawn.
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    return std::atof(text.c_str());
}

// The program run as a process with args, to its exit: false unless it
// ends with status 0; peakKiB gets its peak resident memory.
bool RunProgram(const std::vector<std::string>& args, long* peakKiB) {
    // The array borrows the strings' memory, so args has to outlive the spawn. The list starts
    // with the program's own path and must end with a null pointer.
    std::vector<char*> argv{const_cast<char*>(VELLOBRIN_EXE)};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, VELLOBRIN_EXE, nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    // wait4 gives the resource usage of this one child, so each run has its own peak. Linux
    // reports ru_maxrss in KiB.
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return false;
    *peakKiB = usage.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char** argv) {
    HeadlessProgram program(argc, argv);
    const int64_t rows = argc > 1 ? std::atoll(argv[1]) : 10'000'000;
    const int channels = argc > 2 ? std::atoi(argv[2]) : 4;
    // Row counts are cast to int32_t for HeldData below, hence the upper bound. Four channels is
    // the limit because four names are handed to WaveformFromHeld.
    if (rows <= 0 || rows > INT32_MAX || channels <= 0 || channels > 4) {
        std::fprintf(stderr, "usage: view_bench [rows (1..2^31-1) [channels (1..4)]]\n");
        return 2;
    }
    // The CSV and the picture share a directory named after the process id, so parallel runs stay
    // apart and one remove_all clears both.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("view_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string csv = (dir / "capture.csv").string(), png = (dir / "capture.png").string();
    const UsableCpuCounts cpus = UsableCpus();
    std::printf("view_bench: %lld x %d, %d CPUs this process may use (affinity %d, quota %s)\n",
                static_cast<long long>(rows), channels, cpus.Cpus(), cpus.affinity,
                cpus.quota > 0 ? std::to_string(cpus.quota).c_str() : "none");

    // vellobrin plot against pandas.read_csv, both on the file in the page cache.
    if (!WriteFile(csv, rows, channels)) {
        std::fprintf(stderr, "view_bench: cannot write %s\n", csv.c_str());
        return 1;
    }
    const double fileMiB = static_cast<double>(std::filesystem::file_size(csv)) / (1 << 20);
    double plot = 1e30;
    long plotPeak = 0;
    for (int i = 0; i < 3; ++i) {
        // The timer starts before the spawn and is read after the wait, so loading the program and
        // its exit count as part of the plot.
        const auto start = Clock::now();
        long peak = 0;
        if (!RunProgram({"plot", csv, "--output", png}, &peak)) {
            std::fprintf(stderr, "view_bench: plot failed\n");
            return 1;
        }
        // The best time but the largest peak of the three runs is reported, so the memory figure
        // holds for each of them.
        plot = std::min(plot, Seconds(start));
        plotPeak = std::max(plotPeak, peak);
    }
    // Run after the plots, when the file has already been read several times. A negative result
    // leads to the python3 found in PATH.
    double pandas = PandasSeconds(csv, "/usr/bin/python3");
    if (pandas < 0)
        pandas = PandasSeconds(csv, "python3");
    std::printf("vellobrin plot of a %.0f MiB file, the whole process: %.3f s, peak resident "
                "memory %.1f MiB\n",
                fileMiB, plot, static_cast<double>(plotPeak) / 1024.0);
    if (pandas > 0)
        std::printf("pandas.read_csv of it: %.3f s; plot / read_csv = %.4f (target <= 0.1)\n",
                    pandas, plot / pandas);
    else
        std::printf("pandas.read_csv of it: not run (python3-pandas missing?)\n");
    // The file part is finished. What follows works on samples in memory only.
    std::filesystem::remove_all(dir);

    // A redraw after a zoom or a pan against one pass over every held sample.
    std::shared_ptr<HeldData> data = HeldData::Allocate(channels, static_cast<int32_t>(rows));
    // Allocate reports a lack of memory with a null pointer, which has to be caught before the
    // first use of data.
    if (!data) {
        std::fprintf(stderr, "view_bench: no memory for the held samples\n");
        return 1;
    }
    // The row count and the values both have to be in place before WaveformFromHeld builds its
    // pyramid from them.
    data->SetSamples(static_cast<int32_t>(rows));
    for (int64_t s = 0; s < rows; ++s)
        for (int c = 0; c < channels; ++c)
            data->Values()[static_cast<std::size_t>(s) * static_cast<std::size_t>(channels) +
                           static_cast<std::size_t>(c)] = Value(s, c, rows);
    const std::size_t values = static_cast<std::size_t>(rows) * static_cast<std::size_t>(channels);
    // The baseline for the redraw ratios is the fastest of five passes. Each total is added to
    // sum, which is printed later, so the summing loop cannot be optimised away. The printed sum
    // is therefore five times that of the samples.
    double sumPass = 1e30, sum = 0.0;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        double total = 0.0;
        const float* v = data->Values();
        for (std::size_t k = 0; k < values; ++k)
            total += v[k];
        sumPass = std::min(sumPass, Seconds(start));
        sum += total;
    }
    const auto buildStart = Clock::now();
    const auto waveform = WaveformFromHeld(data, {"CH0", "CH1", "CH2", "CH3"});
    const double build = Seconds(buildStart);

    QImage image(1200, 600, QImage::Format_RGB32);
    struct View {
        const char* name;
        double x0, x1;
    };
    const double n = static_cast<double>(rows);
    // Bounds are in samples. With 10000000 rows "zoom x10" shows 3000000 to 4000000, and the pan
    // after it moves on by half a window, to 3500000 to 4500000. The last two views surround the
    // spike on channel 0.
    const View views[] = {{"all", 0, n},
                          {"zoom x10", n * 0.3, n * 0.4},
                          {"pan", n * 0.35, n * 0.45},
                          {"zoom x1000", n * 0.4, n * 0.401},
                          {"pan", n * 0.4005, n * 0.4015},
                          {"zoom to 2000 samples", n / 3 - 1000, n / 3 + 1000},
                          {"zoom to 100 samples", n / 3 - 50, n / 3 + 50}};
    double worst = 0.0, total = 0.0;
    int redraws = 0;
    std::vector<double> each(std::size(views), 0.0), query(std::size(views), 0.0);
    std::vector<MinMax> columns;
    for (int round = 0; round < 20; ++round)
        for (std::size_t i = 0; i < std::size(views); ++i) {
            const View& v = views[i];
            const auto queryStart = Clock::now();
            // Fetching the pairs is timed by itself first, to estimate its share of the redraw.
            // The bounds are clamped because a short capture can be narrower than a view: with 900
            // rows, n / 3 - 1000 is -700 and becomes 0.
            waveform->Columns(std::max(v.x0, 0.0), std::min(v.x1, n), 1100, &columns);
            query[i] += Seconds(queryStart);
            const auto start = Clock::now();
            PaintWaveform(&image, waveform.get(), std::max(v.x0, 0.0), std::min(v.x1, n));
            const double t = Seconds(start);
            if (round > 0) { // the first round warms the glyph cache
                each[i] += t;
                worst = std::max(worst, t);
                total += t;
                ++redraws;
            }
        }
    // Nineteen counted rounds of seven views make 133 redraws, each with the same weight.
    const double mean = total / redraws;
    // The divisors differ because the first round is left out of the redraw times but included in
    // the query times.
    for (std::size_t i = 0; i < std::size(views); ++i)
        std::printf("  %-22s redraw %.3f ms, of which about %.3f ms the pairs per column\n",
                    views[i].name, each[i] / 19 * 1e3, query[i] / 20 * 1e3);
    std::printf("one pass summing %zu held values: %.2f ms (sum %.1f)\n", values, sumPass * 1e3,
                sum);
    // Both ratios are fractions of the summing pass: a mean redraw of 0.3 ms against a pass of 10
    // ms prints 0.0300, within the target.
    std::printf("redraw 1200x600 after a zoom or a pan: mean %.3f ms, worst %.3f ms; "
                "mean / pass = %.4f, worst / pass = %.4f (target <= 0.05)\n",
                mean * 1e3, worst * 1e3, mean / sumPass, worst / sumPass);
    // For 10000000 rows of 4 channels this is 160000000 bytes, printed as 152.6 MiB.
    const double heldBytes = static_cast<double>(values) * sizeof(float);
    std::printf(
        "pyramid: built in %.1f ms on one thread (%.2f x the pass), %.2f MiB = %.2f %% of the "
        "held samples' %.1f MiB\n",
        build * 1e3, build / sumPass, static_cast<double>(waveform->envelope.Bytes()) / (1 << 20),
        100.0 * static_cast<double>(waveform->envelope.Bytes()) / heldBytes, heldBytes / (1 << 20));
    return 0;
}
