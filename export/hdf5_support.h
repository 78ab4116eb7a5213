// What the HDF5 writer and reader share: the library's own error printing
// turned off, its error stack as one line of text, and attributes of the
// kinds of Hdf5Attribute written and read. Not for callers outside export/.
#ifndef VELLOBRIN_EXPORT_HDF5_SUPPORT_H
#define VELLOBRIN_EXPORT_HDF5_SUPPORT_H

#include "export/hdf5_attribute.h"

#include <hdf5.h>

#include <string>
#include <vector>

namespace hdf5_support {

// Turns off the library's printing of its error stack on standard error, once
// for the process, before any other call: every failure reaches the caller
// as text instead.
void Quiet();

// The innermost description on the library's error stack (the one that names
// the cause, such as "truncated file: eof = ..."), or fallback; clears it.
std::string ErrorText(const char* fallback);

// A file access list for both sides: the 1.10 file format that
// single-writer/multiple-reader needs, and no locks of the library's own
// (the caller locks the file it writes; a reader must not be shut out by a
// writer that was killed while holding one). Negative when it cannot be made.
hid_t FileAccess();

// Replaces an attribute of that name on obj, or makes it.
bool WriteAttribute(hid_t obj, const Hdf5Attribute& attribute);

// Every attribute of obj that has one of the kinds; others are left out.
std::vector<Hdf5Attribute> ReadAttributes(hid_t obj);

// Closes an identifier of any kind when it goes out of scope.
class Handle {
public:
    explicit Handle(hid_t id = -1) : m_id(id) {}
    ~Handle() { Reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : m_id(other.m_id) { other.m_id = -1; }
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            Reset();
            m_id = other.m_id;
            other.m_id = -1;
        }
        return *this;
    }
    hid_t Get() const { return m_id; }
    bool Valid() const { return m_id >= 0; }
    // Closes it; false when the library reports a failure (for a file: data
    // that could not be written).
    bool Reset();

private:
    hid_t m_id;
};

} // namespace hdf5_support

#endif
