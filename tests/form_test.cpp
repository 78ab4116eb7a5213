// The dialog's fields, their binding to the form, and the status log.
#include "framework/app.h"
#include "support/dialog_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QWidget>

#include <bit>
#include <cctype>
#include <cmath>
#include <limits>
#include <string>

namespace {

using FormTest = DialogTest;

TEST_F(FormTest, FreshDialogShowsTheDefaults) {
    EXPECT_EQ(Edit(IDC_DEVICE_NAME)->text().toStdString(), "AIO000");
    EXPECT_TRUE(qobject_cast<QCheckBox*>(Control(IDC_CH0))->isChecked());
    for (int id : {IDC_CH1, IDC_CH2, IDC_CH3})
        EXPECT_FALSE(qobject_cast<QCheckBox*>(Control(id))->isChecked());
    EXPECT_EQ(Edit(IDC_SAMPLING_CLOCK)->text().toStdString(), "0.1");
    EXPECT_EQ(Edit(IDC_SAMPLE_COUNT)->text().toStdString(), "1000000");
    EXPECT_EQ(Edit(IDC_THINNING)->text().toStdString(), "0");
    EXPECT_EQ(StatusShown(), "");
    // Compares the bits, not the printed text: 0x3DCCCCCD is the float nearest to 0.1, and the
    // edit box would show "0.1" for neighbouring values too.
    EXPECT_EQ(std::bit_cast<uint32_t>(dlg->m_fSamplingClock), 0x3DCCCCCDu);
    // A fresh dialog holds neither samples nor an open device.
    EXPECT_EQ(dlg->m_pData, nullptr);
    EXPECT_EQ(dlg->m_sId, CVellobrinDlg::kNoDevice);
}

// One text typed into an integer field. value counts only when ok is true; a refused text must
// leave the member as it was.
struct IntCase {
    const char* text;
    bool ok;
    int32_t value;
};

// Lets a failing case be printed as its quoted text; without it googletest would print the bytes
// of the struct.
std::ostream& operator<<(std::ostream& os, const IntCase& c) {
    return os << '"' << c.text << '"';
}

class IntegerFieldTest : public DialogTest, public ::testing::WithParamInterface<IntCase> {};

TEST_P(IntegerFieldTest, ReadsAsScanfDoesOrRefuses) {
    const IntCase c = GetParam();
    for (int id : {IDC_SAMPLE_COUNT, IDC_THINNING}) {
        // The messages of the previous field must go, or the count of one below would be wrong for
        // the second field.
        messages.clear();
        // 77 is the value of no case, so finding it afterwards proves that the member was not
        // touched, and finding anything else that it was written.
        dlg->m_lSampleCount = 77;
        dlg->m_lThinning = 77;
        // Puts valid text into every field first, so that only the one typed into next can fail.
        dlg->UpdateData(FALSE);
        Type(id, c.text);
        const BOOL ok = dlg->UpdateData(TRUE);
        const int32_t got = id == IDC_SAMPLE_COUNT ? dlg->m_lSampleCount : dlg->m_lThinning;
        EXPECT_EQ(ok != FALSE, c.ok) << c.text;
        EXPECT_EQ(got, c.ok ? c.value : 77) << c.text;
        if (c.ok) {
            EXPECT_TRUE(messages.empty());
        } else {
            ASSERT_EQ(messages.size(), 1u) << c.text;
            EXPECT_EQ(messages[0].text, "Please enter an integer.");
            EXPECT_EQ(messages[0].type, MB_ICONEXCLAMATION | MB_OK);
            EXPECT_EQ(messages[0].caption, AfxGetAppName());
        }
    }
}

// A case's name spelled from its text, e.g. "TextSp5Dot5eMinus1" for " 5.5e-1".
std::string TextName(const char* text) {
    // googletest allows only letters, digits and underscores in these names and wants them unique,
    // so signs, dots and blanks are spelled out. Three blanks become "TextSpSpSp".
    std::string name = *text == '\0' ? "Empty" : "Text";
    for (const char* c = text; *c != '\0'; ++c) {
        switch (*c) {
        case ' ':
            name += "Sp";
            break;
        case '+':
            name += "Plus";
            break;
        case '-':
            name += "Minus";
            break;
        case '.':
            name += "Dot";
            break;
        default:
            // isalnum is undefined for negative values, which a plain char may have, hence the
            // cast.
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        }
    }
    return name;
}

// Leading blanks and a sign are accepted, and reading stops at the first character that does not
// fit, so "12abc" is 12. Both ends of the 32-bit range pass; 2147483648, one above the upper end,
// is refused and not wrapped round.
INSTANTIATE_TEST_SUITE_P(
    Texts, IntegerFieldTest,
    ::testing::Values(IntCase{"100", true, 100}, IntCase{"  42", true, 42}, IntCase{"+7", true, 7},
                      IntCase{"-15", true, -15}, IntCase{"12abc", true, 12}, IntCase{"0", true, 0},
                      IntCase{"2147483647", true, INT32_MAX},
                      IntCase{"-2147483648", true, INT32_MIN}, IntCase{"abc", false, 0},
                      IntCase{"", false, 0}, IntCase{"   ", false, 0}, IntCase{"-", false, 0},
                      IntCase{"2147483648", false, 0}, IntCase{"99999999999", false, 0},
                      IntCase{"-99999999999999999999999", false, 0}),
    [](const auto& info) { return TextName(info.param.text); });

// One text typed into the sampling clock. value and shown count only when ok is true.
struct FloatCase {
    const char* text;
    bool ok;
    float value;
    const char* shown; // after the next refresh
};

std::ostream& operator<<(std::ostream& os, const FloatCase& c) {
    return os << '"' << c.text << '"';
}

class FloatFieldTest : public DialogTest, public ::testing::WithParamInterface<FloatCase> {};

TEST_P(FloatFieldTest, ReadsAsScanfDoesAndShowsSixDigits) {
    const FloatCase c = GetParam();
    Type(IDC_SAMPLING_CLOCK, c.text);
    const BOOL ok = dlg->UpdateData(TRUE);
    EXPECT_EQ(ok != FALSE, c.ok) << c.text;
    if (!c.ok) {
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, "Please enter a number.");
        // A refused text leaves the default of 0.1 in place, bit for bit.
        EXPECT_EQ(std::bit_cast<uint32_t>(dlg->m_fSamplingClock), 0x3DCCCCCDu);
        return;
    }
    EXPECT_TRUE(messages.empty());
    // NaN is not equal even to itself, so it cannot go through EXPECT_EQ.
    if (std::isnan(c.value))
        EXPECT_TRUE(std::isnan(dlg->m_fSamplingClock));
    else
        EXPECT_EQ(dlg->m_fSamplingClock, c.value) << c.text;
    // Writing the member back replaces the typed text by the value in six significant digits:
    // 1234567 comes back as 1.23457e+06.
    dlg->UpdateData(FALSE);
    EXPECT_EQ(Edit(IDC_SAMPLING_CLOCK)->text().toStdString(), c.shown);
}

// Unlike the integer fields, a number out of range is accepted: 1e39 is above the largest float
// and becomes infinity, 1e-50 is too small and becomes 0. Only a text without any digits to read
// is refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, FloatFieldTest,
    ::testing::Values(FloatCase{" 5.5e-1", true, 0.55f, "0.55"}, FloatCase{"10", true, 10.0f, "10"},
                      FloatCase{"+2.5", true, 2.5f, "2.5"},
                      FloatCase{"-0.25", true, -0.25f, "-0.25"},
                      FloatCase{"12abc", true, 12.0f, "12"},
                      FloatCase{"1234567", true, 1234567.0f, "1.23457e+06"},
                      FloatCase{"1e39", true, std::numeric_limits<float>::infinity(), "inf"},
                      FloatCase{"-1e400", true, -std::numeric_limits<float>::infinity(), "-inf"},
                      FloatCase{"3.4028235e38", true, std::numeric_limits<float>::max(),
                                "3.40282e+38"},
                      FloatCase{"1e-50", true, 0.0f, "0"}, FloatCase{"abc", false, 0, ""},
                      FloatCase{"", false, 0, ""}, FloatCase{".", false, 0, ""}),
    [](const auto& info) { return TextName(info.param.text); });

TEST_F(FormTest, AFailedReadStopsAtTheFieldWithItsTextSelected) {
    dlg->UpdateData(FALSE);
    // The fields are read in a fixed order. The name and the check box come before the bad count
    // and are stored; the 5 for thinning comes after it and is not reached.
    Type(IDC_DEVICE_NAME, "AIO001");
    qobject_cast<QCheckBox*>(Control(IDC_CH2))->setChecked(true);
    Type(IDC_SAMPLE_COUNT, "abc");
    Type(IDC_THINNING, "5");
    AfxTestWidget(*dlg)->show();
    AfxTestWidget(*dlg)->activateWindow();

    EXPECT_FALSE(dlg->UpdateData(TRUE));
    // Earlier fields hold their new values, later ones their old.
    EXPECT_EQ(dlg->m_strDeviceName, "AIO001");
    EXPECT_EQ(dlg->m_bChannel[2], 1);
    EXPECT_EQ(dlg->m_lSampleCount, 1000000);
    EXPECT_EQ(dlg->m_lThinning, 0);
    // The whole text is selected and the field has the focus, so the user can type the correction
    // straight over it.
    EXPECT_EQ(Edit(IDC_SAMPLE_COUNT)->selectedText().toStdString(), "abc");
    EXPECT_EQ(AfxTestWidget(*dlg)->focusWidget(), Edit(IDC_SAMPLE_COUNT));
}

TEST_F(FormTest, CheckStatesOtherThanZeroOneTwoAreWrittenAsZero) {
    // 1 and 2 are valid states and survive the round trip; 5 and -1 lie on either side of the
    // range and come back as 0.
    const int32_t values[4] = {1, 2, 5, -1};
    for (int n = 0; n < 4; ++n)
        dlg->m_bChannel[n] = values[n];
    dlg->UpdateData(FALSE);
    ASSERT_TRUE(dlg->UpdateData(TRUE));
    EXPECT_EQ(dlg->m_bChannel[0], 1);
    EXPECT_EQ(dlg->m_bChannel[1], 2);
    EXPECT_EQ(dlg->m_bChannel[2], 0);
    EXPECT_EQ(dlg->m_bChannel[3], 0);
}

TEST_F(FormTest, StatusBoxGivesBackWhatWasWrittenLoneCarriageReturnsIncluded) {
    const std::string texts[] = {
        "データ収集中：42%\r",
        "データ収集が完了しました\r\nデータ取得が完了しました\r\n",
        "a\rb\r\n\r\nc",
    };
    for (const std::string& text : texts) {
        dlg->SetStatus(text);
        dlg->UpdateData(FALSE);
        // Emptied so that the comparison rests on what the box gives back and not on the text
        // still held in the member.
        dlg->m_strStatus.clear();
        ASSERT_TRUE(dlg->UpdateData(TRUE));
        EXPECT_EQ(dlg->m_strStatus, text);
    }
    dlg->SetStatus("line one\r\nline two\r\n");
    dlg->UpdateData(FALSE);
    // On screen a "\r\n" pair appears as a single line break; the carriage return belongs to the
    // log's text only.
    EXPECT_EQ(StatusShown(), "line one\nline two\n");
}

TEST_F(FormTest, ProgressTextsWithinOneFrameAreReadBackNewestFirst) {
    // A hundred refreshes follow one another in one go, as in a save loop. Reading back must give
    // the last text, 99%, even if the screen has not caught up.
    for (int percent = 0; percent < 100; ++percent) {
        dlg->FormatStatus("データ保存中：%d%%\r", percent);
        dlg->UpdateData(FALSE);
    }
    dlg->m_strStatus.clear();
    ASSERT_TRUE(dlg->UpdateData(TRUE));
    EXPECT_EQ(dlg->m_strStatus, "データ保存中：99%\r");
    // The lone carriage return at the end is kept in the member but does not appear on screen.
    EXPECT_EQ(StatusShown(), "データ保存中：99%");
}

TEST_F(FormTest, WhatTheUserTypesIntoTheStatusBoxStaysInTheLog) {
    dlg->SetStatus("first\r\n");
    dlg->UpdateData(FALSE);
    ASSERT_EQ(StatusShown(), "first\n"); // on screen, where the user types
    auto* box = qobject_cast<QPlainTextEdit*>(Control(IDC_STATUS));
    // Typing has to start at the end, or the note would land inside the text already logged.
    box->moveCursor(QTextCursor::End);
    box->insertPlainText("note\nmore");
    ASSERT_TRUE(dlg->UpdateData(TRUE));
    // The line break typed by the user comes back as "\r\n", the form used throughout the log.
    EXPECT_EQ(dlg->m_strStatus, "first\r\nnote\r\nmore");
}

TEST_F(FormTest, AnUnchangedShortEditIsNotRewritten) {
    dlg->UpdateData(FALSE);
    QLineEdit* name = Edit(IDC_DEVICE_NAME);
    // Three characters from position 1 of "AIO000" are "IO0". Setting a line edit's text drops its
    // selection, so a selection that survives the refresh shows that the text was left alone.
    name->setSelection(1, 3);
    dlg->UpdateData(FALSE);
    EXPECT_EQ(name->selectedText().toStdString(), "IO0");
    dlg->m_strDeviceName = "AIO002";
    dlg->UpdateData(FALSE);
    EXPECT_EQ(name->text().toStdString(), "AIO002");
    // Here the value did change, so the text was set again and the selection is gone.
    EXPECT_FALSE(name->hasSelectedText());
}

TEST_F(FormTest, StatusLogOperations) {
    dlg->SetStatus("x");
    dlg->AppendStatus("y\r\n");
    EXPECT_EQ(dlg->m_strStatus, "xy\r\n");
    // FormatStatus replaces the log as SetStatus does; only AppendStatus keeps what was there.
    // "%%" prints one percent sign.
    dlg->FormatStatus("データ保存中：%d%%\r", 7);
    EXPECT_EQ(dlg->m_strStatus, "データ保存中：7%\r");
}

TEST(ProgressPercentTest, TruncatesAndNeverDividesByZeroOrOverflows) {
    // 199 of 200 is 99.5 and gives 99, so 100 appears only when everything is done. A total of
    // zero or less gives 0. INT32_MAX times 100 does not fit in 32 bits, yet INT32_MAX of
    // INT32_MAX must give 100, and a result beyond the range is held at its nearest end.
    struct {
        int32_t done, total;
        int percent;
    } cases[] = {
        {50, 200, 25},
        {199, 200, 99},
        {200, 200, 100},
        {0, 1000000, 0},
        {5, 0, 0},
        {5, -3, 0},
        {INT32_MAX, INT32_MAX, 100},
        {INT32_MAX - 1, INT32_MAX, 99},
        {INT32_MAX, 1, INT32_MAX},
        {-50, 200, -25},
        {INT32_MIN, 1, INT32_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProgressPercent(c.done, c.total), c.percent) << c.done << "/" << c.total;
}

} // namespace
