// Figures of the program on libsigrok's demo device through the sigrok driver
// library: the click-to-held time of four channels at 0.1 µs against
// sigrok-cli taking the same samples in the same run, and the peak resident
// memory a click adds against the held samples. Then one frame of the fake
// oscilloscope's four channels through `vellobrin capture` against
// `sigrok-cli --frames 1 -O analog` of the same frame (the median of a few
// runs of each, taken in turn).
//
//   sigrok_bench [samples [frames]]    (default: 1000000 7)
#include "dialog/VellobrinDlg.h"
#include "framework/testing.h"
#include "tests/support/fake_scope.h"
#include "tests/support/headless_program.h"
#include "tests/support/linked_driver.h"

#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A field of /proc/self/status in KiB, e.g. "VmHWM:".
long StatusKiB(const char* field) {
    long kib = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, field, std::strlen(field)) == 0)
                kib = std::atol(line + std::strlen(field));
        std::fclose(f);
    }
    return kib;
}

// Lowers the process's peak resident size to its current one.
void ResetPeak() {
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Click {
    double seconds;
    long growthKiB;
    bool done;
};

Click Acquire(CVellobrinDlg& dlg) {
    dlg.m_pData = nullptr;
    ResetPeak();
    const long before = StatusKiB("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    dlg.OnBnClickedStart();
    const double seconds = Seconds(start);
    return {seconds, StatusKiB("VmHWM:") - before,
            dlg.m_strStatus == "データ収集が完了しました\r\nデータ取得が完了しました\r\n"};
}

// The command's wall time, or a negative one when it wrote no output. Only
// the output tells: sigrok-cli may fail a GLib assertion at its exit after a
// good acquisition, and its status then says failure.
double TimeCommand(const std::string& command, const std::string& output) {
    std::remove(output.c_str());
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const double seconds = Seconds(start);
    if (status == -1)
        return -1.0;
    FILE* f = std::fopen(output.c_str(), "rb");
    const bool wrote = f && std::fgetc(f) != EOF;
    if (f)
        std::fclose(f);
    return wrote ? seconds : -1.0;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1.0 : v[v.size() / 2];
}

// One Live frame, 4 x 1200 points at 10 µs, as a capture to a file against
// sigrok-cli writing its analog text of the same frame to a file; and what
// the library says of a count beyond Live's frame, which Memory would hold.
bool ScopeFrames(int repeats) {
    FakeScope scope;
    if (!scope.Ready()) {
        std::printf("fake scope: did not start; no ratio\n");
        return false;
    }
    const std::string folder = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : P_tmpdir;
    const std::string csv = folder + "/sigrok_bench_scope.csv";
    const std::string text = folder + "/sigrok_bench_scope.txt";
    const std::string ours = std::string(VELLOBRIN_EXE) +
                             " capture --quiet --driver sigrok --device " + scope.Device() +
                             " --channels 0,1,2,3 --interval 10 --count 1200 --output " + csv;
    const std::string theirs = "sigrok-cli -d " + scope.Device() +
                               " -C CH1,CH2,CH3,CH4 --frames 1 -O analog -o " + text +
                               " >/dev/null 2>&1";
    std::vector<double> capture, cli;
    bool ok = true;
    for (int i = 0; i < repeats && ok; ++i) {
        capture.push_back(TimeCommand(ours, csv));
        cli.push_back(TimeCommand(theirs, text));
        ok = capture.back() > 0 && cli.back() > 0;
    }
    for (const char* ext : {".csv", ".csv.json", ".txt"})
        std::remove((folder + "/sigrok_bench_scope" + ext).c_str());
    std::printf("fake DS1054Z, one Live frame of 4 x 1200 points at 10 us, median of %d:\n",
                repeats);
    if (!ok) {
        std::printf("  %s failed; no ratio\n", capture.back() > 0 ? "sigrok-cli" : "the capture");
        return false;
    }
    std::printf("  vellobrin capture %.4f s, sigrok-cli %.4f s, ratio %.3f (target <= 1.2)\n",
                Median(capture), Median(cli), Median(capture) / Median(cli));
    std::string name = scope.Device();
    int16_t id = -1;
    if (AioInit(name.data(), &id) == 0) {
        AioSetAiChannel(id, 0, 1);
        const int32_t code = AioSetAiStopTimes(id, 1201);
        char text[AIO_ERROR_STRING_SIZE] = {};
        AioGetErrorString(code, text);
        std::printf("  Memory frame: not taken, no ratio; a count beyond Live's frame is refused "
                    "(%d: %s)\n",
                    static_cast<int>(code), text);
        AioExit(id);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const int32_t samples = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int repeats = argc > 2 ? std::max(std::atoi(argv[2]), 1) : 7;
    HeadlessProgram program(argc, argv);
    AfxSetMessageBoxHook([](const std::string& text, const std::string&, UINT) {
        std::fprintf(stderr, "message box: %s\n", text.c_str());
        return IDOK;
    });

    auto dlg = std::make_unique<CVellobrinDlg>(LinkedDriver());
    if (!dlg->CreateFromTemplate())
        return 1;
    AfxTestWidget(*dlg)->show();
    dlg->m_strDeviceName = "demo:analog_channels=4:logic_channels=0";
    for (int& ticked : dlg->m_bChannel)
        ticked = 1;
    dlg->m_lSampleCount = samples;
    dlg->m_fSamplingClock = 0.1f;
    dlg->UpdateData(FALSE);

    // The first click opens the device; the second finds it open.
    const Click cold = Acquire(*dlg);
    const Click warm = Acquire(*dlg);

    const std::string command = "sigrok-cli -d demo:analog_channels=4:logic_channels=0 "
                                "-C A0,A1,A2,A3 --config samplerate=10000000 --samples " +
                                std::to_string(samples) + " -O null >/dev/null 2>&1";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const double cli = Seconds(start);

    const long heldKiB = static_cast<long>(samples) * 4 * static_cast<long>(sizeof(float)) / 1024;
    std::printf("demo, %d samples x 4 channels at 0.1 us: %s\n", samples,
                cold.done && warm.done ? "completed" : "NOT completed");
    if (status != 0) {
        std::printf("  sigrok-cli failed (status %d); no time ratio\n", status);
    } else {
        std::printf("  sigrok-cli: %.4f s\n", cli);
        std::printf("  click to samples held, opening the device: %.4f s, ratio %.3f "
                    "(target <= 1.1)\n",
                    cold.seconds, cold.seconds / cli);
        std::printf("  click to samples held, device open: %.4f s, ratio %.3f (target <= 1.1)\n",
                    warm.seconds, warm.seconds / cli);
    }
    std::printf("  memory a click adds at its peak: %ld KiB opening, %ld KiB open; held samples "
                "%ld KiB; beyond them %ld KiB (target <= 16384)\n",
                cold.growthKiB, warm.growthKiB, heldKiB,
                std::max(cold.growthKiB, warm.growthKiB) - heldKiB);
    dlg.reset();
    const bool scoped = ScopeFrames(repeats);
    return cold.done && warm.done && scoped ? 0 : 1;
}
