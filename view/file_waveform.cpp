/*
 * Turns a saved file into a waveform ready to draw. The content decides the way: HDF5 goes to
 * Hdf5Waveform, and anything else is read as CSV. For CSV, a metadata record whose columns match
 * gives the row spacing, unit and caption; failing that, the time column may give the spacing.
 */
#include "view/file_waveform.h"

#include "view/capture_metadata.h"
#include "view/hdf5_waveform.h"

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
    if (IsHdf5File(path))
        return Hdf5Waveform(path).Load(out);
    CsvTable table;
    const CsvStatus status = ReadCsvFile(path, &table, &out->message, keepSamples);
    if (status != CsvStatus::kRead)
        return status;
    out->warnings = table.warnings;

    auto w = std::make_shared<Waveform>();
    w->names = table.columns;
    // Kept samples serve the raw rows from memory; otherwise they come through CsvFileRows, made
    // from the path and the table.
    w->raw = table.samples
                 ? KeptRows(table.samples, static_cast<int>(table.columns.size()), table.rows)
                 : CsvFileRows(path, table);
    w->caption = BaseName(path);

    CaptureMetadata meta;
    std::string warning;
    MetadataStatus ms = ReadCaptureMetadata(path, &meta, &warning);
    // A record that reads well but names other columns is treated like a refused one, so its
    // spacing never reaches the axis.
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
        w->valueUnit = ValueUnit(meta);
        w->caption = CaptureCaption(path, meta);
    } else if (table.timeColumn && table.rows > 1) {
        // Without the record the time column still gives the rows' spacing.
        const double step =
            (table.lastTime - table.firstTime) / static_cast<double>(table.rows - 1);
        // The step is the mean gap: 5 rows from 0 to 2 give 0.5. A step that is turned down leaves
        // secondsPerRow at its default.
        if (DrawableRowInterval(step))
            w->secondsPerRow = step;
    }
    w->envelope = std::move(table.envelope);
    out->waveform = std::move(w);
    return CsvStatus::kRead;
}
