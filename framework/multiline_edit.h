// The multi-line edit control. Private to framework/.
#ifndef VELLOBRIN_FRAMEWORK_MULTILINE_EDIT_H
#define VELLOBRIN_FRAMEWORK_MULTILINE_EDIT_H

#include <QElapsedTimer>
#include <QPlainTextEdit>

#include <string>

// A multi-line edit that gives back exactly the text last written to it
// (lone carriage returns included) until the user edits it.
class AfxMultiLineEdit : public QPlainTextEdit {
public:
    explicit AfxMultiLineEdit(QWidget* parent);
    void SetRawText(const std::string& text);
    std::string RawText() const;
    // Lays out a held text now rather than at the end of its frame.
    void FlushPendingText();

private:
    void ShowRawText();
    std::string m_raw;
    bool m_bEditedByUser = false;
    bool m_bWriting = false;
    QElapsedTimer m_sinceShown;  // since a text was last laid out
    bool m_bShowPending = false; // m_raw waits for the end of the frame
};

#endif
