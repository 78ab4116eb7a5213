// The fake SCPI oscilloscope (support/fake_scope.py, a DS1054Z as libsigrok's
// rigol-ds driver drives it) on a free loopback port, for as long as the
// object lives.
#ifndef VELLOBRIN_TESTS_FAKE_SCOPE_H
#define VELLOBRIN_TESTS_FAKE_SCOPE_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

// The constructor blocks until the child reports its port or its end of the pipe closes, so
// callers check Ready() before using Port() or Device(). The destructor ends the child and deletes
// its log, so Log() has to be read while the object lives.
class FakeScope {
public:
    // fault: "none", "silent", "short-block" or "close"; idn: as *IDN? answers.
    explicit FakeScope(const std::string& fault = "none", const std::string& idn = "") {
        // Process id plus serial keeps logs apart between parallel test processes and between
        // objects in one process: the second object of process 4321 uses
        // vellobrin_fake_scope_4321_2.log.
        log_ = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : P_tmpdir) +
               "/vellobrin_fake_scope_" + std::to_string(::getpid()) + "_" +
               std::to_string(++Serial()) + ".log";
        // Process ids get reused, so a log left by an earlier process could otherwise be read as
        // this one's.
        std::remove(log_.c_str());
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        // Port 0 leaves the choice of port to the child, which reports it through the inherited
        // write end of the pipe.
        std::vector<std::string> args = {"python3",    VELLOBRIN_FAKE_SCOPE,
                                         "--port",     "0",
                                         "--framing",  "rigol",
                                         "--log",      log_,
                                         "--fault",    fault,
                                         "--ready-fd", std::to_string(ready[1])};
        if (!idn.empty()) {
            args.push_back("--idn");
            args.push_back(idn);
        }
        // These pointers refer to the strings in args, so args must be complete before this and
        // stay unchanged until the spawn.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::fcntl(ready[0], F_SETFD, FD_CLOEXEC);
        // posix_spawnp returns an error number rather than -1, so any nonzero value means there is
        // no child to wait for.
        if (posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        ::close(ready[1]);
        char line[64] = {};
        std::size_t got = 0;
        // A pipe may deliver the line in pieces, so reading goes on to the newline. At most 63
        // bytes are taken, which keeps the zero-filled buffer terminated.
        while (pid_ > 0 && got < sizeof line - 1) {
            const ssize_t n = ::read(ready[0], line + got, sizeof line - 1 - got);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
            if (std::string(line).find('\n') != std::string::npos)
                break;
        }
        ::close(ready[0]);
        if (std::sscanf(line, "READY %d", &port_) != 1)
            port_ = 0;
    }
    ~FakeScope() {
        // The guard matters: kill with -1 would signal every process the user may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // Waiting reaps the child, and means it has stopped writing before the log is removed.
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        std::remove(log_.c_str());
    }
    // A copy would terminate the same child and remove the same log a second time.
    FakeScope(const FakeScope&) = delete;
    FakeScope& operator=(const FakeScope&) = delete;

    bool Ready() const { return port_ > 0; }
    int Port() const { return port_; }
    // The name the sigrok library and sigrok-cli take.
    std::string Device() const {
        return "rigol-ds:conn=tcp-rigol/127.0.0.1/" + std::to_string(port_);
    }
    // Every line the fake has received so far.
    std::string Log() const {
        // The file is read afresh on each call; if it does not exist yet, the result is an empty
        // string.
        std::ifstream in(log_);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

private:
    static int& Serial() {
        static int serial = 0;
        return serial;
    }

    pid_t pid_ = -1;
    int port_ = 0;
    std::string log_;
};

#endif
