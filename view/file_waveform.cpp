#include "view/file_waveform.h"

#include "export/shortest_text.h"
#include "view/capture_metadata.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace {
std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
} // namespace

CsvStatus LoadWaveformFile(const std::string& path, FileWaveform* out, bool keepSamples) {
    *out = FileWaveform{};
    CsvTable table;
    const CsvStatus status = ReadCsvFile(path, &table, &out->message, keepSamples);
    if (status != CsvStatus::kRead)
        return status;
    out->warnings = table.warnings;

    auto w = std::make_shared<Waveform>();
    w->names = table.columns;
    w->raw = table.samples
                 ? KeptRows(table.samples, static_cast<int>(table.columns.size()), table.rows)
                 : CsvFileRows(path, table);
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
        // Each unit the columns have, once: "V", or "V, A" for a mix.
        std::vector<std::string> seen;
        for (const std::string& u : meta.units)
            if (!u.empty() && std::find(seen.begin(), seen.end(), u) == seen.end())
                seen.push_back(u);
        for (std::size_t k = 0; k < seen.size(); ++k)
            w->valueUnit = (k == 0 ? "" : w->valueUnit + ", ") + seen[k];
        std::string details = meta.device;
        if (meta.intervalUs > 0.0)
            details += (details.empty() ? "" : ", ") + ShortestText(meta.intervalUs) + " µs";
        if (!meta.startUtc.empty())
            details += (details.empty() ? "" : ", ") + ReadableUtc(meta.startUtc);
        if (!meta.outcome.empty() && meta.outcome != "completed")
            details += " (" + meta.outcome + ")";
        if (!details.empty())
            w->caption += " — " + details;
    } else if (table.timeColumn && table.rows > 1) {
        // Without the record the time column still gives the rows' spacing.
        const double step =
            (table.lastTime - table.firstTime) / static_cast<double>(table.rows - 1);
        if (DrawableRowInterval(step))
            w->secondsPerRow = step;
    }
    w->envelope = std::move(table.envelope);
    out->waveform = std::move(w);
    return CsvStatus::kRead;
}
