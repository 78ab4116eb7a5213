// A main dialog on a real (offscreen) window, with message boxes and the file
// chooser answered by the test, on a freshly reset simulated board.
#ifndef VELLOBRIN_TESTS_DIALOG_FIXTURE_H
#define VELLOBRIN_TESTS_DIALOG_FIXTURE_H

#include "dialog/VellobrinDlg.h"
#include "driver/caio.h"
#include "framework/testing.h"
#include "simulator/sim_control.h"
#include "support/linked_driver.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The three lines a device error adds to the status log.
inline std::string ErrorLines(int32_t code, const char* label) {
    char text[AIO_ERROR_STRING_SIZE] = {};
    AioGetErrorString(code, text);
    return std::string("関数\"") + label + "\"でエラーが発生しました。\r\n" +
           "エラーコード:" + std::to_string(code) + "\r\n" + "エラー内容：" + text + "\r\n";
}

struct ShownMessage {
    std::string text, caption;
    UINT type;
};

// Public, so that the checks in a table's rows can use it.
class DialogTest : public ::testing::Test {
public:
    void SetUp() override {
        sim::Reset();
        sim::SetRecording(true);
        AfxSetMessageBoxHook(
            [this](const std::string& text, const std::string& caption, UINT type) {
                messages.push_back({text, caption, type});
                return IDOK;
            });
        AfxSetFileDialogHook([this](const CFileDialog& d, std::string& path) {
            chooserCalls.push_back(&d);
            if (chosenPath.empty())
                return INT_PTR{IDCANCEL};
            path = chosenPath;
            return INT_PTR{IDOK};
        });
        dlg = std::make_unique<CVellobrinDlg>(LinkedDriver());
        ASSERT_TRUE(dlg->CreateFromTemplate());
    }
    void TearDown() override {
        dlg.reset();
        AfxSetMessageBoxHook({});
        AfxSetFileDialogHook({});
        sim::Reset();
        hooks.clear();
    }

    QWidget* Control(int id) { return AfxTestControl(*dlg, id); }
    QLineEdit* Edit(int id) { return qobject_cast<QLineEdit*>(Control(id)); }
    QAbstractButton* Button(int id) { return qobject_cast<QAbstractButton*>(Control(id)); }
    std::string StatusShown() {
        AfxTestShowPendingTexts(*dlg);
        return qobject_cast<QPlainTextEdit*>(Control(IDC_STATUS))->toPlainText().toStdString();
    }
    void Type(int id, const char* text) { Edit(id)->setText(QString::fromUtf8(text)); }

    // Queues a click that the next pump delivers, as a user's click would be.
    void QueueClick(int id) {
        QMetaObject::invokeMethod(Button(id), "click", Qt::QueuedConnection);
    }

    // Runs fn before every call of op from now on.
    void OnEveryCall(const std::string& op, std::function<void()> fn) {
        auto hook = std::make_unique<std::function<void()>>();
        std::function<void()>* self = hook.get();
        *hook = [op, fn, self] {
            fn();
            sim::OnCall(op, 1, *self);
        };
        sim::OnCall(op, 1, *hook);
        hooks.push_back(std::move(hook));
    }

    // A board on the virtual clock whose time moves by step at every status
    // read, so a run polls a known number of turns and never waits.
    void ClockStepsPerStatusRead(std::chrono::nanoseconds step) {
        sim::UseVirtualClock();
        OnEveryCall("AioGetAiStatus", [step] { sim::AdvanceClock(step); });
    }

    // A small run: CH0 only, samples every 10 µs, ten samples a turn.
    void SmallRun(int32_t samples = 100) {
        dlg->m_lSampleCount = samples;
        dlg->m_fSamplingClock = 10.0f;
        dlg->UpdateData(FALSE);
        ClockStepsPerStatusRead(std::chrono::microseconds(100));
    }

    static std::vector<sim::Call> CallsOf(const std::string& op) {
        std::vector<sim::Call> out;
        for (const auto& c : sim::Calls())
            if (c.op == op)
                out.push_back(c);
        return out;
    }
    // The last call to the device, leaving out error-text look-ups.
    static sim::Call LastDeviceCall() {
        const std::vector<sim::Call> calls = sim::Calls();
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->op != "AioGetErrorString")
                return *it;
        return {};
    }
    static int Count(const std::string& op) { return static_cast<int>(CallsOf(op).size()); }

    std::unique_ptr<CVellobrinDlg> dlg;
    std::vector<ShownMessage> messages;
    std::vector<const CFileDialog*> chooserCalls;
    std::string chosenPath;
    std::vector<std::unique_ptr<std::function<void()>>> hooks;
};

#endif
