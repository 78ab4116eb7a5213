// Saving a batch as CSV: the program's save against the C library's
// formatting, against the plain writer that hands every piece to the file
// object, and against the floor of one write() of the finished bytes, all in
// the same run.
//
//   save_bench [samples [channels [folder]]]
//
// Without arguments the cases are 1000000 x 4, 1000000 x 1 and 10000000 x 4;
// with them the one given and, for more than one channel, the same count on
// one channel. Files go to the temp folder unless one is given, and are
// deleted afterwards. Times are the best of seven runs (three for snprintf
// beyond a million samples), each to a new file, and do not include fsync.
// A second table shows what each clever part of the save pays: the writer
// on the dialog's rows with all of them, against the same with one left out
// (a ratio above 1 is what the part saves). With SAVE_BENCH_ONLY=i in the
// environment only (i) runs, forty times per case, for a profiler to watch.
#include "acquisition/held_data.h"
#include "dialog/VellobrinDlg.h"
#include "dialog/dialog_rows.h"
#include "export/csv_writer.h"
#include "framework/file.h"
#include "framework/testing.h"
#include "tests/support/headless_program.h"
#include "tests/support/linked_driver.h"
#include "tests/support/piece_writer.h"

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
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Each run writes a new file: the old one is removed first, untimed, so
// freeing its pages is not counted; so is prepare.
template <class F, class P> double Best(int runs, const std::string& path, F&& run, P&& prepare) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        std::filesystem::remove(path);
        prepare();
        const auto start = Clock::now();
        run();
        best = std::min(best, Seconds(start));
    }
    return best;
}

template <class F> double Best(int runs, const std::string& path, F&& run) {
    return Best(runs, path, std::forward<F>(run), [] {});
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

// (iii) The plain writer, every piece handed to the file object as it is
// made, with the dialog's progress points: the save as it was before rows
// were formatted in blocks.
void SaveAsBefore(CVellobrinDlg& dlg, const std::string& path, const int32_t (&ticks)[4],
                  const HeldDataPtr& data) {
    dlg.m_pData = data;
    dlg.m_lThinning = 0;
    CFile file;
    if (!file.Open(path, CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive)) {
        std::fprintf(stderr, "cannot create %s\n", path.c_str());
        std::exit(1);
    }
    DialogRows rows{dlg};
    WriteCsvPieceByPiece(file, ticks, rows);
    file.Close();
}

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

// (i) without read-form, through the writer with options: for the table of
// what each part pays.
void SaveWithOptions(CVellobrinDlg& dlg, const std::string& path, const int32_t (&ticks)[4],
                     const HeldDataPtr& data, const CsvRowFormatter::Options& options) {
    dlg.m_pData = data;
    dlg.m_lThinning = 0;
    CFile file;
    if (!file.Open(path, CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive)) {
        std::fprintf(stderr, "cannot create %s\n", path.c_str());
        std::exit(1);
    }
    DialogRows rows{dlg};
    WriteCsv(file, ticks, rows, options);
    file.Close();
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

// The parts: the writer with all of them (the first), then with one off.
struct Part {
    const char* name;
    bool CsvRowFormatter::Options::*off; // the part's switch, or null
    int threads;                         // -1: as a save has them
    bool stopThreads;                    // the threads are started for each save

    CsvRowFormatter::Options Options() const {
        CsvRowFormatter::Options options;
        if (off != nullptr)
            options.*off = false;
        options.threads = threads;
        return options;
    }
};
const Part kParts[] = {
    {"all parts", nullptr, -1, false},
    {"no formatting ahead", &CsvRowFormatter::Options::formatAhead, -1, false},
    {"writes not at whole pages", &CsvRowFormatter::Options::alignPages, -1, false},
    {"one write per piece", &CsvRowFormatter::Options::gather, -1, false},
    {"threads started per save", nullptr, -1, true},
    {"no threads (pool)", nullptr, 0, false},
};
constexpr std::size_t kPartCount = std::size(kParts);

struct Figures {
    int32_t samples, channels;
    double megabytes, i, ii, iii, iv;
    double parts[kPartCount];
    bool same;
};

// same is false when the bytes of (i), (ii), (iii) or of a part's save
// differ. With onlyI, only (i) runs, forty times.
Figures Run(CVellobrinDlg& dlg, int32_t samples, int32_t channels,
            const std::filesystem::path& folder, bool onlyI) {
    const HeldDataPtr data = SimulatedData(channels, samples);
    if (!data) {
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

    Figures f{samples, channels, 0, 0, 0, 0, 0, {}, false};
    if (onlyI) {
        f.i = Best(40, pathI, [&] { SaveAsTheDialogDoes(dlg, pathI, ticks, data); });
        std::printf("%d x %d: (i) %.4f s\n", samples, channels, f.i);
        std::filesystem::remove(pathI);
        f.same = true;
        return f;
    }
    f.i = Best(7, pathI, [&] { SaveAsTheDialogDoes(dlg, pathI, ticks, data); });
    const int runsII = samples > 1'000'000 ? 3 : 7;
    f.ii = Best(runsII, pathII, [&] { SaveWithSnprintf(pathII, ticks, *data); });
    f.iii = Best(7, pathIII, [&] { SaveAsBefore(dlg, pathIII, ticks, data); });
    const std::string bytes = Contents(pathI);
    f.iv = Best(7, pathIV, [&] { SaveAtOnce(pathIV, bytes); });
    f.same = bytes == Contents(pathII) && bytes == Contents(pathIII);
    for (std::size_t k = 0; k < kPartCount; ++k) {
        const Part& part = kParts[k];
        f.parts[k] = Best(
            7, pathIV, [&] { SaveWithOptions(dlg, pathIV, ticks, data, part.Options()); },
            [&] {
                if (part.stopThreads)
                    CsvRowFormatter::StopThreads();
            });
        f.same = f.same && bytes == Contents(pathIV);
    }
    for (const std::string* path : {&pathI, &pathII, &pathIII, &pathIV})
        std::filesystem::remove(*path);
    f.megabytes = static_cast<double>(bytes.size()) / 1e6;
    return f;
}

void Print(const std::vector<Figures>& table) {
    std::printf("threads: formatting threads besides the writing one; times in seconds, thinning "
                "0\n"
                "(i) the dialog's save   (ii) snprintf into 64 KiB blocks   (iii) the plain "
                "writer, piece by piece, through the dialog\n"
                "(iv) one write() of the final bytes\n\n");
    std::printf("%10s %3s %7s %8s %9s %9s %8s %9s %9s %9s %8s %5s\n", "samples", "ch", "threads",
                "MB", "(i)", "(ii)", "(iii)", "(iv)", "(i)/(ii)", "(i)/(iii)", "(i)/(iv)", "same");
    for (const Figures& f : table) {
        std::printf("%10d %3d %7d %8.1f %9.4f %9.4f %8.4f %9.4f %9.4f %9.3f %8.2f %5s\n", f.samples,
                    f.channels, CsvRowFormatter::DefaultThreads(), f.megabytes, f.i, f.ii, f.iii,
                    f.iv, f.ii > 0 ? f.i / f.ii : 0.0, f.iii > 0 ? f.i / f.iii : 0.0,
                    f.iv > 0 ? f.i / f.iv : 0.0, f.same ? "yes" : "NO");
    }
    std::printf("\ngoals: (i)/(iv) <= 1.5 at 10000000 x 4, <= 2 at 1000000 x 4 and 1000000 x 1; "
                "(i)/(ii) <= 0.08\n");
    std::printf("\nwhat each part pays: the writer on the dialog's rows without read-form, in "
                "seconds, and with one part left out as a ratio to all parts (above 1: the part "
                "saves that much)\n\n");
    std::printf("%26s", "samples x ch");
    for (const Figures& f : table)
        std::printf(" %16s",
                    (std::to_string(f.samples) + " x " + std::to_string(f.channels)).c_str());
    std::printf("\n");
    for (std::size_t k = 0; k < kPartCount; ++k) {
        std::printf("%26s", kParts[k].name);
        for (const Figures& f : table) {
            if (k == 0)
                std::printf(" %14.4f s", f.parts[0]);
            else
                std::printf(" %16.2f", f.parts[0] > 0 ? f.parts[k] / f.parts[0] : 0.0);
        }
        std::printf("\n");
    }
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
    CVellobrinDlg dlg(LinkedDriver());
    if (!dlg.CreateFromTemplate())
        return 1;
    AfxTestWidget(dlg)->show();

    std::vector<std::pair<int32_t, int32_t>> cases;
    if (argc > 1) {
        cases.emplace_back(static_cast<int32_t>(samples), static_cast<int32_t>(channels));
        if (channels != 1)
            cases.emplace_back(static_cast<int32_t>(samples), 1);
    } else {
        cases = {{1'000'000, 4}, {1'000'000, 1}, {10'000'000, 4}};
    }
    const char* only = std::getenv("SAVE_BENCH_ONLY");
    const bool onlyI = only != nullptr && std::string(only) == "i";
    std::vector<Figures> table;
    bool same = true;
    for (const auto& [n, c] : cases) {
        table.push_back(Run(dlg, n, c, folder, onlyI));
        same = same && table.back().same;
    }
    if (onlyI)
        return 0;
    Print(table);
    return same ? 0 : 1;
}
