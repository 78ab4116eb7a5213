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
            Copy(m_block.get() + m_used, static_cast<const char*>(data), n);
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
    // memcpy for the short pieces a save hands over, inline: a call per
    // piece would cost as much as making the piece.
    static void Copy(char* to, const char* from, std::size_t n) {
        if (n > 16) {
            std::memcpy(to, from, n);
        } else if (n >= 8) {
            CopyEnds<8>(to, from, n);
        } else if (n >= 4) {
            CopyEnds<4>(to, from, n);
        } else if (n > 0) {
            to[0] = from[0];
            to[n / 2] = from[n / 2];
            to[n - 1] = from[n - 1];
        }
    }
    // The first and the last k bytes, overlapping: all of k <= n <= 2k.
    template <std::size_t k> static void CopyEnds(char* to, const char* from, std::size_t n) {
        char head[k], tail[k];
        std::memcpy(head, from, k);
        std::memcpy(tail, from + n - k, k);
        std::memcpy(to, head, k);
        std::memcpy(to + n - k, tail, k);
    }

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
