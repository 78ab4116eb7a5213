#include "view/hdf5_waveform.h"

#include "export/hdf5_reader.h"
#include "view/capture_metadata.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The serial HDF5 library is not safe on two threads at once; the picture
// reads rows for a close look on the window's thread, which also follows.
std::mutex& LibraryLock() {
    static std::mutex lock;
    return lock;
}

// Rows read at a time: whole blocks of the finest scale.
constexpr int64_t kRowsPerRead = Envelope::kBaseBlock * 1024;

const Hdf5Attribute* Text(const std::vector<Hdf5Attribute>& a, const char* name) {
    const Hdf5Attribute* found = FindAttribute(a, name);
    return found && found->kind == Hdf5Attribute::Kind::kText ? found : nullptr;
}

double Number(const std::vector<Hdf5Attribute>& a, const char* name) {
    const Hdf5Attribute* found = FindAttribute(a, name);
    if (!found)
        return 0.0;
    if (found->kind == Hdf5Attribute::Kind::kNumber)
        return found->number;
    if (found->kind == Hdf5Attribute::Kind::kInteger)
        return static_cast<double>(found->integer);
    return 0.0;
}

class Hdf5Rows : public RawSamples {
public:
    explicit Hdf5Rows(std::shared_ptr<Hdf5Reader> reader) : m_reader(std::move(reader)) {}

    bool Read(int64_t first, int64_t count, std::vector<float>* out) const override {
        const std::lock_guard<std::mutex> hold(LibraryLock());
        if (first < 0 || count <= 0 || count > m_reader->Rows() - first)
            return false;
        out->resize(static_cast<std::size_t>(count) *
                    static_cast<std::size_t>(m_reader->Channels()));
        std::string message;
        return m_reader->Read(first, count, out->data(), &message);
    }

private:
    std::shared_ptr<Hdf5Reader> m_reader;
};

} // namespace

bool IsHdf5File(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool hdf5 = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && HasHdf5Signature(fd);
    close(fd);
    return hdf5;
}

Hdf5Waveform::Hdf5Waveform(std::string path) : m_path(std::move(path)) {
}

Hdf5Waveform::~Hdf5Waveform() {
    const std::lock_guard<std::mutex> hold(LibraryLock());
    m_base.reset();
    m_reader.reset();
}

bool Hdf5Waveform::ReadRows(int64_t from, int64_t to, std::string* message) {
    const int channels = m_reader->Channels();
    const auto stride = static_cast<std::size_t>(channels);
    std::vector<float> values;
    for (int64_t first = from; first < to; first += kRowsPerRead) {
        const int64_t count = std::min(kRowsPerRead, to - first);
        values.resize(static_cast<std::size_t>(count) * stride);
        if (!m_reader->Read(first, count, values.data(), message))
            return false;
        for (int c = 0; c < channels; ++c) {
            std::vector<MinMax>& blocks = m_finest[static_cast<std::size_t>(c)];
            blocks.resize(static_cast<std::size_t>(Envelope::BlockCount(first + count, 0)));
            for (int64_t r = 0; r < count; ++r)
                blocks[static_cast<std::size_t>((first + r) / Envelope::kBaseBlock)].Add(
                    values[static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(c)]);
        }
    }
    m_rows = to;
    return true;
}

std::shared_ptr<Waveform> Hdf5Waveform::Picture() {
    auto w = std::make_shared<Waveform>(*m_base);
    Envelope e(m_reader->Channels(), m_rows);
    for (int c = 0; c < m_reader->Channels(); ++c)
        e.Finest(c) = m_finest[static_cast<std::size_t>(c)];
    e.BuildCoarser();
    w->envelope = std::move(e);
    w->raw = m_rows > 0 ? std::make_shared<Hdf5Rows>(m_reader) : nullptr;
    return w;
}

CsvStatus Hdf5Waveform::Load(FileWaveform* out) {
    *out = FileWaveform{};
    const std::lock_guard<std::mutex> hold(LibraryLock());
    m_reader = std::make_shared<Hdf5Reader>();
    std::string why;
    const Hdf5Reader::Status status = m_reader->Open(m_path, &why);
    if (status != Hdf5Reader::Status::kRead) {
        out->message = m_path + ": " + why;
        m_reader.reset();
        return status == Hdf5Reader::Status::kUnreadable ? CsvStatus::kUnreadable
                                                         : CsvStatus::kMalformed;
    }
    const std::vector<Hdf5Attribute>& a = m_reader->Attributes();
    CaptureMetadata meta;
    if (const Hdf5Attribute* t = Text(a, "device"))
        meta.device = t->text;
    if (const Hdf5Attribute* t = Text(a, "start_utc"))
        meta.startUtc = t->text;
    if (const Hdf5Attribute* t = Text(a, "outcome"))
        meta.outcome = t->text;
    meta.intervalUs = Number(a, "interval_us");
    meta.rowIntervalS = Number(a, "row_interval_s");
    m_running = meta.outcome == "running";

    m_base = std::make_shared<Waveform>();
    m_base->names = m_reader->Columns();
    m_base->caption = CaptureCaption(m_path, meta);
    if (meta.rowIntervalS > 0.0 && std::isfinite(meta.rowIntervalS)) {
        m_base->secondsPerRow = meta.rowIntervalS;
        out->metadata = true;
    } else {
        out->warnings.push_back(m_path +
                                ": no positive attribute row_interval_s; the x axis counts rows");
    }
    m_finest.assign(static_cast<std::size_t>(m_reader->Channels()), {});
    m_rows = 0;
    if (!ReadRows(0, m_reader->Rows(), &why)) {
        out->message = m_path + ": " + why;
        m_reader.reset();
        return CsvStatus::kMalformed;
    }
    out->waveform = Picture();
    return CsvStatus::kRead;
}

std::shared_ptr<Waveform> Hdf5Waveform::Grow(std::string* message) {
    const std::lock_guard<std::mutex> hold(LibraryLock());
    if (!m_reader || !m_reader->Refresh(message) || m_reader->Rows() <= m_rows)
        return nullptr;
    // The last block may have been partial: it is read again whole.
    const int64_t from = m_rows / Envelope::kBaseBlock * Envelope::kBaseBlock;
    for (auto& blocks : m_finest)
        blocks.resize(static_cast<std::size_t>(from / Envelope::kBaseBlock));
    if (!ReadRows(from, m_reader->Rows(), message)) {
        m_reader.reset();
        return nullptr;
    }
    return Picture();
}
