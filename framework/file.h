// The framework's file, as the program saves with it: opened with the
// framework's flags, written in pieces that are collected into blocks or in
// gathered writes, failures reported as CFileException.
#ifndef VELLOBRIN_FRAMEWORK_FILE_H
#define VELLOBRIN_FRAMEWORK_FILE_H

#include "framework/exception.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include <sys/uio.h>

class CFileException : public CException {
public:
    enum Cause {
        none,
        generic,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        sharingViolation,
        hardIO,
        diskFull
    };

    CFileException(Cause cause = none, std::string fileName = {}, int osError = 0);

    // The framework's text for the cause, naming the file by its full path.
    std::string GetErrorMessage() const override;

    Cause m_cause;
    std::string m_strFileName; // the full path
    int m_nOsError;            // the errno behind the cause, or 0
};

class CFile {
public:
    enum OpenFlags : unsigned {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        shareExclusive = 0x0010,
        modeCreate = 0x1000
    };

    // Paths whose full form has this many characters or more cannot be opened.
    static constexpr std::size_t kMaxPath = 260;
    // A pipe or device that takes no byte for this long fails the write, so a
    // reader that stops reading cannot hold the program.
    static constexpr int kStallLimitMs = 5000;
    // Written bytes are collected into blocks of this size.
    static constexpr std::size_t kBlockSize = 64 * 1024;

    CFile();
    // Writes out what is collected and closes; failures are not reported.
    ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // modeCreate creates the file or empties it; shareExclusive keeps every
    // other open of the same file failing (sharingViolation) until this one
    // is closed, and an existing file is emptied only once that holds. A file
    // another program has locked (flock, fcntl or lockf) is refused the same
    // way. A pipe that no one reads is refused (generic). On
    // failure returns false and, when given, fills *error; an object that is
    // open already refuses (generic).
    bool Open(const std::string& path, unsigned flags, CFileException* error = nullptr);

    // Hands n bytes to the file. Throws CFileException when storing fails;
    // the file then keeps every byte stored before, the rest collected is
    // dropped, and the object is closed already, so Close does nothing more
    // and nothing is tried twice. Writing to a closed file throws (generic).
    void Write(const void* data, std::size_t n) {
        if (n != 0 && n <= static_cast<std::size_t>(m_end - m_next)) {
            std::memcpy(m_next, data, n);
            m_next += n;
            return;
        }
        WriteFull(data, n);
    }

    // The pieces, in order, as one Write of their bytes would hand them on,
    // but in one system call where the file takes them; the array is changed
    // on the way. Failures as for Write.
    void WriteGathered(iovec* pieces, std::size_t count);

    // Stores what is collected and closes. Throws CFileException when
    // storing or closing fails; the file is closed afterwards in every case.
    // Closing a closed file does nothing.
    void Close();

    bool IsOpen() const { return m_fd >= 0; }

private:
    void WriteFull(const void* data, std::size_t n);
    // Stores the collected block; returns 0 or the errno of the failure.
    int Flush();
    // Lets the descriptor and block go, ignoring failures.
    void Release();
    [[noreturn]] void Fail(int osError);

    int m_fd = -1;
    std::unique_ptr<char[]> m_block;
    char* m_next = nullptr; // where the next piece goes
    char* m_end = nullptr;  // end of the block while open for writing, else m_next
    std::string m_strFileName;
};

#endif
