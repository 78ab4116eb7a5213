// The record a capture writes beside its file (FILE.csv.json): what the
// view takes from it for the x axis and the title.
#ifndef VELLOBRIN_VIEW_CAPTURE_METADATA_H
#define VELLOBRIN_VIEW_CAPTURE_METADATA_H

#include <string>
#include <vector>

struct CaptureMetadata {
    std::string device;
    double intervalUs = 0.0;
    double rowIntervalS = 0.0;
    std::string startUtc;
    std::string outcome;
    std::vector<std::string> columns;
    std::vector<std::string> units; // per column, where the record says
    bool timeColumn = false;
};

// Seconds from one row to the next that a time axis can show: beyond a
// picosecond and a million seconds its labels would be no numbers to read.
bool DrawableRowInterval(double seconds);

enum class MetadataStatus { kNone, kRead, kRefused };

// Reads csvPath + ".json". kNone: there is none. kRefused: there is one the
// view cannot use (unreadable, not the capture's record, another format
// version, columns other than the file's, a row interval no axis can show);
// the warning says which and why.
MetadataStatus ReadCaptureMetadata(const std::string& csvPath, CaptureMetadata* metadata,
                                   std::string* warning);

// "2026-12-25T07:45:11.123Z" as "2026-12-25 07:45:11 UTC"; other text as it is.
std::string ReadableUtc(const std::string& iso);

// The title of a file with its record: the file's name, the device, the
// interval, the start and an outcome other than "completed".
std::string CaptureCaption(const std::string& path, const CaptureMetadata& meta);
// The value axis's label: each unit the record's columns have, once ("V",
// or "V, A" for a mix); "V" where the record gives none.
std::string ValueUnit(const CaptureMetadata& meta);

#endif
