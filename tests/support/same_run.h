// A run of the real program beside the dialog's of the same samples: the
// program started as a script on a server starts it, and the cases that
// name a run.
#ifndef VELLOBRIN_TESTS_SUPPORT_SAME_RUN_H
#define VELLOBRIN_TESTS_SUPPORT_SAME_RUN_H

#include "support/dialog_fixture.h"

#include <QCheckBox>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

// The program at exe with args, without a display; its exit status, or -1
// when it did not exit.
inline int RunProgram(const char* exe, const std::vector<std::string>& args) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string var = *e;
        if (var.rfind("DISPLAY=", 0) != 0 && var.rfind("QT_QPA_PLATFORM=", 0) != 0 &&
            var.rfind("WAYLAND_DISPLAY=", 0) != 0)
            env.push_back(var);
    }
    std::vector<char*> argv{const_cast<char*>(exe)};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, exe, nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

struct SameRunCase {
    const char* name;
    const char* channels; // as --channels takes them
    const char* interval;
    int32_t count;
    int32_t thinning;
};

inline void PrintTo(const SameRunCase& c, std::ostream* os) {
    *os << c.name;
}

// The dialog's run of the case, saved to path, and the capture's arguments
// for the same run.
class SameRunTest : public DialogTest, public ::testing::WithParamInterface<SameRunCase> {
protected:
    void SaveInTheDialog(const std::string& path) {
        const SameRunCase& c = GetParam();
        chosenPath = path;
        Type(IDC_DEVICE_NAME, "AIO000");
        const std::string asked = c.channels;
        for (int n = 0; n < 4; ++n)
            qobject_cast<QCheckBox*>(Control(IDC_CH0 + n))
                ->setChecked(asked.find(static_cast<char>('0' + n)) != std::string::npos);
        Type(IDC_SAMPLING_CLOCK, c.interval);
        Type(IDC_SAMPLE_COUNT, std::to_string(c.count).c_str());
        Type(IDC_THINNING, std::to_string(c.thinning).c_str());
        dlg->OnCmdMsg(WM_COMMAND, IDC_START);
        ASSERT_EQ(dlg->m_strStatus, "データ収集が完了しました\r\nデータ取得が完了しました\r\n");
        dlg->OnCmdMsg(WM_COMMAND, IDC_SAVE);
        ASSERT_EQ(dlg->m_strStatus, "データ保が完了しました");
    }

    std::vector<std::string> CaptureArgs(const std::string& output) const {
        const SameRunCase& c = GetParam();
        return {"capture",
                "--driver",
                "simulator",
                "--device",
                "AIO000",
                "--channels",
                c.channels,
                "--interval",
                c.interval,
                "--count",
                std::to_string(c.count),
                "--thinning",
                std::to_string(c.thinning),
                "--output",
                output};
    }
};

#endif
