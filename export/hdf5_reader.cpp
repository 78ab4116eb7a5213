/*
 * Opens a capture's HDF5 file, checks that it has the expected layout, and gives out its rows
 * either as copied floats or as places in the file. Open sends a child process through OpenHere
 * first and repeats the same steps in this process only if the child came through. OpenHere leaves
 * the open ids, the column names and the row count in the object, and the other methods work from
 * these, so it must have succeeded before they are called. Read and Chunks go by the row count
 * last stored, so rows that a writer appends come within reach only after Refresh.
 * HasHdf5Signature stands apart and needs only a descriptor, not the library.
 */
#include "export/hdf5_reader.h"

#include "export/hdf5_support.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <sys/stat.h>
#include <unistd.h>

using hdf5_support::Handle;

namespace {

// 2^24 ns: the last wait is 17 ms, all of them 34 ms.
constexpr unsigned kReadAttempts = 24;

constexpr unsigned char kSignature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};

} // namespace

bool HasHdf5Signature(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return false;
    // HDF5 lets a file begin with a block of the user's own, so the signature may stand at 0, 512,
    // 1024, 2048 and so on, doubling. A file of 519 bytes is looked at only at 0, one of 520 bytes
    // also at 512. pread leaves the descriptor's position where the caller had it.
    for (off_t at = 0; at + 8 <= st.st_size; at = at == 0 ? 512 : at * 2) {
        unsigned char bytes[8];
        if (pread(fd, bytes, sizeof bytes, at) != static_cast<ssize_t>(sizeof bytes))
            return false;
        if (std::memcmp(bytes, kSignature, sizeof bytes) == 0)
            return true;
    }
    return false;
}

Hdf5Reader::Hdf5Reader() {
    hdf5_support::Quiet();
}

// Closes whatever OpenHere got as far as opening, the dataset before its file; after a failed open
// this is the only place where the ids are released.
Hdf5Reader::~Hdf5Reader() {
    if (m_dataset >= 0)
        H5Dclose(m_dataset);
    if (m_file >= 0)
        H5Fclose(m_file);
    H5Eclear2(H5E_DEFAULT);
}

// The result is false in every case, so a method returning bool can return the call itself;
// OpenHere ignores it and returns its own status.
bool Hdf5Reader::Fail(const char* what, std::string* message) const {
    *message = std::string(what) + " (" + hdf5_support::ErrorText("the HDF5 library failed") + ")";
    return false;
}

namespace {

// What a probe's exit status says: it finished opening the file, whatever
// it found.
constexpr int kProbeFinished = 0x5a;
constexpr auto kProbeTime = std::chrono::seconds(10);

// The library trusts the file's global heap (where strings are kept), which
// has no checksum: a damaged one can make it fault or loop. The file is
// first opened in a child process, so such a file ends with a message
// rather than the program. Empty when the child finished.
std::string Probe(const std::string& path) {
    const pid_t child = fork();
    if (child < 0)
        return {}; // no child to spare: the open is tried in the process itself
    if (child == 0) {
        // A crash is an expected outcome here, so the child leaves no core file and whatever it
        // prints to stderr is dropped.
        const rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0)
            dup2(null, STDERR_FILENO);
        Hdf5Reader reader;
        std::string message;
        reader.OpenHere(path, &message);
        // The status is the same whether OpenHere accepted the file or refused it, as the parent
        // opens it again and gets the message itself. _exit skips the exit handlers and the stdio
        // buffers copied from the parent, which would otherwise run or be written twice.
        _exit(kProbeFinished);
    }
    const auto until = std::chrono::steady_clock::now() + kProbeTime;
    int status = 0;
    for (;;) {
        // WNOHANG gives 0 while the child is still running, so the loop looks every 2 ms and can
        // stop at the time limit. An interrupted call is simply tried again.
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if ((done < 0 && errno != EINTR) || std::chrono::steady_clock::now() > until) {
            kill(child, SIGKILL);
            // Waits without WNOHANG, since a killed child stays as a zombie until it is collected.
            waitpid(child, &status, 0);
            return "damaged: the HDF5 library does not come to an end reading it";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The status must match as well as the normal exit, so a library that ends the process itself
    // with 0 or 1 is not taken for a finished probe.
    if (WIFEXITED(status) && WEXITSTATUS(status) == kProbeFinished)
        return {};
    return "damaged: the HDF5 library fails reading it" +
           (WIFSIGNALED(status) ? " (signal " + std::to_string(WTERMSIG(status)) + ")"
                                : std::string());
}

} // namespace

Hdf5Reader::Status Hdf5Reader::Open(const std::string& path, std::string* message) {
    if (const std::string damaged = Probe(path); !damaged.empty()) {
        *message = damaged;
        return Status::kMalformed;
    }
    return OpenHere(path, message);
}

Hdf5Reader::Status Hdf5Reader::OpenHere(const std::string& path, std::string* message) {
    Handle fapl(hdf5_support::FileAccess());
    // A file closed by its writer opens as it is. One that a writer still
    // has open (or had, when it was killed) opens as its reader, which sees
    // the writer's flushes as they come; such a reader reads a block again
    // whose checksum fails, as the writer may be rewriting it, waiting twice
    // as long each time: a bounded number of times, so a damaged file is
    // refused within a fraction of a second rather than hours.
    m_file = fapl.Valid() ? H5Fopen(path.c_str(), H5F_ACC_RDONLY, fapl.Get()) : -1;
    if (m_file < 0) {
        H5Eclear2(H5E_DEFAULT);
        if (fapl.Valid() && H5Pset_metadata_read_attempts(fapl.Get(), kReadAttempts) >= 0)
            m_file = H5Fopen(path.c_str(), H5F_ACC_RDONLY | H5F_ACC_SWMR_READ, fapl.Get());
    }
    if (m_file < 0) {
        Fail("not a readable HDF5 file", message);
        return Status::kMalformed;
    }
    m_attributes = hdf5_support::ReadAttributes(m_file);
    const Hdf5Attribute* layout = FindAttribute(m_attributes, "layout");
    const Hdf5Attribute* version = FindAttribute(m_attributes, "layout_version");
    // The kind is tested before the value, because an attribute of another kind leaves text at its
    // default. The version below is tested the same way, and one that is not an integer is
    // reported as missing.
    if (!layout || layout->kind != Hdf5Attribute::Kind::kText || layout->text != kHdf5LayoutName) {
        *message = std::string("an HDF5 file, but not a capture's (no attribute layout = \"") +
                   kHdf5LayoutName + "\" on its root)";
        return Status::kMalformed;
    }
    if (!version || version->kind != Hdf5Attribute::Kind::kInteger ||
        version->integer != kHdf5LayoutVersion) {
        *message = "layout_version " +
                   (version && version->kind == Hdf5Attribute::Kind::kInteger
                        ? std::to_string(version->integer)
                        : std::string("missing")) +
                   " is not known (" + std::to_string(kHdf5LayoutVersion) + " is)";
        return Status::kMalformed;
    }
    // Zero means no such link and a negative result an error; both end here, before H5Dopen2.
    if (H5Lexists(m_file, kHdf5Dataset, H5P_DEFAULT) <= 0) {
        H5Eclear2(H5E_DEFAULT);
        *message = std::string("no dataset /") + kHdf5Dataset;
        return Status::kMalformed;
    }
    m_dataset = H5Dopen2(m_file, kHdf5Dataset, H5P_DEFAULT);
    if (m_dataset < 0) {
        Fail("the dataset /samples cannot be opened", message);
        return Status::kMalformed;
    }
    Handle type(H5Dget_type(m_dataset));
    Handle space(H5Dget_space(m_dataset));
    // Byte order is not tested: Read has the library convert to the native float, while Chunks
    // refuses a type that differs from it. The two dimensions must be certain before the sizes are
    // written into dims, which has room for two.
    if (!type.Valid() || H5Tget_class(type.Get()) != H5T_FLOAT || H5Tget_size(type.Get()) != 4 ||
        !space.Valid() || H5Sget_simple_extent_ndims(space.Get()) != 2) {
        H5Eclear2(H5E_DEFAULT);
        *message = "/samples is not a two-dimensional dataset of 32-bit floats";
        return Status::kMalformed;
    }
    hsize_t dims[2] = {0, 0};
    H5Sget_simple_extent_dims(space.Get(), dims, nullptr);
    std::vector<Hdf5Attribute> own = hdf5_support::ReadAttributes(m_dataset);
    const Hdf5Attribute* columns = FindAttribute(own, "columns");
    if (!columns || columns->kind != Hdf5Attribute::Kind::kTexts ||
        columns->texts.size() != dims[1] || dims[1] < 1 || dims[1] > 1024) {
        *message = "/samples has " + std::to_string(dims[1]) +
                   " channels but no attribute columns naming each of them";
        return Status::kMalformed;
    }
    m_columns = columns->texts;
    m_channels = static_cast<int>(dims[1]);
    m_rows = static_cast<int64_t>(dims[0]);
    // Past its end a file reads as zeros: a file cut short must say so.
    if (!RowsInFile(path, message))
        return Status::kMalformed;
    return Status::kRead;
}

// Looks at the chunk holding the last row only. With 2500 rows in chunks of 1000, last is 2499 and
// the chunk starts at row 2499 - 499 = 2000.
bool Hdf5Reader::RowsInFile(const std::string& path, std::string* message) {
    if (m_rows == 0)
        return true;
    Handle dcpl(H5Dget_create_plist(m_dataset));
    hsize_t chunk[2] = {0, 0};
    if (!dcpl.Valid() || H5Pget_layout(dcpl.Get()) != H5D_CHUNKED ||
        H5Pget_chunk(dcpl.Get(), 2, chunk) != 2 || chunk[0] == 0 ||
        chunk[1] != static_cast<hsize_t>(m_channels)) {
        H5Eclear2(H5E_DEFAULT);
        *message = "/samples is not stored in chunks of whole rows";
        return false;
    }
    const hsize_t last = static_cast<hsize_t>(m_rows - 1);
    const hsize_t at[2] = {last - last % chunk[0], 0};
    unsigned filters = 0;
    haddr_t address = HADDR_UNDEF;
    hsize_t bytes = 0;
    struct stat st {};
    if (H5Dget_chunk_info_by_coord(m_dataset, at, &filters, &address, &bytes) < 0 ||
        stat(path.c_str(), &st) != 0) {
        Fail("the index of /samples cannot be read", message);
        return false;
    }
    if (address == HADDR_UNDEF) {
        *message = "the last rows of /samples were never written";
        return false;
    }
    const hsize_t rowBytes = chunk[1] * 4;
    // A chunk stored at its full size has to reach only to its last row in use: in the example
    // above, with 4 channels, that is 500 * 16 = 8000 of its 16000 bytes. One of another size, as
    // a compressed chunk is, cannot be decoded in part, so all its stored bytes must be there.
    const hsize_t end = filters == 0 && bytes == chunk[0] * rowBytes
                            ? address + (last % chunk[0] + 1) * rowBytes
                            : address + bytes;
    if (end > static_cast<hsize_t>(st.st_size)) {
        *message = "truncated: the file ends at byte " + std::to_string(st.st_size) +
                   ", its rows reach byte " + std::to_string(end);
        return false;
    }
    return true;
}

bool Hdf5Reader::Refresh(std::string* message) {
    if (m_dataset < 0)
        return false;
    if (H5Drefresh(m_dataset) < 0) {
        // A file that is not open for single-writer reading does not change.
        H5Eclear2(H5E_DEFAULT);
    }
    Handle space(H5Dget_space(m_dataset));
    hsize_t dims[2] = {0, 0};
    if (!space.Valid() || H5Sget_simple_extent_dims(space.Get(), dims, nullptr) != 2)
        return Fail("the rows of /samples cannot be counted", message);
    // From here on Read and Chunks accept rows up to the new count.
    m_rows = static_cast<int64_t>(dims[0]);
    return true;
}

bool Hdf5Reader::Read(int64_t first, int64_t count, float* out, std::string* message) {
    // Comparing count with m_rows - first avoids the sum first + count, which could overflow. With
    // 100 rows, first 90 and count 11 is refused, as 11 > 10, while first 100 with count 0 passes.
    if (first < 0 || count < 0 || first > m_rows || count > m_rows - first) {
        *message = "rows beyond the end of /samples";
        return false;
    }
    if (count == 0)
        return true;
    const hsize_t start[2] = {static_cast<hsize_t>(first), 0};
    const hsize_t size[2] = {static_cast<hsize_t>(count), static_cast<hsize_t>(m_channels)};
    Handle fileSpace(H5Dget_space(m_dataset));
    Handle memorySpace(H5Screate_simple(2, size, nullptr));
    // Selects whole rows, so out receives count * m_channels floats, row after row, and must have
    // room for them.
    if (!fileSpace.Valid() || !memorySpace.Valid() ||
        H5Sselect_hyperslab(fileSpace.Get(), H5S_SELECT_SET, start, nullptr, size, nullptr) < 0 ||
        H5Dread(m_dataset, H5T_NATIVE_FLOAT, memorySpace.Get(), fileSpace.Get(), H5P_DEFAULT, out) <
            0)
        return Fail(("rows " + std::to_string(first) + " to " + std::to_string(first + count - 1) +
                     " of /samples cannot be read")
                        .c_str(),
                    message);
    return true;
}

// Lists where each chunk's rows lie in the file, for reading them without the library. False with
// an empty message means that the rows are not stored in a form that allows this, or that the
// file's size could not be had; false with a message means that a chunk could not be found or
// used. The list is empty in both cases. No rows at all gives true and an empty list.
bool Hdf5Reader::Chunks(std::vector<Hdf5Chunk>* out, std::string* message) const {
    out->clear();
    message->clear();
    Handle type(H5Dget_type(m_dataset));
    Handle native(H5Tcopy(H5T_NATIVE_FLOAT));
    Handle dcpl(H5Dget_create_plist(m_dataset));
    hsize_t chunk[2] = {0, 0};
    // The stored bytes must be usable as they are: native floats, no filters, and chunks as wide
    // as a row. H5Pget_chunk fails for a dataset that is not chunked.
    if (!type.Valid() || !native.Valid() || H5Tequal(type.Get(), native.Get()) <= 0 ||
        !dcpl.Valid() || H5Pget_nfilters(dcpl.Get()) != 0 ||
        H5Pget_chunk(dcpl.Get(), 2, chunk) != 2 || chunk[0] == 0 ||
        chunk[1] != static_cast<hsize_t>(m_channels)) {
        H5Eclear2(H5E_DEFAULT);
        return false;
    }
    struct stat st {};
    void* handle = nullptr;
    // The size comes from the descriptor the library itself has open, so it belongs to this file
    // even if the path now names another. The cast needs a file driver whose handle is an int
    // descriptor.
    if (H5Fget_vfd_handle(m_file, H5P_DEFAULT, &handle) < 0 || !handle ||
        fstat(*static_cast<int*>(handle), &st) != 0) {
        H5Eclear2(H5E_DEFAULT);
        return false;
    }
    const auto rowBytes = static_cast<uint64_t>(m_channels) * 4;
    for (int64_t first = 0; first < m_rows; first += static_cast<int64_t>(chunk[0])) {
        const hsize_t at[2] = {static_cast<hsize_t>(first), 0};
        unsigned filters = 0;
        haddr_t address = HADDR_UNDEF;
        hsize_t bytes = 0;
        if (H5Dget_chunk_info_by_coord(m_dataset, at, &filters, &address, &bytes) < 0) {
            Fail("the index of /samples cannot be read", message);
            out->clear();
            return false;
        }
        Hdf5Chunk c;
        c.firstRow = first;
        // The last chunk may be only partly in use: 2500 rows in chunks of 1000 give 1000, 1000
        // and 500. The end of the file is then compared with the rows in use, not with the whole
        // chunk.
        c.rows = std::min<int64_t>(static_cast<int64_t>(chunk[0]), m_rows - first);
        c.offset = address;
        if (address == HADDR_UNDEF || filters != 0 || bytes != chunk[0] * rowBytes ||
            address + static_cast<uint64_t>(c.rows) * rowBytes >
                static_cast<uint64_t>(st.st_size)) {
            *message =
                "the chunk of rows " + std::to_string(first) +
                (address == HADDR_UNDEF ? " was never written" : " lies beyond the file's end");
            // Chunks already listed are dropped, so a caller never gets part of the rows as if it
            // were all.
            out->clear();
            return false;
        }
        out->push_back(c);
    }
    return true;
}
