#include "view/file_waveform.h"

#include "view/capture_metadata.h"
#include "view/hdf5_waveform.h"

#include <array>
#include <charconv>
#include <cmath>

namespace {
std::string Shortest(double v) {
    std::array<char, 32> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), v).ptr;
    return {text.data(), end};
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
} // namespace

std::string CaptureCaption(const std::string& path, const CaptureMetadata& meta) {
    std::string details = meta.device;
    if (meta.intervalUs > 0.0)
        details += (details.empty() ? "" : ", ") + Shortest(meta.intervalUs) + " µs";
    if (!meta.startUtc.empty())
        details += (details.empty() ? "" : ", ") + ReadableUtc(meta.startUtc);
    if (!meta.outcome.empty() && meta.outcome != "completed")
        details += " (" + meta.outcome + ")";
    return details.empty() ? BaseName(path) : BaseName(path) + " — " + details;
}

CsvStatus LoadWaveformFile(const std::string& path, FileWaveform* out) {
    *out = FileWaveform{};
    if (IsHdf5File(path))
        return Hdf5Waveform(path).Load(out);
    CsvTable table;
    const CsvStatus status = ReadCsvFile(path, &table, &out->message);
    if (status != CsvStatus::kRead)
        return status;
    out->warnings = table.warnings;

    auto w = std::make_shared<Waveform>();
    w->names = table.columns;
    w->raw = CsvFileRows(path, table);
    w->caption = BaseName(path);

    CaptureMetadata meta;
    std::string warning;
    MetadataStatus ms = ReadCaptureMetadata(path, &meta, &warning);
    if (ms == MetadataStatus::kRead &&
        (meta.columns != table.columns || meta.timeColumn != table.timeColumn)) {
        warning = path + ".json: its columns are not the file's; the x axis counts rows";
        ms = MetadataStatus::kRefused;
    }
    if (ms == MetadataStatus::kRefused)
        out->warnings.push_back(warning);
    if (ms == MetadataStatus::kRead) {
        out->metadata = true;
        w->secondsPerRow = meta.rowIntervalS;
        w->caption = CaptureCaption(path, meta);
    } else if (table.timeColumn && table.rows > 1) {
        // Without the record the time column still gives the rows' spacing.
        const double step =
            (table.lastTime - table.firstTime) / static_cast<double>(table.rows - 1);
        if (std::isfinite(step) && step > 0.0)
            w->secondsPerRow = step;
    }
    w->envelope = std::move(table.envelope);
    out->waveform = std::move(w);
    return CsvStatus::kRead;
}
