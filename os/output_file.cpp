#include "os/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string Folder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A new file of our own beside target, under a name no one else picks.
int CreateUnique(const std::string& target, std::string* name) {
    std::random_device random;
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix(6, ' ');
        for (char& c : suffix)
            c = kLetters[random() % (sizeof kLetters - 1)];
        *name = Folder(target) + "." + BaseName(target) + ".part." + suffix;
        const int fd =
            ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// The whole file's write lock. A record lock (fcntl), not flock: HDF5's
// readers (h5py following a capture) take flock locks of their own, which a
// record lock leaves alone, and its holder's process is told by F_GETLK. It
// lasts while this process keeps any descriptor of the file open.
bool LockWhole(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_SETLK, &lock) == 0;
}

// The process that holds the whole file's write lock, or 0 for none.
long LockHolder(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_GETLK, &lock) != 0 || lock.l_type == F_UNLCK)
        return 0;
    return lock.l_pid > 0 ? lock.l_pid : -1;
}

// Removing a large old file frees its blocks and drops its cached pages:
// tens of milliseconds for a few hundred MiB, which writing a new file never
// costs. Under a name of its own, so a next writer of the same file finds
// nothing in its way, it is removed by a process of its own while this one
// goes on.
void RemoveOld(const std::string& old, const std::string& target) {
    struct stat st;
    std::string aside;
    if (::lstat(old.c_str(), &st) != 0 || st.st_size < (64 << 20)) {
        ::unlink(old.c_str());
        return;
    }
    const int fd = CreateUnique(target, &aside);
    if (fd < 0 || ::rename(old.c_str(), aside.c_str()) != 0) {
        if (fd >= 0) {
            ::close(fd);
            ::unlink(aside.c_str());
        }
        ::unlink(old.c_str());
        return;
    }
    ::close(fd);
    const pid_t child = ::fork();
    if (child == 0) {
        // Only what is safe after a fork of a process with threads. The
        // grandchild holds none of the parent's files, so no pipe waits on it.
        ::close_range(0, ~0U, 0);
        const pid_t remover = ::fork();
        if (remover <= 0)
            ::unlink(aside.c_str());
        ::_exit(0);
    }
    if (child < 0)
        ::unlink(aside.c_str());
    else
        ::waitpid(child, nullptr, 0);
}

} // namespace

OutputFile::~OutputFile() {
    Discard();
}

bool OutputFile::Open(const std::string& path, std::string* reason, Stale stale) {
    m_name = path;
    m_busy = m_interrupted = false;
    if (path == "-") {
        m_fd = STDOUT_FILENO;
        m_kind = Kind::kStandardOutput;
        m_name = "standard output";
        return true;
    }
    m_target = path;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // The file the link names is the one replaced; the link stays.
        char* real = ::realpath(path.c_str(), nullptr);
        if (!real) {
            *reason = errno == ENOENT ? "a symbolic link to a file that does not exist"
                                      : std::strerror(errno);
            return false;
        }
        m_target = real;
        std::free(real);
    }
    if (::stat(m_target.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            *reason = std::strerror(errno);
            return false;
        }
        return OpenTemporary(reason, stale);
    }
    if (S_ISDIR(st.st_mode)) {
        *reason = std::strerror(EISDIR);
        return false;
    }
    if (S_ISREG(st.st_mode))
        return OpenTemporary(reason, stale);
    // A FIFO waits here for its reader; a signal ends the wait.
    m_fd = ::open(m_target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (m_fd < 0) {
        m_interrupted = errno == EINTR;
        *reason = m_interrupted ? "interrupted while waiting for a reader" : std::strerror(errno);
        return false;
    }
    m_kind = Kind::kInPlace;
    return true;
}

bool OutputFile::OpenTemporary(std::string* reason, Stale stale) {
    m_temporary = m_target + ".part";
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Made and locked under a name of our own, then linked to NAME.part:
        // that name appears already locked, and a link never replaces
        // what is there (a planted symbolic link above all).
        std::string own;
        int fd = CreateUnique(m_target, &own);
        if (fd < 0) {
            *reason = std::strerror(errno);
            return false;
        }
        LockWhole(fd);
        int error = ::link(own.c_str(), m_temporary.c_str()) == 0 ? 0 : errno;
        ::unlink(own.c_str());
        if (error == EPERM || error == EOPNOTSUPP || error == EMLINK) {
            // A file system without hard links: made under its own name.
            ::close(fd);
            fd = ::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0666);
            error = fd >= 0 ? 0 : errno;
            if (fd >= 0)
                LockWhole(fd);
        }
        if (error == 0) {
            m_fd = fd;
            m_kind = Kind::kReplaced;
            return true;
        }
        if (fd >= 0)
            ::close(fd);
        if (error != EEXIST) {
            *reason = std::strerror(error);
            return false;
        }
        // NAME.part is there: another writer's, or left by a run that did
        // not end.
        const int other =
            ::open(m_temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (other < 0 && errno == ELOOP && stale == Stale::kTakeOver && attempt == 0) {
            ::unlink(m_temporary.c_str());
            continue;
        }
        if (other < 0) {
            *reason = errno == ELOOP ? m_temporary + " is a symbolic link, which is not followed: "
                                                     "remove it"
                                     : m_temporary + ": " + std::strerror(errno);
            return false;
        }
        struct stat st;
        if (::fstat(other, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(other);
            *reason = m_temporary + " is not a regular file: remove it";
            return false;
        }
        if (const long pid = LockHolder(other); pid != 0) {
            ::close(other);
            m_busy = true;
            *reason = "another process " + (pid > 0 ? "(" + std::to_string(pid) + ") " : "") +
                      "is writing it, through " + m_temporary;
            return false;
        }
        ::close(other);
        if (stale == Stale::kRefuse || attempt > 0) {
            *reason = m_temporary + " is left by a run that did not end, with what it wrote: "
                                    "move it away or remove it";
            return false;
        }
        // Removes the name only, never what a link there names.
        ::unlink(m_temporary.c_str());
    }
    *reason = m_temporary + " keeps coming back";
    return false;
}

bool OutputFile::Write(const char* p, std::size_t n, std::size_t* stored, std::string* reason) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(m_fd, p + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            // A write that stores nothing without an error is a full disk.
            *reason = std::strerror(w < 0 ? errno : ENOSPC);
            *stored = done;
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    *stored = done;
    return true;
}

bool OutputFile::Commit(std::string* reason) {
    const Kind kind = m_kind;
    m_kind = Kind::kNone;
    if (kind == Kind::kNone || kind == Kind::kStandardOutput)
        return true;
    // The lock stays until NAME is the new file, so no second writer starts
    // in between: it goes with the descriptor, closed after. The close then
    // reports what the file system found (a network file system may report a
    // failed write only there).
    std::string failure;
    if (kind == Kind::kReplaced) {
        // Exchanged in one step, then the old file is removed: the old one
        // is never missing, and unlike a rename over it, no file system
        // flushes the new file first.
        if (::renameat2(AT_FDCWD, m_temporary.c_str(), AT_FDCWD, m_target.c_str(),
                        RENAME_EXCHANGE) == 0) {
            RemoveOld(m_temporary, m_target);
        } else if (std::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
            failure = "cannot put " + m_temporary + " in its place: " + std::strerror(errno);
        }
    }
    if (::close(m_fd) != 0 && errno != EINTR && failure.empty())
        failure = std::strerror(errno);
    m_fd = -1;
    if (!failure.empty()) {
        *reason = failure;
        return false;
    }
    return true;
}

void OutputFile::Discard() {
    const Kind kind = m_kind;
    m_kind = Kind::kNone;
    if (kind == Kind::kReplaced)
        ::unlink(m_temporary.c_str());
    if (kind == Kind::kReplaced || kind == Kind::kInPlace)
        ::close(m_fd);
    m_fd = -1;
}

PathKind KindOfPath(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? PathKind::kMissing : PathKind::kUnknown;
    if (S_ISLNK(st.st_mode))
        return PathKind::kSymlink;
    if (S_ISDIR(st.st_mode))
        return PathKind::kFolder;
    return S_ISREG(st.st_mode) ? PathKind::kRegular : PathKind::kOther;
}

namespace {

// The path with its folder resolved, for a file that may not exist yet.
std::string Resolved(const std::string& path) {
    const std::string folder = Folder(path).empty() ? "." : Folder(path);
    char* real = ::realpath(folder.c_str(), nullptr);
    if (!real)
        return path;
    std::string resolved = std::string(real) + "/" + BaseName(path);
    std::free(real);
    return resolved;
}

} // namespace

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    const bool hasA = ::stat(a.c_str(), &sa) == 0, hasB = ::stat(b.c_str(), &sb) == 0;
    if (hasA && hasB)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return !hasA && !hasB && Resolved(a) == Resolved(b);
}
