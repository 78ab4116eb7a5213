/*
 * Builds large writes from a stage buffer and a list of borrowed pieces, and passes them to the
 * caller's put. Staged text goes out ahead of lent text, so the stage may take more only while
 * nothing is lent. Write ends the loan by copying what it did not hand on into the stage.
 */
#include "export/page_writer.h"

#include <algorithm>
#include <cstring>
#include <new>

PageWriter::PageWriter(std::size_t stageBytes, Options options)
    : m_options(options), m_stageBytes(std::max(stageBytes, 2 * kPage)),
      m_stage(new char[m_stageBytes]) {
}

bool PageWriter::Reserve(std::size_t pieces) {
    try {
        m_lent.reserve(pieces);
        // One more than the lent pieces, for the stage's own text in front.
        m_gather.reserve(pieces + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void PageWriter::HandStaged(Put put, void* sink) {
    const std::size_t whole = m_options.alignPages ? m_staged / kPage * kPage : m_staged;
    if (whole == 0)
        return;
    iovec piece{m_stage.get(), whole};
    put(sink, &piece, 1);
    m_staged -= whole;
    std::memmove(m_stage.get(), m_stage.get() + whole, m_staged);
}

void PageWriter::Copy(const char* text, std::size_t n, Put put, void* sink) {
    while (n > 0) {
        const std::size_t piece = std::min(n, m_stageBytes - m_staged);
        std::memcpy(m_stage.get() + m_staged, text, piece);
        m_staged += piece;
        text += piece;
        n -= piece;
        // Half the stage is at least one kPage, so handing on frees a page or more and the next
        // round has room to copy into.
        if (HalfFull())
            HandStaged(put, sink);
    }
}

void PageWriter::Lend(const char* text, std::size_t n) {
    m_lent.push_back({const_cast<char*>(text), n});
    m_lentBytes += n;
}

void PageWriter::Write(Put put, void* sink, bool all) {
    const std::size_t total = Held();
    // With 10,000 bytes staged and 100,000 lent, an aligned write takes 65,536: the whole stage
    // and 55,536 lent bytes. The last 44,464 end up in the stage.
    const std::size_t whole = all || !m_options.alignPages ? total : total / kPage * kPage;
    const std::size_t fromStage = std::min(m_staged, whole);
    if (whole > 0) {
        m_gather.clear();
        if (fromStage > 0)
            m_gather.push_back({m_stage.get(), fromStage});
        std::size_t left = whole - fromStage;
        for (std::size_t n = 0; left > 0; ++n) {
            const std::size_t size = std::min(m_lent[n].iov_len, left);
            m_gather.push_back({m_lent[n].iov_base, size});
            left -= size;
        }
        if (m_options.gather) {
            put(sink, m_gather.data(), m_gather.size());
        } else {
            for (iovec& piece : m_gather)
                put(sink, &piece, 1);
        }
    }
    // The rest, less than a page: the stage's own, then the lent pieces'.
    m_staged -= fromStage;
    std::memmove(m_stage.get(), m_stage.get() + fromStage, m_staged);
    // Worked out from m_lent, not m_gather, because put may have changed the array it was given.
    // The remainder is less than kPage, so it fits the stage.
    std::size_t skip = whole - fromStage;
    for (const iovec& piece : m_lent) {
        const std::size_t from = std::min(skip, piece.iov_len);
        skip -= from;
        std::memcpy(m_stage.get() + m_staged, static_cast<const char*>(piece.iov_base) + from,
                    piece.iov_len - from);
        m_staged += piece.iov_len - from;
    }
    m_lent.clear();
    m_lentBytes = 0;
}

void PageWriter::Forget() {
    m_staged = 0;
    m_lent.clear();
    m_lentBytes = 0;
}
