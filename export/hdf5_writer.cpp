#include "export/hdf5_writer.h"

#include "export/hdf5_support.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using hdf5_support::Handle;

static_assert(std::is_same_v<hid_t, int64_t>, "the writer keeps identifiers as int64_t");

namespace {

// A chunk of about 1 MiB: large enough that the file system takes few large
// writes and the chunk index stays small, small enough for a flat memory.
constexpr int64_t kChunkBytes = 1 << 20;

// Room for a chunk being filled after a flush and one being written.
constexpr std::size_t kChunkCacheBytes = 4u << 20;

} // namespace

Hdf5Writer::Hdf5Writer() {
    hdf5_support::Quiet();
}

Hdf5Writer::~Hdf5Writer() {
    // Closing flushes the library's view of the file, which after a failed
    // write (a full disk, a size limit) has its end beyond what the disk
    // took: over the last flush, that would leave a file no reader opens.
    // So a writer that failed leaves it open, for the process's end.
    if (!m_error.empty())
        return;
    if (m_dataset >= 0)
        H5Dclose(m_dataset);
    if (m_file >= 0)
        H5Fclose(m_file);
    H5Eclear2(H5E_DEFAULT);
}

bool Hdf5Writer::Fail(const char* what) {
    if (m_error.empty())
        m_error = std::string(what) + ": " + hdf5_support::ErrorText("the HDF5 library failed");
    return false;
}

bool Hdf5Writer::Create(const std::string& path, const std::vector<std::string>& columns,
                        const std::vector<Hdf5Attribute>& attributes) {
    m_path = path;
    m_channels = static_cast<int>(columns.size());
    if (m_channels < 1) {
        m_error = "a file of no channels cannot be written as HDF5";
        return false;
    }
    m_chunkRows = std::max<int64_t>(kChunkBytes / (4 * m_channels), 1);
    m_buffer.resize(static_cast<std::size_t>(m_chunkRows) * static_cast<std::size_t>(m_channels));

    Handle fapl(hdf5_support::FileAccess());
    Handle fcpl(H5Pcreate(H5P_FILE_CREATE));
    if (!fapl.Valid() || !fcpl.Valid() ||
        H5Pset_attr_creation_order(fcpl.Get(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED) < 0)
        return Fail("cannot set up the file");
    m_file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl.Get(), fapl.Get());
    if (m_file < 0)
        return Fail("cannot create the file");

    const hsize_t dims[2] = {0, static_cast<hsize_t>(m_channels)};
    const hsize_t most[2] = {H5S_UNLIMITED, static_cast<hsize_t>(m_channels)};
    const hsize_t chunk[2] = {static_cast<hsize_t>(m_chunkRows), static_cast<hsize_t>(m_channels)};
    Handle space(H5Screate_simple(2, dims, most));
    Handle dcpl(H5Pcreate(H5P_DATASET_CREATE));
    Handle dapl(H5Pcreate(H5P_DATASET_ACCESS));
    if (!space.Valid() || !dcpl.Valid() || !dapl.Valid() ||
        H5Pset_chunk(dcpl.Get(), 2, chunk) < 0 ||
        // Every value of a row is written before the extent covers it.
        H5Pset_fill_time(dcpl.Get(), H5D_FILL_TIME_NEVER) < 0 ||
        H5Pset_attr_creation_order(dcpl.Get(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED) < 0 ||
        H5Pset_chunk_cache(dapl.Get(), 127, kChunkCacheBytes, 1.0) < 0)
        return Fail("cannot set up the dataset");
    m_dataset = H5Dcreate2(m_file, kHdf5Dataset, H5T_IEEE_F32LE, space.Get(), H5P_DEFAULT,
                           dcpl.Get(), dapl.Get());
    if (m_dataset < 0)
        return Fail("cannot create the dataset");

    Hdf5Attribute names;
    names.name = "columns";
    names.kind = Hdf5Attribute::Kind::kTexts;
    names.texts = columns;
    if (!hdf5_support::WriteAttribute(m_dataset, names))
        return Fail("cannot write the column names");
    // The layout first, so a file cut short at any point still says what it is.
    if (!hdf5_support::WriteAttribute(m_file, Hdf5Attribute::Text("layout", kHdf5LayoutName)) ||
        !hdf5_support::WriteAttribute(m_file,
                                      Hdf5Attribute::Integer("layout_version", kHdf5LayoutVersion)))
        return Fail("cannot write the layout's attributes");
    for (const Hdf5Attribute& a : attributes)
        if (!hdf5_support::WriteAttribute(m_file, a))
            return Fail(("cannot write the attribute " + a.name).c_str());
    // Attributes cannot be added while a reader may follow: they are all there.
    if (H5Fstart_swmr_write(m_file) < 0)
        return Fail("cannot start single-writer mode");
    m_lastFlush = std::chrono::steady_clock::now();
    return true;
}

// Writes the buffered rows that are not in the dataset yet; a full chunk
// leaves the buffer free for the next.
bool Hdf5Writer::WriteBuffered() {
    const int64_t end = m_bufferStart + m_buffered;
    if (end > m_extent) {
        const hsize_t size[2] = {static_cast<hsize_t>(end), static_cast<hsize_t>(m_channels)};
        if (H5Dset_extent(m_dataset, size) < 0)
            return Fail("cannot extend the dataset");
        const hsize_t start[2] = {static_cast<hsize_t>(m_extent), 0};
        const hsize_t count[2] = {static_cast<hsize_t>(end - m_extent),
                                  static_cast<hsize_t>(m_channels)};
        Handle fileSpace(H5Dget_space(m_dataset));
        Handle memorySpace(H5Screate_simple(2, count, nullptr));
        if (!fileSpace.Valid() || !memorySpace.Valid() ||
            H5Sselect_hyperslab(fileSpace.Get(), H5S_SELECT_SET, start, nullptr, count, nullptr) <
                0)
            return Fail("cannot select the rows to write");
        const float* from = m_buffer.data() + static_cast<std::size_t>(m_extent - m_bufferStart) *
                                                  static_cast<std::size_t>(m_channels);
        if (H5Dwrite(m_dataset, H5T_NATIVE_FLOAT, memorySpace.Get(), fileSpace.Get(), H5P_DEFAULT,
                     from) < 0)
            return Fail("cannot write the rows");
        m_extent = end;
    }
    if (m_buffered == m_chunkRows) {
        // The disk starts on each chunk at once, so a flush's sync waits for
        // little more than the last one.
        void* handle = nullptr;
        if (H5Fget_vfd_handle(m_file, H5P_DEFAULT, &handle) >= 0 && handle)
            ::sync_file_range(*static_cast<int*>(handle), 0, 0, SYNC_FILE_RANGE_WRITE);
        H5Eclear2(H5E_DEFAULT);
        m_bufferStart += m_chunkRows;
        m_buffered = 0;
    }
    return true;
}

bool Hdf5Writer::Append(const float* values, int64_t rows) {
    if (!m_error.empty() || m_dataset < 0)
        return false;
    const auto channels = static_cast<std::size_t>(m_channels);
    while (rows > 0) {
        const int64_t n = std::min(rows, m_chunkRows - m_buffered);
        std::memcpy(m_buffer.data() + static_cast<std::size_t>(m_buffered) * channels, values,
                    static_cast<std::size_t>(n) * channels * sizeof(float));
        m_buffered += n;
        values += static_cast<std::size_t>(n) * channels;
        rows -= n;
        if (m_buffered == m_chunkRows && !WriteBuffered())
            return false;
    }
    if (std::chrono::steady_clock::now() - m_lastFlush >= kFlushInterval)
        return Flush();
    return true;
}

bool Hdf5Writer::Flush() {
    if (!m_error.empty() || m_dataset < 0)
        return false;
    if (!WriteBuffered())
        return false;
    if (H5Fflush(m_file, H5F_SCOPE_GLOBAL) < 0)
        return Fail("cannot flush the rows");
    // A machine that loses power keeps what the file system has on the disk:
    // the flush reaches it before the rows count as written.
    void* handle = nullptr;
    if (H5Fget_vfd_handle(m_file, H5P_DEFAULT, &handle) >= 0 && handle &&
        ::fsync(*static_cast<int*>(handle)) != 0 && errno != EINVAL && errno != EROFS) {
        m_error = std::string("cannot sync the file to the disk: ") + std::strerror(errno);
        return false;
    }
    H5Eclear2(H5E_DEFAULT);
    m_flushed = m_extent;
    m_lastFlush = std::chrono::steady_clock::now();
    return true;
}

bool Hdf5Writer::Finish(const std::vector<Hdf5Attribute>& attributes) {
    // The close writes what a flush would; the disk is synced once at the end.
    if (!m_error.empty() || m_dataset < 0 || !WriteBuffered())
        return false;
    const bool datasetClosed = H5Dclose(m_dataset) >= 0;
    m_dataset = -1;
    const bool fileClosed = H5Fclose(m_file) >= 0;
    m_file = -1;
    if (!datasetClosed || !fileClosed)
        return Fail("cannot close the file");
    // The attributes known only now: in the file opened again, without the
    // single-writer mode that forbids changing them.
    Handle fapl(hdf5_support::FileAccess());
    Handle file(H5Fopen(m_path.c_str(), H5F_ACC_RDWR, fapl.Get()));
    if (!file.Valid())
        return Fail("cannot open the file again for its last attributes");
    for (const Hdf5Attribute& a : attributes)
        if (!hdf5_support::WriteAttribute(file.Get(), a))
            return Fail(("cannot write the attribute " + a.name).c_str());
    if (!file.Reset())
        return Fail("cannot close the file");
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && (::fsync(fd) == 0 || errno == EINVAL || errno == EROFS);
    if (!synced)
        m_error = std::string("cannot sync the file to the disk: ") + std::strerror(errno);
    if (fd >= 0)
        ::close(fd);
    if (synced)
        m_flushed = m_extent;
    return synced;
}
