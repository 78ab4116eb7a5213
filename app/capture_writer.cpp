#include "app/capture_writer.h"

#include "export/csv_rows.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// A piece the file refused: the writer's thread leaves the formatter
// through it, which stops the formatting threads on the way.
struct WriteFailed {};

int64_t LineEnds(const char* p, std::size_t n) {
    int64_t count = 0;
    const char* end = p + n;
    while (
        (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
        ++count;
        ++p;
    }
    return count;
}

} // namespace

CaptureWriter::CaptureWriter(OutputFile& file, int channels, int64_t step, const CsvLayout& layout,
                             int32_t room)
    : m_file(file), m_step(std::max<int64_t>(step, 1)), m_layout(layout),
      m_threads(CsvRowFormatter::DefaultThreads()), m_room(std::max(room, 1)),
      m_chunk(HeldData::Allocate(std::max(channels, 0), m_room)) {
    if (!m_chunk)
        throw std::bad_alloc();
}

void CaptureWriter::Write(const char* p, std::size_t n) {
    std::size_t stored = 0;
    std::string reason;
    const bool ok = m_file.Write(p, n, &stored, &reason);
    // A row counts once its line end is in the file.
    m_lines += LineEnds(p, stored);
    if (!ok) {
        m_error = reason.empty() ? "write failed" : reason;
        throw WriteFailed{};
    }
}

void CaptureWriter::Put(void* self, iovec* pieces, std::size_t count) {
    auto& writer = *static_cast<CaptureWriter*>(self);
    for (std::size_t i = 0; i < count; ++i)
        writer.Write(static_cast<const char*>(pieces[i].iov_base), pieces[i].iov_len);
}

bool CaptureWriter::Header(const int32_t (&channelTicks)[4]) {
    if (!m_error.empty())
        return false;
    const std::string header = CsvHeaderText(channelTicks, m_layout);
    try {
        Write(header.data(), header.size());
    } catch (const WriteFailed&) {
        return false;
    }
    return true;
}

float* CaptureWriter::ReadBuffer() {
    return m_chunk->Values();
}

bool CaptureWriter::Samples(int32_t n) {
    if (!m_error.empty())
        return false;
    m_chunk->SetSamples(n);
    const int64_t first = m_next;
    m_next += m_chunk->Samples(); // below 2^32 + 2^31: no overflow
    if (m_nextKept >= m_next)
        return true;
    // The chunk's rows: its samples from the next kept one on, numbered in
    // the whole run for the time column.
    const int64_t from = m_nextKept - first;
    const int64_t rows = (m_next - m_nextKept + m_step - 1) / m_step;
    m_nextKept += rows * m_step;
    CsvRowFormatter::Options options;
    options.threads = m_threads;
    options.layout = m_layout;
    options.firstSample = first;
    CsvRowFormatter formatter(options);
    try {
        formatter.Format({m_chunk.get(), from, m_step, rows}, &Put, this);
        formatter.Finish(&Put, this);
    } catch (const WriteFailed&) {
        return false;
    }
    return true;
}
