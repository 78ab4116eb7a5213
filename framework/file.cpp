#include "framework/file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <filesystem>
#include <new>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <system_error>
#include <unistd.h>
#include <utility>

#include <fcntl.h>

namespace {

using Cause = CFileException::Cause;

// The path as the user sees it in messages: absolute, otherwise as given.
std::string FullPath(const std::string& path) {
    if (path.empty() || path.front() == '/')
        return path;
    std::error_code failed;
    std::filesystem::path full = std::filesystem::absolute(path, failed);
    return failed ? path : full.string();
}

Cause CauseOfOpen(int osError) {
    switch (osError) {
    case ENOENT:
        return CFileException::fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EINVAL:
        return CFileException::badPath;
    case EMFILE:
    case ENFILE:
        return CFileException::tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return CFileException::accessDenied;
    case EWOULDBLOCK:
    case ETXTBSY:
    case EBUSY:
        return CFileException::sharingViolation;
    case EIO:
        return CFileException::hardIO;
    case ENOSPC:
    case EDQUOT:
        return CFileException::diskFull;
    default:
        return CFileException::generic; // ENXIO: a pipe that no one reads
    }
}

Cause CauseOfWrite(int osError) {
    switch (osError) {
    case ENOSPC:
    case EDQUOT:
        return CFileException::diskFull;
    case EIO:
        return CFileException::hardIO;
    case EACCES:
    case EPERM:
        return CFileException::accessDenied;
    default:
        return CFileException::generic;
    }
}

// Stores all bytes of the count pieces, changing them on the way; returns 0
// or the errno of the failure. A write that stores nothing counts as a full
// disk. Pipes and devices are open without blocking: one that takes no byte
// for kStallLimitMs fails with ETIMEDOUT.
int Store(int fd, iovec* pieces, std::size_t count) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastTaken = Clock::now();
    for (;;) {
        while (count > 0 && pieces->iov_len == 0) {
            ++pieces;
            --count;
        }
        if (count == 0)
            return 0;
        const ssize_t stored =
            ::writev(fd, pieces, static_cast<int>(std::min<std::size_t>(count, IOV_MAX)));
        if (stored < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return errno;
            const auto waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastTaken);
            if (waited.count() >= CFile::kStallLimitMs)
                return ETIMEDOUT;
            pollfd ready{fd, POLLOUT, 0};
            (void)::poll(&ready, 1, static_cast<int>(CFile::kStallLimitMs - waited.count()));
            continue;
        }
        if (stored == 0)
            return ENOSPC;
        for (auto left = static_cast<std::size_t>(stored); left > 0;) {
            const std::size_t part = std::min(left, pieces->iov_len);
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + part;
            pieces->iov_len -= part;
            left -= part;
            if (pieces->iov_len == 0) {
                ++pieces;
                --count;
            }
        }
        lastTaken = Clock::now();
    }
}

int Store(int fd, const char* p, std::size_t n) {
    iovec piece{const_cast<char*>(p), n};
    return Store(fd, &piece, 1);
}

// Characters of a UTF-8 text; a byte that starts no valid sequence counts as one.
std::size_t CharacterCount(const std::string& text) {
    const auto continuation = [&](std::size_t i) {
        return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    };
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                                   : lead >= 0xE0 && lead <= 0xEF ? 3
                                   : lead >= 0xC2 && lead <= 0xDF ? 2
                                                                  : 1;
        std::size_t k = 1;
        while (k < length && continuation(i + k))
            ++k;
        i += k == length ? length : 1;
    }
    return count;
}

bool CannotLock(int osError) {
    return osError == ENOLCK || osError == EOPNOTSUPP || osError == EINVAL;
}

// Takes the locks that other programs take: flock, and a POSIX record lock
// over the whole file (one of the open file description, so that it holds
// against a second open in this process too). Returns 0 or the errno of a
// refusal; a file system that cannot lock at all still takes the file.
int LockWhole(int fd, bool exclusive, bool writable) {
    int locked;
    do {
        locked = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0 && !CannotLock(errno))
        return errno;
    // A record lock must match the descriptor's access, so a writer that
    // shares the file only asks whether anyone holds one; every other open
    // takes its own.
    const bool onlyAsk = writable && !exclusive;
    struct flock whole {};
    whole.l_type = static_cast<short>(writable ? F_WRLCK : F_RDLCK);
    whole.l_whence = SEEK_SET;
    do {
        locked = ::fcntl(fd, onlyAsk ? F_OFD_GETLK : F_OFD_SETLK, &whole);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0 && !CannotLock(errno))
        return errno == EACCES ? EWOULDBLOCK : errno;
    if (locked == 0 && onlyAsk && whole.l_type != F_UNLCK)
        return EWOULDBLOCK;
    return 0;
}

void CloseQuietly(int fd) {
    // Linux releases the descriptor even when close reports a failure.
    (void)::close(fd);
}

} // namespace

CFileException::CFileException(Cause cause, std::string fileName, int osError)
    : m_cause(cause), m_strFileName(std::move(fileName)), m_nOsError(osError) {
}

std::string CFileException::GetErrorMessage() const {
    const char* text = "An unexpected error occurred while accessing %1.";
    switch (m_cause) {
    case diskFull:
        text = "Disk full while accessing %1.";
        break;
    case accessDenied:
        text = "Access to %1 was denied.";
        break;
    case hardIO:
        text = "A hardware I/O error was reported while accessing %1.";
        break;
    case sharingViolation:
        text = "Sharing violation while accessing %1.";
        break;
    case badPath:
        text = "%1 contains an invalid path.";
        break;
    case fileNotFound:
        text = "%1 was not found.";
        break;
    case tooManyOpenFiles:
        text = "Too many open files while accessing %1.";
        break;
    case none:
    case generic:
        break;
    }
    std::string message = text;
    const std::string name = m_strFileName.empty() ? "an unnamed file" : m_strFileName;
    message.replace(message.find("%1"), 2, name);
    return message;
}

CFile::CFile() = default;

CFile::~CFile() {
    if (m_fd >= 0)
        (void)Flush();
    Release();
}

bool CFile::Open(const std::string& path, unsigned flags, CFileException* error) {
    const std::string full = FullPath(path);
    const auto refuse = [&](Cause cause, int osError) {
        if (error) {
            error->m_cause = cause;
            error->m_strFileName = full;
            error->m_nOsError = osError;
        }
        return false;
    };
    if (IsOpen())
        return refuse(CFileException::generic, 0);
    if (path.empty() || path.find('\0') != std::string::npos || CharacterCount(full) >= kMaxPath)
        return refuse(CFileException::badPath, 0);

    const bool writing = (flags & modeWrite) != 0;
    // Without blocking: a pipe that no one reads would hold the open forever.
    int openFlags = (writing ? O_WRONLY : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
    if (flags & modeCreate)
        openFlags |= O_CREAT; // no O_TRUNC: empty the file only once it is locked
    int fd;
    do {
        fd = ::open(path.c_str(), openFlags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return refuse(CauseOfOpen(errno), errno);

    const auto drop = [&](Cause cause, int osError) {
        CloseQuietly(fd);
        return refuse(cause, osError);
    };
    struct stat status;
    if (::fstat(fd, &status) != 0)
        return drop(CFileException::generic, errno);
    // Devices and pipes are neither locked nor emptied.
    if (S_ISREG(status.st_mode)) {
        if (const int locked = LockWhole(fd, (flags & shareExclusive) != 0, writing))
            return drop(locked == EWOULDBLOCK ? CFileException::sharingViolation
                                              : CFileException::generic,
                        locked);
        // A file that is empty already is not truncated: on ext4 a truncate
        // to nothing makes the close start writing back the whole file.
        struct stat now;
        if (writing && (flags & modeCreate) && (::fstat(fd, &now) != 0 || now.st_size != 0) &&
            ::ftruncate(fd, 0) != 0)
            return drop(CauseOfWrite(errno), errno);
    }
    if (writing) {
        m_block.reset(new (std::nothrow) char[kBlockSize]);
        if (!m_block)
            return drop(CFileException::generic, ENOMEM);
        m_next = m_block.get();
        m_end = m_next + kBlockSize;
    }
    m_fd = fd;
    m_strFileName = full;
    return true;
}

void CFile::WriteFull(const void* data, std::size_t n) {
    if (m_fd < 0 || !m_block)
        Fail(EBADF);
    const char* p = static_cast<const char*>(data);
    const auto fits = static_cast<std::size_t>(m_end - m_next);
    if (n <= fits) {
        if (n > 0)
            std::memcpy(m_next, p, n);
        m_next += n;
        return;
    }
    // A large piece that finds nothing collected goes out as it is.
    if (m_next == m_block.get() && n >= kBlockSize) {
        if (const int failed = Store(m_fd, p, n))
            Fail(failed);
        return;
    }
    // Fill the block up and store it.
    std::memcpy(m_next, p, fits);
    m_next = m_end;
    p += fits;
    n -= fits;
    if (const int failed = Flush())
        Fail(failed);
    if (n >= kBlockSize) {
        if (const int failed = Store(m_fd, p, n))
            Fail(failed);
        return;
    }
    std::memcpy(m_next, p, n);
    m_next += n;
}

void CFile::WriteGathered(iovec* pieces, std::size_t count) {
    if (m_fd < 0 || !m_block)
        Fail(EBADF);
    if (const int failed = Flush())
        Fail(failed);
    if (const int failed = Store(m_fd, pieces, count))
        Fail(failed);
}

int CFile::Flush() {
    char* const block = m_block.get();
    const int failed = Store(m_fd, block, static_cast<std::size_t>(m_next - block));
    m_next = block;
    return failed;
}

void CFile::Close() {
    if (m_fd < 0) {
        Release();
        return;
    }
    const int stored = Flush();
    int closed = 0;
    if (::close(m_fd) != 0 && errno != EINTR)
        closed = errno;
    m_fd = -1;
    Release();
    if (stored != 0)
        throw CFileException(CauseOfWrite(stored), m_strFileName, stored);
    if (closed != 0)
        throw CFileException(CauseOfWrite(closed), m_strFileName, closed);
}

void CFile::Release() {
    if (m_fd >= 0)
        CloseQuietly(m_fd);
    m_fd = -1;
    m_block.reset();
    m_next = nullptr;
    m_end = nullptr;
}

void CFile::Fail(int osError) {
    Release();
    throw CFileException(CauseOfWrite(osError), m_strFileName, osError);
}
