// Where a command's output goes, written so that a mistake never costs the
// user a file. A regular file (or a new one) is written under a temporary
// name beside it, NAME.part, created exclusively and never through a
// symbolic link, and locked (fcntl) for as long as it is written: a second
// writer of the same NAME is told who holds it. Only Commit puts it in NAME's
// place; until then NAME is as it was. Standard output, a device, a FIFO and
// a socket are not files to replace: they are written where they are.
#ifndef VELLOBRIN_OS_OUTPUT_FILE_H
#define VELLOBRIN_OS_OUTPUT_FILE_H

#include <cstddef>
#include <string>

class OutputFile {
public:
    enum class Kind {
        kNone,           // not open
        kStandardOutput, // "-"
        kInPlace,        // a device, FIFO or socket, written where it is
        kReplaced,       // a regular or new file, written under Temporary()
    };
    enum class Stale {
        kRefuse,   // a NAME.part nobody holds is refused: it may be the rows of a killed run
        kTakeOver, // it is removed and made anew (a record, which is made again whole)
    };

    OutputFile() = default;
    // A file neither committed nor discarded is discarded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // "-" is standard output; a symbolic link is followed to the file it
    // names, which is the one replaced. False, with why in *reason, when it
    // cannot be opened: Busy() when another process writes it, Interrupted()
    // when a signal came while a FIFO waited for its reader.
    bool Open(const std::string& path, std::string* reason, Stale stale = Stale::kRefuse);
    // Writes all n bytes, going on after a short write or a signal. False when
    // the system refuses the rest (ENOSPC, EPIPE, ...): *stored bytes of p are
    // in the file, *reason says why. SIGPIPE must be ignored by the caller,
    // so a reader that went away is a failure, not the end of the process.
    bool Write(const char* p, std::size_t n, std::size_t* stored, std::string* reason);
    // Ends the output: a replaced file's temporary takes the target's place
    // in one step (the old file goes with it); a file written in place is
    // closed, reporting what the close finds (a network file system may
    // report a failed write only there). Standard output stays open.
    bool Commit(std::string* reason);
    // Ends the output leaving the target as it was: the temporary is removed.
    void Discard();

    Kind GetKind() const { return m_kind; }
    // Whether a record may be written beside it: a file, not a stream.
    bool IsRegularFile() const { return m_kind == Kind::kReplaced; }
    bool Busy() const { return m_busy; }
    bool Interrupted() const { return m_interrupted; }
    // The path as given, or "standard output", for messages.
    const std::string& Name() const { return m_name; }
    // Where the bytes go until Commit: NAME.part beside the target.
    const std::string& Temporary() const { return m_temporary; }

private:
    bool OpenTemporary(std::string* reason, Stale stale);

    int m_fd = -1;
    Kind m_kind = Kind::kNone;
    bool m_busy = false;
    bool m_interrupted = false;
    std::string m_name;
    std::string m_target; // the file replaced: the path, or where its link leads
    std::string m_temporary;
};

// What a path names now, for refusing an output before anything is opened.
enum class PathKind { kMissing, kRegular, kSymlink, kFolder, kOther, kUnknown };
PathKind KindOfPath(const std::string& path);

// Whether two paths name one file, however spelled (links, "./", "..", hard
// links), also when neither exists yet.
bool SameFile(const std::string& a, const std::string& b);

#endif
