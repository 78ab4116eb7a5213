// Saving a batch as CSV: the program's writer against the C library's
// formatting, against writing every piece straight to the file, and against
// the floor of one write() of the finished bytes.
//
//   save_bench [samples [channels [folder]]]   (defaults: 1000000 4, temp folder)
//
// Files go to the local disk and are deleted afterwards. Times are the best
// of seven runs, each to a new file, and do not include fsync.
#include "acquisition/held_data.h"
#include "dialog/VellobrinDlg.h"
#include "export/csv_writer.h"
#include "framework/file.h"
#include "framework/testing.h"
#include "tests/support/headless_program.h"

#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Each run writes a new file: the old one is removed first, untimed, so
// freeing its pages is not counted.
template <class F> double Best(int runs, const std::string& path, F&& run) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        std::filesystem::remove(path);
        const auto start = Clock::now();
        run();
        best = std::min(best, Seconds(start));
    }
    return best;
}

// Sines of +-10 V, a quarter period apart per channel, read through a 16-bit
// converter as the simulated board delivers them.
HeldDataPtr SimulatedData(int32_t channels, int32_t samples) {
    auto data = HeldData::Allocate(channels, samples);
    if (!data)
        return nullptr;
    data->SetSamples(samples);
    for (int32_t s = 0; s < samples; ++s) {
        for (int32_t i = 0; i < channels; ++i) {
            const double volts = 10.0 * std::sin(2.0 * std::numbers::pi * (s / 1000.0 + i / 4.0));
            const double code = std::round((volts + 10.0) / 20.0 * 65535.0);
            data->Values()[static_cast<std::size_t>(s) * static_cast<std::size_t>(channels) +
                           static_cast<std::size_t>(i)] =
                static_cast<float>(code * 20.0 / 65535.0 - 10.0);
        }
    }
    return data;
}

// (i) The program's save as the dialog runs it: read-form, the file object,
// the writer, and at every progress point the pump, the status text and a
// refresh of the form.
void SaveAsTheDialogDoes(CVellobrinDlg& dlg, const std::string& path, const int32_t (&ticks)[4],
                         const HeldDataPtr& data) {
    dlg.m_pData = data;
    for (int n = 0; n < 4; ++n)
        dlg.m_bChannel[n] = ticks[n];
    dlg.m_lThinning = 0;
    dlg.UpdateData(FALSE);
    dlg.SaveCsv(path);
    if (dlg.m_strStatus != "データ保が完了しました") {
        std::fprintf(stderr, "the save did not complete: %s\n", dlg.m_strStatus.c_str());
        std::exit(1);
    }
}

struct QuietSource {
    HeldDataPtr data;
    HeldDataPtr Data() { return data; }
    int32_t Thinning() { return 0; }
    void Progress(int) {}
};

int CreateOrExit(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    return fd;
}

void WriteAllOrExit(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t stored = ::write(fd, p, n);
        if (stored <= 0) {
            std::perror("write");
            std::exit(1);
        }
        p += stored;
        n -= static_cast<std::size_t>(stored);
    }
}

// (ii) The same bytes from snprintf("%5.3f"), collected in 64 KiB blocks.
void SaveWithSnprintf(const std::string& path, const int32_t (&ticks)[4], const HeldData& data) {
    const int fd = CreateOrExit(path);
    static char block[64 * 1024];
    std::size_t used = 0;
    const auto room = [&](std::size_t n) {
        if (sizeof block - used < n) {
            WriteAllOrExit(fd, block, used);
            used = 0;
        }
    };
    for (int n = 0; n < 4; ++n) {
        if (ticks[n] == 1) {
            room(5);
            used += static_cast<std::size_t>(std::snprintf(block + used, 5, "CH%d,", n));
        }
    }
    room(2);
    block[used++] = '\r';
    block[used++] = '\n';
    for (int32_t s = 0; s < data.Samples(); ++s) {
        const float* row = data.Sample(s);
        for (int i = 0; i < data.Channels(); ++i) {
            room(64);
            if (i != 0)
                block[used++] = ',';
            used += static_cast<std::size_t>(std::snprintf(block + used, sizeof block - used,
                                                           "%5.3f", static_cast<double>(row[i])));
        }
        room(2);
        block[used++] = '\r';
        block[used++] = '\n';
    }
    WriteAllOrExit(fd, block, used);
    ::close(fd);
}

// (iii) Every piece handed to write() as it comes.
struct UncollectedSink {
    int fd;
    void Write(const char* p, std::size_t n) { WriteAllOrExit(fd, p, n); }
};

void SaveUncollected(const std::string& path, const int32_t (&ticks)[4], const HeldDataPtr& data) {
    UncollectedSink sink{CreateOrExit(path)};
    QuietSource source{data};
    WriteCsv(sink, ticks, source);
    ::close(sink.fd);
}

// (iv) The finished bytes in one write().
void SaveAtOnce(const std::string& path, const std::string& bytes) {
    const int fd = CreateOrExit(path);
    WriteAllOrExit(fd, bytes.data(), bytes.size());
    ::close(fd);
}

std::string Contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Returns false when (i) and (ii) differ.
bool Run(CVellobrinDlg& dlg, int32_t samples, int32_t channels,
         const std::filesystem::path& folder) {
    const HeldDataPtr data = SimulatedData(channels, samples);
    const int32_t uncollectedSamples = std::min<int32_t>(samples, 100'000);
    const HeldDataPtr fewer = SimulatedData(channels, uncollectedSamples);
    if (!data || !fewer) {
        std::fprintf(stderr, "cannot hold %d x %d samples\n", samples, channels);
        std::exit(1);
    }
    int32_t ticks[4] = {};
    for (int i = 0; i < channels; ++i)
        ticks[i] = 1;

    const std::string stem =
        (folder / ("vellobrin_save_bench_" + std::to_string(::getpid()) + "_")).string();
    const std::string pathI = stem + "i.csv", pathII = stem + "ii.csv";
    const std::string pathIII = stem + "iii.csv", pathIV = stem + "iv.csv";

    const double i = Best(7, pathI, [&] { SaveAsTheDialogDoes(dlg, pathI, ticks, data); });
    const double ii = Best(7, pathII, [&] { SaveWithSnprintf(pathII, ticks, *data); });
    const auto startIII = Clock::now();
    SaveUncollected(pathIII, ticks, fewer);
    const double iiiPart = Seconds(startIII);
    const double iii = uncollectedSamples > 0 ? iiiPart * samples / uncollectedSamples : 0.0;
    const std::string bytes = Contents(pathI);
    const double iv = Best(7, pathIV, [&] { SaveAtOnce(pathIV, bytes); });
    const bool same = bytes == Contents(pathII);
    for (const std::string* path : {&pathI, &pathII, &pathIII, &pathIV})
        std::filesystem::remove(*path);

    std::printf("%d samples x %d channels, thinning 0: %.1f MB\n", samples, channels,
                static_cast<double>(bytes.size()) / 1e6);
    std::printf("  (i)   the dialog's save                   %9.4f s\n", i);
    std::printf("  (ii)  snprintf into 64 KiB blocks         %9.4f s\n", ii);
    if (uncollectedSamples == samples)
        std::printf("  (iii) write() per piece                   %9.4f s\n", iii);
    else
        std::printf("  (iii) write() per piece, extrapolated     %9.4f s"
                    "  (%.4f s measured on %d samples, scaled per sample)\n",
                    iii, iiiPart, uncollectedSamples);
    std::printf("  (iv)  one write() of the final bytes      %9.4f s\n", iv);
    std::printf("  (i)/(ii) = %.4f   (goal at 1000000 samples: <= 0.08)\n", ii > 0 ? i / ii : 0.0);
    std::printf("  (i)/(iv) = %.2f     (goal at 1000000 x 4: <= 6)\n", iv > 0 ? i / iv : 0.0);
    std::printf("  (i) and (ii) bytes identical: %s\n", same ? "yes" : "NO");
    return same;
}

} // namespace

int main(int argc, char** argv) {
    const long samples = argc > 1 ? std::atol(argv[1]) : 1'000'000;
    const long channels = argc > 2 ? std::atol(argv[2]) : 4;
    const std::filesystem::path folder =
        argc > 3 ? std::filesystem::path(argv[3]) : std::filesystem::temp_directory_path();
    if (samples < 0 || samples > INT32_MAX || channels < 1 || channels > 4) {
        std::fprintf(stderr, "usage: save_bench [samples [channels 1..4 [folder]]]\n");
        return 2;
    }
    HeadlessProgram program(argc, argv);
    CVellobrinDlg dlg;
    if (!dlg.CreateFromTemplate())
        return 1;
    AfxTestWidget(dlg)->show();

    bool same = Run(dlg, static_cast<int32_t>(samples), static_cast<int32_t>(channels), folder);
    if (channels != 1)
        same = Run(dlg, static_cast<int32_t>(samples), 1, folder) && same;
    return same ? 0 : 1;
}
