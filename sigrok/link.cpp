/*
 * Finds the TCP sockets that were opened inside this process, limits how long they may block,
 * counts their incoming bytes and keeps SIGPIPE from ending the process. SocketInodes has to run
 * before the connection is made; its set, with the port from ConnPort, then lets
 * SocketsOpenedSince pick out the new sockets. That list feeds BoundWaits and BytesReceived. The
 * list does not own its descriptors, so each use checks the inode again first.
 */
#include "sigrok/link.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <ctime>

namespace srcaio {

namespace {

sigset_t PipeOnly() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

// A signal stays pending only while it is blocked, so this is meaningful once the calling thread
// has SIGPIPE blocked.
bool PipePending() {
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

// Calls fn(fd, inode) for each socket the process has open.
template <typename Fn> void EachSocket(Fn fn) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) {
        return;
    }
    // Reading the directory takes a descriptor of its own, which appears in the listing and is
    // skipped.
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        struct stat st {};
        // The entries . and .. are not numbers, and a descriptor closed since it was listed fails
        // fstat.
        if (*end != '\0' || end == entry->d_name || fd == own ||
            fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) {
            continue;
        }
        fn(static_cast<int>(fd), st.st_ino);
    }
    closedir(dir);
}

// Whether fd is a TCP connection, to port unless that is 0.
bool IsTcp(int fd, int port) {
    int type = 0;
    socklen_t length = sizeof type;
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    // A listening or unconnected socket has no peer, so getpeername rules it out.
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
        return false;
    }
    int peerPort = 0;
    if (peer.ss_family == AF_INET) {
        peerPort = ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port);
    } else if (peer.ss_family == AF_INET6) {
        peerPort = ntohs(reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port);
    } else {
        return false;
    }
    return port == 0 || peerPort == port;
}

// Whether fd is still the socket found.
bool Same(const Socket& s) {
    struct stat st {};
    return fstat(s.fd, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == s.inode;
}

} // namespace

QuietPipe::QuietPipe() {
    const sigset_t pipe = PipeOnly();
    pthread_sigmask(SIG_BLOCK, &pipe, &old_);
    // Taken after blocking. A SIGPIPE already pending here is not this object's to drop; it may
    // belong to an enclosing QuietPipe.
    pendingBefore_ = PipePending();
}

QuietPipe::~QuietPipe() {
    // Has to happen before the old mask returns, since unblocking a pending SIGPIPE would deliver
    // it. The zero timeout makes sigtimedwait poll, and only an interruption repeats it.
    if (!pendingBefore_ && PipePending()) {
        const sigset_t pipe = PipeOnly();
        const timespec now{0, 0};
        while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

void QuietPipeForThisThread() {
    const sigset_t pipe = PipeOnly();
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

std::set<ino_t> SocketInodes() {
    std::set<ino_t> inodes;
    EachSocket([&](int, ino_t inode) { inodes.insert(inode); });
    return inodes;
}

int ConnPort(const std::string& name) {
    const std::size_t conn = name.find(":conn=tcp-");
    if (conn == std::string::npos) {
        return 0;
    }
    // The search starts past the option's own colon. In drv:conn=tcp-raw/HOST/5555:x=1 the value
    // stops before :x, and the digits after its last slash give 5555.
    const std::size_t end = name.find(':', conn + 1);
    const std::string value = name.substr(conn, end == std::string::npos ? end : end - conn);
    const std::size_t slash = value.rfind('/');
    char* stop = nullptr;
    const long port =
        slash == std::string::npos ? 0 : std::strtol(value.c_str() + slash + 1, &stop, 10);
    // No digits, text after them or a number outside 1 to 65535 gives 0, which SocketsOpenedSince
    // takes as any port.
    return port > 0 && port < 65536 && stop && *stop == '\0' ? static_cast<int>(port) : 0;
}

std::vector<Socket> SocketsOpenedSince(const std::set<ino_t>& before, int port) {
    std::vector<Socket> sockets;
    EachSocket([&](int fd, ino_t inode) {
        if (before.count(inode) == 0 && IsTcp(fd, port)) {
            sockets.push_back({fd, inode});
        }
    });
    return sockets;
}

void BoundWaits(const std::vector<Socket>& sockets) {
    const timeval limit{kLinkSeconds, 0};
    for (const Socket& s : sockets) {
        if (Same(s)) {
            setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            setsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        }
    }
}

uint64_t BytesReceived(const std::vector<Socket>& sockets) {
    uint64_t total = 0;
    // A socket closed since it was found adds nothing, so the total can fall between two calls.
    for (const Socket& s : sockets) {
        tcp_info info{};
        socklen_t length = sizeof info;
        // A kernel older than the count gives a shorter struct: no count.
        if (Same(s) && getsockopt(s.fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
            length >= offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
            total += info.tcpi_bytes_received;
        }
    }
    return total;
}

} // namespace srcaio
