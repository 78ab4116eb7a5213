// Text handed on to a sink in large writes that end at multiples of kPage
// from the start of the text, but for the last: the file system takes few
// large writes that fill its blocks far faster than many small or ragged
// ones. The text is written from where it lies, gathered into one write: the
// writer's own stage, which text is made or copied into, and pieces lent by
// someone else (a pool's slots) until the next write. After each write what
// was left of a page is in the stage, so nothing lent is held any more.
//
// It knows nothing of threads: everything runs on the caller's.
#ifndef VELLOBRIN_EXPORT_PAGE_WRITER_H
#define VELLOBRIN_EXPORT_PAGE_WRITER_H

#include <cstddef>
#include <memory>
#include <vector>

#include <sys/uio.h>

class PageWriter {
public:
    // Writes the pieces as one, in order; may change the array, and may throw,
    // which leaves the writer to be Forget()-ten.
    using Put = void (*)(void* sink, iovec* pieces, std::size_t count);
    static constexpr std::size_t kPage = 64 * 1024;

    struct Options {
        // Each write but the last ends at a multiple of kPage; otherwise all
        // that is held goes on every write.
        bool alignPages = true;
        // The pieces of a write in one put; otherwise one put each.
        bool gather = true;
    };

    // A stage of stageBytes (at least 2 * kPage).
    explicit PageWriter(std::size_t stageBytes, Options options);
    // Room for pieces lent at once without allocating later; false when it
    // cannot be had.
    bool Reserve(std::size_t pieces);

    // The stage's free room, for text made in place, and Made(end) once it
    // is there. Lent pieces must be written first (Write), as the stage's
    // text comes before them.
    char* Room() { return m_stage.get() + m_staged; }
    const char* RoomEnd() const { return m_stage.get() + m_stageBytes; }
    void Made(const char* end) { m_staged = static_cast<std::size_t>(end - m_stage.get()); }
    bool HalfFull() const { return m_staged >= m_stageBytes / 2; }
    // Hands on the stage's whole pages (all of it, unaligned); the rest stays.
    void HandStaged(Put put, void* sink);
    // A copy of n bytes at text, handed on whenever the stage is half full.
    void Copy(const char* text, std::size_t n, Put put, void* sink);

    // n bytes at text, after everything held, left where they are until the
    // next Write.
    void Lend(const char* text, std::size_t n);
    bool Lending() const { return !m_lent.empty(); }

    // Text held, staged and lent.
    std::size_t Held() const { return m_staged + m_lentBytes; }
    // Hands on what is held up to its last whole page (all: to its end), in
    // one gathered write; the rest goes to the stage, and nothing lent is
    // held afterwards.
    void Write(Put put, void* sink, bool all);
    // Lets go of everything held, after a put that threw.
    void Forget();

private:
    const Options m_options;
    const std::size_t m_stageBytes;
    std::unique_ptr<char[]> m_stage;
    std::size_t m_staged = 0;
    std::vector<iovec> m_lent;
    std::size_t m_lentBytes = 0;
    std::vector<iovec> m_gather;
};

#endif
