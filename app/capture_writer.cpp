#include "app/capture_writer.h"

#include <algorithm>
#include <cstring>

namespace {
// Pieces of about a megabyte: few system calls, and the file shows the rows
// soon after the board took them.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
} // namespace

CaptureWriter::CaptureWriter(OutputFile& file, int channels, int64_t step, const CsvLayout& layout)
    : m_file(file), m_channels(std::max(channels, 0)), m_step(std::max<int64_t>(step, 1)),
      m_layout(layout), m_rowRoom(CsvRowRoom(m_channels, layout)),
      m_buffer(kPieceBytes + m_rowRoom) {
}

bool CaptureWriter::Put(const char* p, std::size_t n) {
    if (!m_error.empty())
        return false;
    std::size_t stored = 0;
    std::string reason;
    if (m_file.Write(p, n, &stored, &reason))
        return true;
    // The rows whose line end made it, of those in the failed piece.
    int64_t whole = 0;
    const char* end = p + stored;
    for (const char* at = p;
         (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at))));
         ++at)
        ++whole;
    if (m_headerInBuffer && whole > 0)
        --whole;
    m_rowsWritten += std::min(whole, m_rowsInBuffer);
    m_rowsInBuffer = 0;
    m_error = reason.empty() ? "write failed" : reason;
    return false;
}

bool CaptureWriter::FlushIfWrittenBefore(std::chrono::steady_clock::duration ago) {
    if (m_used == 0 || std::chrono::steady_clock::now() - m_lastWrite < ago)
        return m_error.empty();
    return Flush();
}

bool CaptureWriter::Flush() {
    if (m_used == 0)
        return m_error.empty();
    m_lastWrite = std::chrono::steady_clock::now();
    const bool ok = Put(m_buffer.data(), m_used);
    if (ok)
        m_rowsWritten += m_rowsInBuffer;
    m_used = 0;
    m_rowsInBuffer = 0;
    m_headerInBuffer = false;
    return ok;
}

bool CaptureWriter::Header(const int32_t (&channelTicks)[4]) {
    const std::string header = CsvHeaderText(channelTicks, m_layout);
    std::memcpy(m_buffer.data(), header.data(), std::min(header.size(), m_buffer.size()));
    m_used = header.size();
    m_headerInBuffer = true;
    return m_error.empty();
}

bool CaptureWriter::Samples(const float* values, int64_t n) {
    if (!m_error.empty())
        return false;
    const int64_t end = m_next + n; // below 2^32 + 2^31: no overflow
    const std::size_t width = static_cast<std::size_t>(m_channels);
    char* out = m_buffer.data() + m_used;
    char* const full = m_buffer.data() + kPieceBytes;
    while (m_nextKept < end) {
        const float* row = values + static_cast<std::size_t>(m_nextKept - m_next) * width;
        out = FormatCsvRow(row, m_channels, m_nextKept, m_layout, out);
        ++m_rowsInBuffer;
        m_nextKept += m_step;
        if (out >= full) {
            m_used = static_cast<std::size_t>(out - m_buffer.data());
            if (!Flush())
                return false;
            out = m_buffer.data();
        }
    }
    m_used = static_cast<std::size_t>(out - m_buffer.data());
    m_next = end;
    return true;
}
