#include "view/capture_metadata.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>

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
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT)
        return MetadataStatus::kNone;
    auto refuse = [&](const std::string& why) {
        *warning = path + ": " + why + "; the x axis counts rows";
        return MetadataStatus::kRefused;
    };
    QFile file(QString::fromStdString(path));
    if (!S_ISREG(st.st_mode) || !file.open(QIODevice::ReadOnly))
        return refuse("cannot be read");
    if (file.size() > kMostBytes)
        return refuse("too large to be a capture's record");
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return refuse("not JSON (" + error.errorString().toStdString() + " at byte " +
                      std::to_string(error.offset) + ")");
    const QJsonObject o = doc.object();
    if (o.value("format").toString() != "vellobrin-capture-metadata")
        return refuse("not a capture's record");
    if (const QJsonValue version = o.value("format_version"); version.toDouble() != 1.0)
        return refuse("format_version " +
                      (version.isDouble() ? QString::number(version.toDouble()).toStdString()
                                          : std::string("missing")) +
                      " is not known (1 is)");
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
    if (!(metadata->rowIntervalS > 0.0) || !std::isfinite(metadata->rowIntervalS))
        return refuse("row_interval_s is not a positive number");
    return MetadataStatus::kRead;
}

std::string ReadableUtc(const std::string& iso) {
    // YYYY-MM-DDTHH:MM:SS[.mmm]Z
    if (iso.size() >= 20 && iso[10] == 'T' && iso.back() == 'Z')
        return iso.substr(0, 10) + " " + iso.substr(11, 8) + " UTC";
    return iso;
}
