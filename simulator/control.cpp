// The test controls of sim_control.h and the state behind them.
#include "simulator/control.h"

#include "simulator/board.h"
#include "simulator/clock.h"
#include "simulator/export.h"
#include "simulator/signal.h"
#include "simulator/sim_control.h"

#include <utility>
#include <vector>

namespace simboard {

namespace {

// An armed failure; remaining counts down on each matching call and the entry is erased when it
// reaches 0.
struct Fault {
    std::string op;
    int remaining;
    int32_t code;
};

struct Hook {
    std::string op;
    int remaining;
    std::function<void()> fn;
};

struct State {
    std::vector<Fault> faults;
    std::vector<Hook> hooks;
    std::vector<sim::Call> calls;
    uint64_t generation = 0; // moves on whenever the record is cleared
    int16_t forcedChannels = -1;
    bool recording = false; // a record grows with every call: tests only
    bool unterminatedText = false;
};

// Built on first use, so it does not depend on the initialization order of other files. Callers
// hold Lock().
State& S() {
    static State state;
    return state;
}

// The new generation makes EndCall skip calls that began before the clearing, whose slot numbers
// may since belong to other calls.
void ClearRecord() {
    S().calls.clear();
    ++S().generation;
}

} // namespace

std::recursive_mutex& Lock() {
    static std::recursive_mutex lock;
    return lock;
}

int16_t ForcedChannels() {
    return S().forcedChannels;
}

bool Recording() {
    return S().recording;
}

bool UnterminatedErrorText() {
    return S().unterminatedText;
}

// Works in three passes: record the call, count down faults, then count down and run hooks. Hooks
// run even when a fault is due, and a fault that a hook arms for this operation first counts the
// next call.
CallStart BeginCall(const char* op, std::string args) {
    State& s = S();
    CallStart start;
    if (s.recording) {
        s.calls.push_back(sim::Call{op, std::move(args), 0});
        start.recorded = true;
        start.slot = s.calls.size() - 1;
        start.generation = s.generation;
    }
    for (auto it = s.faults.begin(); it != s.faults.end();) {
        // The name is tested first, so calls of other operations leave the countdown alone. Armed
        // with n = 2, an entry goes to 1 on the first match and fires on the second.
        if (it->op == op && --it->remaining == 0) {
            // When several faults fall due on one call, the one armed first supplies the code; all
            // of them are used up.
            if (!start.failed) {
                start.failed = true;
                start.code = it->code;
            }
            it = s.faults.erase(it);
        } else {
            ++it;
        }
    }
    // Taken out before they run, so a hook that calls the same operation or
    // adds hooks does not disturb this pass.
    std::vector<std::function<void()>> due;
    for (auto it = s.hooks.begin(); it != s.hooks.end();) {
        if (it->op == op && --it->remaining == 0) {
            due.push_back(std::move(it->fn));
            it = s.hooks.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& fn : due) {
        fn();
    }
    return start;
}

int32_t EndCall(const CallStart& start, int32_t result) {
    State& s = S();
    // A hook may have cleared the record during the call, and a nested call may then have taken
    // the same slot; the generation tells them apart.
    if (start.recorded && start.generation == s.generation && start.slot < s.calls.size()) {
        s.calls[start.slot].result = result;
    }
    return result;
}

} // namespace simboard

namespace sim {

using simboard::Lock;
using simboard::S;

SIM_EXPORT void Reset() {
    std::lock_guard guard(Lock());
    // With every device closed first, switching the clock leaves no run to rebase.
    simboard::CloseAll();
    simboard::UseRealClock();
    S().faults.clear();
    S().hooks.clear();
    S().forcedChannels = -1;
    S().recording = false;
    S().unterminatedText = false;
    simboard::ClearRecord();
}

SIM_EXPORT void FailNth(const std::string& op, int n, int32_t code) {
    std::lock_guard guard(Lock());
    // A count below 1 would be decremented past the 0 that BeginCall tests for.
    if (n >= 1) {
        S().faults.push_back({op, n, code});
    }
}

SIM_EXPORT void ForceChannels(int16_t count) {
    std::lock_guard guard(Lock());
    // Folds every negative count into -1; 0 is kept as a real forced count.
    S().forcedChannels = count < 0 ? int16_t{-1} : count;
}

SIM_EXPORT void UseVirtualClock() {
    std::lock_guard guard(Lock());
    // Read before the switch, since the old clock's time is needed to carry running boards over to
    // the new one.
    const int64_t before = simboard::NowNs();
    simboard::UseVirtualClock();
    simboard::RebaseAll(before, simboard::NowNs());
}

SIM_EXPORT void AdvanceClock(std::chrono::nanoseconds by) {
    std::lock_guard guard(Lock());
    simboard::AdvanceVirtualClock(by.count());
}

SIM_EXPORT void OnCall(const std::string& op, int n, std::function<void()> fn) {
    std::lock_guard guard(Lock());
    if (n >= 1 && fn) {
        S().hooks.push_back({op, n, std::move(fn)});
    }
}

SIM_EXPORT std::vector<Call> Calls() {
    std::lock_guard guard(Lock());
    // Returns a copy, so the caller can go through it after the lock is released.
    return S().calls;
}

SIM_EXPORT void ClearCalls() {
    std::lock_guard guard(Lock());
    simboard::ClearRecord();
}

SIM_EXPORT void SetRecording(bool on) {
    std::lock_guard guard(Lock());
    S().recording = on;
}

SIM_EXPORT void FillErrorTextUnterminated(bool on) {
    std::lock_guard guard(Lock());
    S().unterminatedText = on;
}

// Takes no lock because the value depends on the arguments alone.
SIM_EXPORT float SignalValue(int channel, int64_t sample) {
    return simboard::SignalAt(channel, sample);
}

} // namespace sim
