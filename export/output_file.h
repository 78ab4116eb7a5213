// Where a command's output goes: a file created or replaced, or standard
// output.
#ifndef VELLOBRIN_EXPORT_OUTPUT_FILE_H
#define VELLOBRIN_EXPORT_OUTPUT_FILE_H

#include <cstddef>
#include <string>

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // "-" is standard output. False, with errno's text in *reason, when the
    // file cannot be created.
    bool Open(const std::string& path, std::string* reason);
    // Writes all n bytes, going on after a short write or a signal. False when
    // the system refuses the rest (ENOSPC, EPIPE, ...): *stored bytes of p are
    // in the file, *reason says why. SIGPIPE must be ignored by the caller,
    // so a reader that went away is a failure, not the end of the process.
    bool Write(const char* p, std::size_t n, std::size_t* stored, std::string* reason);
    // Closes a file, reporting what the close finds (a network file system
    // may report a failed write only here). Standard output stays open.
    bool Close(std::string* reason);
    // Closes a file this object created and removes it again: a file that was
    // there before (a device such as /dev/full above all) is never removed.
    void Discard();

    // The path, or "standard output", for messages.
    const std::string& Name() const { return m_name; }

private:
    int m_fd = -1;
    bool m_owned = false;
    bool m_created = false;
    std::string m_name;
};

#endif
