// The framework's file: a write-only, block-buffered file with the platform's
// open flags, which reports failures as CFileException.
#ifndef VELLOBRIN_FRAMEWORK_FILE_H
#define VELLOBRIN_FRAMEWORK_FILE_H

#include "framework/exception.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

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
    int m_lOsError;            // the errno behind the cause, or 0
};

class CFile {
public:
    enum OpenFlags : unsigned {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        shareExclusive = 0x0010,
        modeCreate = 0x1000
    };

    // Paths whose full form is this long or longer cannot be opened.
    static constexpr std::size_t kMaxPath = 260;
    // Written bytes are collected into blocks of this size.
    static constexpr std::size_t kBlockSize = 64 * 1024;

    CFile();
    // Writes out what is collected and closes; failures are not reported.
    ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // modeCreate creates the file or empties it; shareExclusive keeps every
    // other open of the same file failing (sharingViolation) until this one
    // is closed, and an existing file is emptied only once that holds. On
    // failure returns false and, when given, fills *error.
    bool Open(const std::string& path, unsigned flags, CFileException* error = nullptr);

    // Hands n bytes to the file. Throws CFileException when storing fails;
    // the file then keeps every byte stored before, the rest collected is
    // dropped, and the object is closed already (Close does nothing more).
    void Write(const void* data, std::size_t n) {
        if (n < m_room - m_used) {
            std::memcpy(m_block.get() + m_used, data, n);
            m_used += n;
            return;
        }
        WriteFull(data, n);
    }

    // Stores what is collected and closes. Throws CFileException when
    // storing or closing fails; the file is closed afterwards in every case.
    // Closing a closed file does nothing.
    void Close();

    bool IsOpen() const { return m_fd >= 0; }

    // The full path of the file last opened.
    const std::string& GetFilePath() const { return m_strFileName; }

private:
    void WriteFull(const void* data, std::size_t n);
    // Stores the collected block; returns 0 or the errno of the failure.
    int Flush();
    // Lets the descriptor and block go, ignoring failures.
    void Release();
    [[noreturn]] void Fail(int osError);

    int m_fd = -1;
    std::unique_ptr<char[]> m_block;
    std::size_t m_used = 0;
    std::size_t m_room = 0; // kBlockSize while open for writing, else 0
    std::string m_strFileName;
};

#endif
