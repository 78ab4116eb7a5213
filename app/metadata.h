// The record of how a capture's data was taken: a small JSON file beside the
// CSV, so a reader can rebuild the time axis and knows what it holds.
#ifndef VELLOBRIN_APP_METADATA_H
#define VELLOBRIN_APP_METADATA_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct CaptureRecord {
    std::string driverName;
    std::string driverLibrary;
    std::string device;
    std::vector<int> channels; // physical numbers, in file order
    // Per column, as the driver gives them; missing or empty: volts.
    std::vector<std::string> units;      // "V", "A", ...
    std::vector<std::string> quantities; // "voltage", "current AC", ...
    float intervalUs = 0;
    int32_t samplesRequested = 0;
    int64_t samplesTaken = 0;
    int32_t thinning = 0;
    int64_t rowsWritten = 0;
    // The most samples the board had taken that were not yet written: how far
    // the output fell behind it.
    int64_t maxSamplesBehind = 0;
    std::chrono::system_clock::time_point start;
    std::chrono::system_clock::time_point end;
    std::string outcome; // "completed", "stopped" or "failed"
    std::string error;   // the message printed, when failed
    bool timeColumn = false;
    bool exactValues = false;
    bool hdf5 = false; // an HDF5 file's record: its layout in place of the CSV's text
};

// Writes the record to path: first under PATH.part in the same folder (one
// that a run which did not end left there is made anew), then put in place,
// so a reader never sees half of it. False, with the reason, when it cannot
// be written; no temporary file is left.
bool WriteMetadata(const std::string& path, const CaptureRecord& record, std::string* reason);
// The same for a record's text made elsewhere (convert's, from a file's
// attributes).
bool WriteRecordText(const std::string& path, const std::string& text, std::string* reason);

namespace metadata_detail {

std::string JsonRecord(const CaptureRecord& record);
// A JSON string literal of text; bytes that are not UTF-8 become U+FFFD.
std::string JsonString(const std::string& text);
// UTC, ISO 8601, milliseconds: 2026-12-25T07:45:11.123Z.
std::string UtcIso8601(std::chrono::system_clock::time_point t);
// (thinning + 1) x interval in seconds, as a JSON number computed from the
// interval's shortest decimal, so 0.1 us gives 1e-07 and not a binary neighbour.
std::string RowIntervalSeconds(float intervalUs, int32_t thinning);
std::string SamplingRateHz(float intervalUs);

} // namespace metadata_detail

#endif
