#include "app/capture_writer.h"

#include "export/csv_rows.h"

#include <algorithm>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// A piece the file refused: the writer's thread leaves the formatter
// through it, which stops the formatting threads on the way.
struct WriteFailed {};

// Counted over every byte written, sixteen at a time: a memchr per line end
// cost a fifth of the capture's own time.
int64_t LineEnds(const char* p, std::size_t n) {
    int64_t count = 0;
    std::size_t i = 0;
#ifdef __SSE2__
    const __m128i newline = _mm_set1_epi8('\n');
    for (; i + 16 <= n; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        count += __builtin_popcount(
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newline))));
    }
#endif
    return count + std::count(p + i, p + n, '\n');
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
    options.threads = m_parallel ? m_threads : 1;
    options.layout = m_layout;
    options.firstSample = first;
    CsvRowFormatter formatter(options);
    try {
        formatter.Format({m_chunk.get(), from, m_step, rows}, &Put, this);
        formatter.Finish(&Put, this);
    } catch (const WriteFailed&) {
        return false;
    }
    if (m_observer) {
        const auto channels = static_cast<std::size_t>(m_chunk->Channels());
        m_observer->Rows(m_chunk->Values() + static_cast<std::size_t>(from) * channels,
                         static_cast<std::size_t>(m_step) * channels, m_chunk->Channels(),
                         m_nextKept / m_step - rows, rows);
    }
    return true;
}
