/*
 * Carries attributes between HDF5 objects and Hdf5Attribute values, and turns the library's
 * failures into one line of text. ReadAttributes iterates over an object and passes each attribute
 * to CollectOne, which picks a memory type by the attribute's class and appends the result to the
 * list; WriteAttribute makes the matching choice the other way. Handle closes the identifiers used
 * on the way, so an early return releases them. The state shared by these functions is the
 * library's error stack: ErrorText reads and empties it, so it must run before another library
 * call overwrites the failure. Quiet has to come before the library is initialised.
 */
#include "export/hdf5_support.h"

#include <cstring>
#include <mutex>

namespace hdf5_support {
namespace {

// An attribute longer than this is no record's and is left out, so a file
// made to look like one cannot make the reader allocate without bound.
constexpr hssize_t kMostValues = 1 << 20;

// The library's description, with the system's reason in place of the
// details of a failed system call ("file write failed: time = ..., errno =
// 28, error message = 'No space left on device', ...").
herr_t Innermost(unsigned n, const H5E_error2_t* e, void* out) {
    // An upward walk numbers the innermost entry 0. Returning 0 lets the walk go on, but later
    // entries are ignored; if entry 0 has no description the text stays empty and ErrorText uses
    // its fallback.
    if (n != 0 || !e->desc || !*e->desc)
        return 0;
    std::string text = e->desc;
    const std::string marker = "error message = '";
    const std::size_t at = text.find(marker);
    const std::size_t colon = text.find(':');
    // The example above becomes "file write failed: No space left on device": the part before the
    // first colon, then the part between the quotes. A text without both marks is kept whole.
    if (at != std::string::npos && colon != std::string::npos && colon < at) {
        const std::size_t from = at + marker.size();
        const std::size_t to = text.find('\'', from);
        text = text.substr(0, colon) + ": " +
               text.substr(from, to == std::string::npos ? std::string::npos : to - from);
    }
    *static_cast<std::string*>(out) = text;
    return 0;
}

// The caller owns the returned identifier, here and in BoolType, and wraps it in a Handle.
hid_t TextType() {
    const hid_t t = H5Tcopy(H5T_C_S1);
    H5Tset_size(t, H5T_VARIABLE);
    H5Tset_cset(t, H5T_CSET_UTF8);
    return t;
}

// The enum h5py writes and reads for numpy's bool.
hid_t BoolType() {
    const hid_t t = H5Tenum_create(H5T_NATIVE_INT8);
    const int8_t no = 0, yes = 1;
    H5Tenum_insert(t, "FALSE", &no);
    H5Tenum_insert(t, "TRUE", &yes);
    return t;
}

bool IsBoolType(hid_t t) {
    if (H5Tget_class(t) != H5T_ENUM || H5Tget_nmembers(t) != 2 || H5Tget_size(t) != 1)
        return false;
    // The loop does not stop at a mismatch, so both names the library allocated are freed.
    bool names = true;
    for (unsigned i = 0; i < 2; ++i) {
        char* name = H5Tget_member_name(t, i);
        names = names && name && std::strcmp(name, i == 0 ? "FALSE" : "TRUE") == 0;
        H5free_memory(name);
    }
    return names;
}

// Appends count strings to out. Variable-length values arrive as pointers to free one by one,
// fixed-length ones as one block of size * count bytes.
bool ReadTexts(hid_t attr, hid_t fileType, std::size_t count, std::vector<std::string>* out) {
    if (H5Tis_variable_str(fileType) > 0) {
        Handle type(TextType());
        std::vector<char*> texts(count, nullptr);
        if (H5Aread(attr, type.Get(), texts.data()) < 0)
            return false;
        for (char* t : texts) {
            // A null pointer stands for an empty string here, so out still gets one entry for each
            // value.
            out->emplace_back(t ? t : "");
            H5free_memory(t);
        }
        return true;
    }
    const std::size_t size = H5Tget_size(fileType);
    if (size == 0 || size > (1u << 20))
        return false;
    Handle type(H5Tcopy(H5T_C_S1));
    H5Tset_size(type.Get(), size);
    // Null padding lets a value fill its whole width: with size 4, "abcd" keeps all four bytes,
    // where a null-terminated type would give up the last. Such a value has no terminator, hence
    // strnlen below.
    H5Tset_strpad(type.Get(), H5T_STR_NULLPAD);
    std::vector<char> bytes(size * count);
    if (H5Aread(attr, type.Get(), bytes.data()) < 0)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        const char* p = bytes.data() + i * size;
        out->emplace_back(p, strnlen(p, size));
    }
    return true;
}

// Returns 0 on every path: an attribute that cannot be represented is skipped, while a negative
// value would end the iteration and make ReadAttributes start over by name.
herr_t CollectOne(hid_t obj, const char* name, const H5A_info_t*, void* out) {
    auto& list = *static_cast<std::vector<Hdf5Attribute>*>(out);
    Handle attr(H5Aopen(obj, name, H5P_DEFAULT));
    if (!attr.Valid())
        return 0;
    Handle space(H5Aget_space(attr.Get()));
    Handle type(H5Aget_type(attr.Get()));
    if (!space.Valid() || !type.Valid())
        return 0;
    Hdf5Attribute a;
    a.name = name;
    const H5S_class_t shape = H5Sget_simple_extent_type(space.Get());
    if (shape == H5S_NULL) {
        a.kind = Hdf5Attribute::Kind::kNull;
        list.push_back(std::move(a));
        return 0;
    }
    const hssize_t n = H5Sget_simple_extent_npoints(space.Get());
    const bool scalar = shape == H5S_SCALAR;
    // Only a single value or a one-dimensional list passes; a 2 by 3 array is left out even though
    // it has just 6 values.
    if (n < 0 || n > kMostValues || (!scalar && H5Sget_simple_extent_ndims(space.Get()) != 1))
        return 0;
    const auto count = static_cast<std::size_t>(n);
    bool ok = false;
    switch (H5Tget_class(type.Get())) {
    case H5T_INTEGER:
        a.integers.resize(count);
        // An empty list is valid and needs no read. A scalar has a count of 1, so at(0) below
        // exists once the read succeeded.
        ok = count == 0 || H5Aread(attr.Get(), H5T_NATIVE_INT64, a.integers.data()) >= 0;
        a.kind = scalar ? Hdf5Attribute::Kind::kInteger : Hdf5Attribute::Kind::kIntegers;
        if (ok && scalar)
            a.integer = a.integers.at(0);
        break;
    case H5T_FLOAT:
        a.numbers.resize(count);
        ok = count == 0 || H5Aread(attr.Get(), H5T_NATIVE_DOUBLE, a.numbers.data()) >= 0;
        a.kind = scalar ? Hdf5Attribute::Kind::kNumber : Hdf5Attribute::Kind::kNumbers;
        if (ok && scalar)
            a.number = a.numbers.at(0);
        break;
    case H5T_STRING:
        ok = ReadTexts(attr.Get(), type.Get(), count, &a.texts);
        a.kind = scalar ? Hdf5Attribute::Kind::kText : Hdf5Attribute::Kind::kTexts;
        if (ok && scalar)
            a.text = a.texts.at(0);
        break;
    case H5T_ENUM:
        if (scalar && IsBoolType(type.Get())) {
            // The library converts enums by member name, so TRUE arrives as 1 whatever number the
            // file gives it.
            Handle memory(BoolType());
            int8_t value = 0;
            ok = H5Aread(attr.Get(), memory.Get(), &value) >= 0;
            a.kind = Hdf5Attribute::Kind::kBool;
            a.flag = value != 0;
        }
        break;
    default:
        break;
    }
    if (ok) {
        // A scalar was read through the list fields and copied out; emptying them leaves the value
        // in one place.
        if (scalar) {
            a.integers.clear();
            a.numbers.clear();
            a.texts.clear();
        }
        list.push_back(std::move(a));
    }
    H5Eclear2(H5E_DEFAULT);
    return 0;
}

} // namespace

void Quiet() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Nor does it close what is open at exit: a writer that failed
        // leaves its file as its last flush left it (hdf5_writer.h), and the
        // library's own closing of such a file at exit faults.
        H5dont_atexit();
        // This call initialises the library, so H5dont_atexit must stay ahead of it to take
        // effect.
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    });
}

std::string ErrorText(const char* fallback) {
    std::string text;
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, &Innermost, &text);
    H5Eclear2(H5E_DEFAULT);
    return text.empty() ? fallback : text;
}

hid_t FileAccess() {
    const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
    if (fapl < 0)
        return fapl;
    if (H5Pset_libver_bounds(fapl, H5F_LIBVER_V110, H5F_LIBVER_V110) < 0 ||
        H5Pset_file_locking(fapl, false, true) < 0) {
        // A list with only some of its settings is never handed out.
        H5Pclose(fapl);
        return -1;
    }
    return fapl;
}

// Closing nothing counts as success.
bool Handle::Reset() {
    if (m_id < 0)
        return true;
    herr_t r = -1;
    switch (H5Iget_type(m_id)) {
    case H5I_FILE:
        r = H5Fclose(m_id);
        break;
    case H5I_GROUP:
        r = H5Gclose(m_id);
        break;
    case H5I_DATASET:
        r = H5Dclose(m_id);
        break;
    case H5I_DATASPACE:
        r = H5Sclose(m_id);
        break;
    case H5I_DATATYPE:
        r = H5Tclose(m_id);
        break;
    case H5I_ATTR:
        r = H5Aclose(m_id);
        break;
    case H5I_GENPROP_LST:
        r = H5Pclose(m_id);
        break;
    default:
        // H5Idec_ref returns the references left, so any count from 0 up means success.
        r = H5Idec_ref(m_id) < 0 ? -1 : 0;
        break;
    }
    // Forgotten even when the close failed, so the destructor does not try the same identifier
    // again.
    m_id = -1;
    return r >= 0;
}

bool WriteAttribute(hid_t obj, const Hdf5Attribute& a) {
    using Kind = Hdf5Attribute::Kind;
    const char* name = a.name.c_str();
    // Deleted rather than overwritten, since the new value may differ in type or length from the
    // old.
    if (H5Aexists(obj, name) > 0 && H5Adelete(obj, name) < 0)
        return false;
    H5Eclear2(H5E_DEFAULT);
    std::size_t count = 1;
    switch (a.kind) {
    case Kind::kIntegers:
        count = a.integers.size();
        break;
    case Kind::kNumbers:
        count = a.numbers.size();
        break;
    case Kind::kTexts:
        count = a.texts.size();
        break;
    default:
        break;
    }
    const bool list =
        a.kind == Kind::kIntegers || a.kind == Kind::kNumbers || a.kind == Kind::kTexts;
    // An empty list gets a dimension of 0, which reads back as an empty list and stays distinct
    // from kNull.
    const hsize_t dims[1] = {count};
    Handle space(a.kind == Kind::kNull ? H5Screate(H5S_NULL)
                 : list                ? H5Screate_simple(1, dims, nullptr)
                                       : H5Screate(H5S_SCALAR));
    Handle fileType, memoryType;
    const void* data = nullptr;
    // data may point at flag or into texts, so both are declared outside the switch to live until
    // H5Awrite.
    const int8_t flag = a.flag ? 1 : 0;
    std::vector<const char*> texts;
    switch (a.kind) {
    case Kind::kInteger:
    case Kind::kIntegers:
        // The file's type is fixed as little-endian while memory uses the machine's own; the
        // library converts between them.
        fileType = Handle(H5Tcopy(H5T_STD_I64LE));
        memoryType = Handle(H5Tcopy(H5T_NATIVE_INT64));
        data = a.kind == Kind::kInteger ? &a.integer : static_cast<const void*>(a.integers.data());
        break;
    case Kind::kNumber:
    case Kind::kNumbers:
        fileType = Handle(H5Tcopy(H5T_IEEE_F64LE));
        memoryType = Handle(H5Tcopy(H5T_NATIVE_DOUBLE));
        data = a.kind == Kind::kNumber ? &a.number : static_cast<const void*>(a.numbers.data());
        break;
    case Kind::kText:
    case Kind::kTexts:
        fileType = Handle(TextType());
        memoryType = Handle(TextType());
        if (a.kind == Kind::kText)
            texts.push_back(a.text.c_str());
        for (const std::string& t : a.texts)
            texts.push_back(t.c_str());
        data = texts.data();
        break;
    case Kind::kBool:
        fileType = Handle(BoolType());
        memoryType = Handle(BoolType());
        data = &flag;
        break;
    case Kind::kNull:
        // HDF5 requires an element type even for a null attribute; data stays null, so nothing is
        // written.
        fileType = Handle(H5Tcopy(H5T_STD_I8LE));
        break;
    }
    // A space or type that could not be made is caught here too, since creation fails on an
    // invalid identifier.
    Handle attr(H5Acreate2(obj, name, fileType.Get(), space.Get(), H5P_DEFAULT, H5P_DEFAULT));
    if (!attr.Valid())
        return false;
    if (data && count > 0 && H5Awrite(attr.Get(), memoryType.Get(), data) < 0)
        return false;
    // Closed explicitly because the destructor would drop a failure.
    return attr.Reset();
}

std::vector<Hdf5Attribute> ReadAttributes(hid_t obj) {
    std::vector<Hdf5Attribute> list;
    hsize_t at = 0;
    // In the order they were made, which is the record's, where the file
    // keeps it; by name otherwise.
    if (H5Aiterate2(obj, H5_INDEX_CRT_ORDER, H5_ITER_INC, &at, &CollectOne, &list) < 0) {
        // The failed pass may already have appended entries, which the pass by name would repeat.
        list.clear();
        at = 0;
        H5Eclear2(H5E_DEFAULT);
        H5Aiterate2(obj, H5_INDEX_NAME, H5_ITER_INC, &at, &CollectOne, &list);
    }
    H5Eclear2(H5E_DEFAULT);
    return list;
}

} // namespace hdf5_support
