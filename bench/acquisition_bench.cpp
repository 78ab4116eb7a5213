// Figures of the acquisition run on the simulated board, on the real clock:
// polling turns per second, a whole run from the click to the held samples
// as a ratio to the board's own sampling time, and peak resident memory
// against the idle program plus the held buffer.
//
//   acquisition_bench [samples] [interval_us]    (defaults: 1000000 0.1)
#include "dialog/VellobrinDlg.h"
#include "framework/testing.h"
#include "simulator/sim_control.h"
#include "tests/support/headless_program.h"
#include "tests/support/linked_driver.h"
#include "tests/support/resident_memory.h"

#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

int g_turns = 0;
long g_peakKiB = 0;
std::function<void()> g_countTurn;

// The process's own peak also holds the warm-up run, so the peak of this run
// is sampled while it polls, and once more when it has its samples.
void SamplePeak() {
    g_peakKiB = std::max(g_peakKiB, ResidentKiB());
}

} // namespace

int main(int argc, char** argv) {
    const int32_t samples = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const float interval = argc > 2 ? static_cast<float>(std::atof(argv[2])) : 0.1f;
    HeadlessProgram program(argc, argv);
    AfxSetMessageBoxHook([](const std::string& text, const std::string&, UINT) {
        std::fprintf(stderr, "message box: %s\n", text.c_str());
        return IDOK;
    });
    sim::Reset();

    auto dlg = std::make_unique<CVellobrinDlg>(LinkedDriver());
    if (!dlg->CreateFromTemplate())
        return 1;
    AfxTestWidget(*dlg)->show();
    dlg->m_lSampleCount = samples;
    dlg->m_fSamplingClock = interval;
    dlg->UpdateData(FALSE);

    // One warm-up run, so that the figures leave out first-use costs.
    dlg->OnBnClickedStart();
    dlg->m_pData = nullptr;
    const long idleKiB = ResidentKiB();

    g_countTurn = [] {
        if (++g_turns % 64 == 0)
            SamplePeak();
        sim::OnCall("AioGetAiStatus", 1, g_countTurn);
    };
    sim::OnCall("AioGetAiStatus", 1, g_countTurn);
    const auto start = std::chrono::steady_clock::now();
    dlg->OnBnClickedStart();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    SamplePeak();
    const long peakKiB = g_peakKiB;

    const double boardSeconds = static_cast<double>(samples) * interval * 1e-6;
    const bool done =
        dlg->m_strStatus == "データ収集が完了しました\r\nデータ取得が完了しました\r\n";
    const long bufferKiB = static_cast<long>(
        dlg->m_pData ? static_cast<std::size_t>(dlg->m_pData->Room()) *
                           static_cast<std::size_t>(dlg->m_pData->Channels()) * sizeof(float) / 1024
                     : 0);
    std::printf("run of %d samples at %g us: %s\n", samples, static_cast<double>(interval),
                done ? "completed" : "NOT completed");
    std::printf("  click to samples held: %.4f s, board's sampling time %.4f s, ratio %.3f "
                "(target <= 1.3)\n",
                seconds, boardSeconds, boardSeconds > 0 ? seconds / boardSeconds : 0.0);
    std::printf("  polling turns: %d, %.0f turns/s (target >= 10000)\n", g_turns,
                g_turns / seconds);
    std::printf("  memory: idle %ld KiB, peak %ld KiB, held buffer %ld KiB, peak beyond idle + "
                "buffer %ld KiB (target <= 8192)\n",
                idleKiB, peakKiB, bufferKiB, peakKiB - idleKiB - bufferKiB);
    sim::Reset();
    g_countTurn = nullptr;
    dlg.reset();
    return done ? 0 : 1;
}
