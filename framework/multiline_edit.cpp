#include "framework/multiline_edit.h"

#include "framework/text.h"

#include <QTextCursor>
#include <QTimer>

AfxMultiLineEdit::AfxMultiLineEdit(QWidget* parent) : QPlainTextEdit(parent) {
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_bWriting) {
            m_bEditedByUser = true;
            m_bShowPending = false; // the user edited what is on screen
        }
    });
}

// A long handler may show its progress here hundreds of times a second, and
// laying a text out costs tens of microseconds. Texts that come within one
// screen frame of the last one shown are held and only the newest is laid
// out when the frame is over; what the program reads back is always the
// newest text.
void AfxMultiLineEdit::SetRawText(const std::string& text) {
    m_raw = text;
    m_bEditedByUser = false;
    constexpr int kFrameMs = 16;
    if (m_bShowPending)
        return;
    if (m_sinceShown.isValid() && m_sinceShown.elapsed() < kFrameMs) {
        m_bShowPending = true;
        QTimer::singleShot(kFrameMs, this, [this] {
            if (m_bShowPending)
                ShowRawText();
        });
        return;
    }
    ShowRawText();
}

void AfxMultiLineEdit::ShowRawText() {
    m_bShowPending = false;
    m_sinceShown.start();
    // Line ends are CR LF; a lone CR (a progress text) shows as nothing.
    std::string shown;
    shown.reserve(m_raw.size());
    for (std::size_t i = 0; i < m_raw.size(); ++i) {
        if (m_raw[i] != '\r')
            shown += m_raw[i];
        else if (i + 1 < m_raw.size() && m_raw[i + 1] == '\n')
            continue; // the LF that follows makes the break
    }
    // Through a cursor, with no undo record: half the cost of setPlainText.
    m_bWriting = true;
    const bool undo = isUndoRedoEnabled();
    setUndoRedoEnabled(false);
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    all.insertText(AfxToQString(shown));
    setUndoRedoEnabled(undo);
    m_bWriting = false;
}

void AfxMultiLineEdit::FlushPendingText() {
    if (m_bShowPending)
        ShowRawText();
}

std::string AfxMultiLineEdit::RawText() const {
    if (!m_bEditedByUser)
        return m_raw;
    std::string shown = AfxFromQString(toPlainText());
    std::string raw;
    raw.reserve(shown.size() + 16);
    for (char c : shown) {
        if (c == '\n')
            raw += '\r';
        raw += c;
    }
    return raw;
}
