// The bound on a device's network link: libsigrok reads and writes its
// sockets blocking, without a time limit, and a write to a closed connection
// raises SIGPIPE, which ends the process. Both are the library's to keep.
#ifndef VELLOBRIN_SIGROK_LINK_H
#define VELLOBRIN_SIGROK_LINK_H

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace srcaio {

// A read or write on a device's socket that waits this long fails, and a
// run whose link has brought no byte for this long ends.
constexpr int kLinkSeconds = 2;

// Blocks SIGPIPE on the calling thread while it lives, and drops one raised
// meanwhile, so a write to a closed connection fails with EPIPE instead.
class QuietPipe {
public:
    QuietPipe();
    ~QuietPipe();
    QuietPipe(const QuietPipe&) = delete;
    QuietPipe& operator=(const QuietPipe&) = delete;

private:
    sigset_t old_;
    bool pendingBefore_ = false;
};

// Blocks SIGPIPE on the calling thread for good (a thread of the library's own).
void QuietPipeForThisThread();

struct Socket {
    int fd;
    ino_t inode; // the fd is this socket only while its inode is this
};

// The inodes of the process's sockets now.
std::set<ino_t> SocketInodes();

// The TCP sockets open now whose inode is not in before and, unless port is
// 0, whose peer's port is port: those a device's open connected.
std::vector<Socket> SocketsOpenedSince(const std::set<ino_t>& before, int port);

// The port of a device name's conn=tcp-.../HOST/PORT, or 0.
int ConnPort(const std::string& name);

// Makes every blocking read and write on the sockets fail after kLinkSeconds.
void BoundWaits(const std::vector<Socket>& sockets);

// The bytes the sockets have received since they connected.
uint64_t BytesReceived(const std::vector<Socket>& sockets);

} // namespace srcaio

#endif
