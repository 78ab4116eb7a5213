// Figures of the program on libsigrok's demo device through the sigrok driver
// library: the click-to-held time of four channels at 0.1 µs against
// sigrok-cli taking the same samples in the same run, and the peak resident
// memory a click adds against the held samples.
//
//   sigrok_bench [samples]    (default: 1000000)
#include "dialog/VellobrinDlg.h"
#include "framework/testing.h"
#include "tests/support/headless_program.h"
#include "tests/support/linked_driver.h"

#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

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

} // namespace

int main(int argc, char** argv) {
    const int32_t samples = argc > 1 ? std::atoi(argv[1]) : 1000000;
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
    return cold.done && warm.done ? 0 : 1;
}
