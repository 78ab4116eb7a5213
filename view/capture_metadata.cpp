/*
 * Reads the JSON record beside a CSV and turns its fields into the texts of the title and the
 * value axis. ReadCaptureMetadata opens, bounds, parses and checks the record in that order, and
 * the first check that fails ends it with a warning. CaptureCaption and ValueUnit work on the
 * filled struct alone and read no file. They leave out or replace what the record did not give, so
 * a default CaptureMetadata is valid input for both.
 */
#include "view/capture_metadata.h"

#include "export/shortest_text.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A record is a few hundred bytes; anything far larger is not one.
constexpr qint64 kMostBytes = 1 << 20;

std::string Text(const QJsonValue& v) {
    return v.toString().toStdString();
}
} // namespace

MetadataStatus ReadCaptureMetadata(const std::string& csvPath, CaptureMetadata* metadata,
                                   std::string* warning) {
    *metadata = CaptureMetadata{};
    const std::string path = csvPath + ".json";
    // Opened without waiting, so a FIFO under the name is refused rather
    // than waited on.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    // A missing record is normal and gives no warning. Other failures to open fall through to the
    // refusal below.
    if (fd < 0 && errno == ENOENT)
        return MetadataStatus::kNone;
    auto refuse = [&](const std::string& why) {
        *warning = path + ": " + why + "; the x axis counts rows";
        return MetadataStatus::kRefused;
    };
    QFile file;
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        // Until QFile has opened the descriptor, closing it is up to this function. After that,
        // AutoCloseHandle closes it on each return.
        if (fd >= 0 && !file.isOpen())
            close(fd);
        return refuse("cannot be read");
    }
    if (st.st_size > kMostBytes)
        return refuse("too large to be a capture's record");
    QJsonParseError error{};
    // The read has its own bound, so a file that grows after fstat still cannot fill memory.
    const QJsonDocument doc = QJsonDocument::fromJson(file.read(kMostBytes + 1), &error);
    if (error.error != QJsonParseError::NoError)
        return refuse("not JSON (" + error.errorString().toStdString() + " at byte " +
                      std::to_string(error.offset) + ")");
    if (!doc.isObject())
        return refuse(std::string("not a capture's record (a JSON ") +
                      (doc.isArray() ? "array" : "value") + ", not an object)");
    const QJsonObject o = doc.object();
    if (o.value("format").toString() != "vellobrin-capture-metadata")
        return refuse("not a capture's record");
    // A version that is absent or not a number reads as 0.0, so it is refused here and worded as
    // missing.
    if (const QJsonValue version = o.value("format_version"); version.toDouble() != 1.0)
        return refuse("format_version " +
                      (version.isDouble() ? QString::number(version.toDouble()).toStdString()
                                          : std::string("missing")) +
                      " is not known (1 is)");
    // Qt gives an empty string, 0.0 or false for a missing field, so these are optional. They are
    // stored before the interval is judged, and a refusal below leaves them set.
    metadata->device = Text(o.value("device"));
    metadata->intervalUs = o.value("interval_us").toDouble();
    metadata->rowIntervalS = o.value("row_interval_s").toDouble();
    metadata->startUtc = Text(o.value("start_utc"));
    metadata->outcome = Text(o.value("outcome"));
    for (const QJsonValue& c : o.value("columns").toArray())
        metadata->columns.push_back(Text(c));
    for (const QJsonValue& u : o.value("units").toArray())
        metadata->units.push_back(Text(u));
    metadata->timeColumn = o.value("csv").toObject().value("time_column").toBool();
    // Written as a negated comparison so that NaN is refused too; a missing interval reads as 0.0
    // and ends here.
    if (!(metadata->rowIntervalS > 0.0) || !std::isfinite(metadata->rowIntervalS))
        return refuse("row_interval_s is not a positive number");
    if (!DrawableRowInterval(metadata->rowIntervalS)) {
        // The shortest form of a double fits in 32 characters; 2000000 is written as 2e+06.
        std::array<char, 32> text{};
        const auto end =
            std::to_chars(text.data(), text.data() + text.size(), metadata->rowIntervalS).ptr;
        return refuse("row_interval_s " + std::string(text.data(), end) +
                      " is beyond what a time axis shows (1e-12 to 1e6 s)");
    }
    return MetadataStatus::kRead;
}

bool DrawableRowInterval(double seconds) {
    // Both limits are allowed, and NaN fails both comparisons.
    return seconds >= 1e-12 && seconds <= 1e6;
}

std::string ReadableUtc(const std::string& iso) {
    // YYYY-MM-DDTHH:MM:SS[.mmm]Z
    if (iso.size() >= 20 && iso[10] == 'T' && iso.back() == 'Z')
        return iso.substr(0, 10) + " " + iso.substr(11, 8) + " UTC";
    return iso;
}

namespace {
std::string BaseNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
} // namespace

std::string ValueUnit(const CaptureMetadata& meta) {
    std::vector<std::string> seen;
    // Units keep the order of their first appearance: "V", "A", "", "V" gives "V, A".
    for (const std::string& u : meta.units)
        if (!u.empty() && std::find(seen.begin(), seen.end(), u) == seen.end())
            seen.push_back(u);
    std::string unit;
    for (const std::string& u : seen)
        unit += (unit.empty() ? "" : ", ") + u;
    return unit.empty() ? "V" : unit;
}

std::string CaptureCaption(const std::string& path, const CaptureMetadata& meta) {
    // Each part brings its own separator, left out while details is empty. For runs/a.csv with
    // device X and outcome stopped, the result is "a.csv — X (stopped)".
    std::string details = meta.device;
    if (meta.intervalUs > 0.0)
        details += (details.empty() ? "" : ", ") + ShortestText(meta.intervalUs) + " µs";
    if (!meta.startUtc.empty())
        details += (details.empty() ? "" : ", ") + ReadableUtc(meta.startUtc);
    if (!meta.outcome.empty() && meta.outcome != "completed")
        details += " (" + meta.outcome + ")";
    return details.empty() ? BaseNameOf(path) : BaseNameOf(path) + " — " + details;
}
