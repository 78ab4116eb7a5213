/*
 * Sends output to a descriptor through plain system calls, turning errno into text on failure.
 * Open settles two facts that later calls rely on: whether the descriptor is this object's to
 * close, and whether the path was new, which decides if Discard may remove it.
 */
#include "export/output_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

OutputFile::~OutputFile() {
    if (m_owned && m_fd >= 0)
        ::close(m_fd);
}

bool OutputFile::Open(const std::string& path, std::string* reason) {
    if (path == "-") {
        m_fd = STDOUT_FILENO;
        m_owned = false;
        m_name = "standard output";
        return true;
    }
    m_name = path;
    // O_EXCL lets this open succeed only when the path did not exist, so success proves the file
    // is ours. An existing path takes the second open, which empties it and leaves m_created
    // false.
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    m_created = m_fd >= 0;
    if (m_fd < 0 && errno == EEXIST)
        m_fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (m_fd < 0) {
        *reason = std::strerror(errno);
        return false;
    }
    m_owned = true;
    return true;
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

bool OutputFile::Close(std::string* reason) {
    if (!m_owned || m_fd < 0)
        return true;
    const int fd = m_fd;
    // Cleared before the close, so neither the destructor nor a second Close touches a number the
    // system may have reused.
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        *reason = std::strerror(errno);
        return false;
    }
    return true;
}

void OutputFile::Discard() {
    std::string ignored;
    Close(&ignored);
    if (m_created)
        ::unlink(m_name.c_str());
    m_created = false;
}
