/*
 * Builds the JSON text that describes a capture and writes such text to a file. JsonRecord puts
 * the text together from the record, with helpers that quote strings, format instants and derive
 * rates from the sampling interval. WriteMetadata passes that text to WriteRecordText, which
 * writes it under a temporary name and commits it, with that name registered for removal while the
 * work is under way.
 */
#include "app/metadata.h"

#include "app/stop_signals.h"
#include "cli/text.h"
#include "export/csv_layout.h"
#include "export/hdf5_attribute.h"
#include "export/shortest_text.h"
#include "os/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <unistd.h>

#ifndef VELLOBRIN_VERSION
// A build that defines no version records "0".
#define VELLOBRIN_VERSION "0"
#endif

namespace metadata_detail {
namespace {

// A double as the shortest text that reads back to it, always as a JSON
// number that reads as a fraction ("10000000.0" rather than "10000000").
std::string JsonDouble(double value) {
    std::string s = ShortestText(value);
    if (s.find_first_of(".e") == std::string::npos)
        s += ".0";
    return s;
}

} // namespace

// Time between two rows, which lie thinning + 1 samples apart. The product is taken on the decimal
// digits, not on the float, so the float's binary error is not multiplied: 2.5 us with a thinning
// of 3 is 25 x 4 = 100 with exponent -1 - 6 = -7, hence 0.00001 s. The cast comes before the + 1,
// so the largest thinning does not overflow.
std::string RowIntervalSeconds(float intervalUs, int32_t thinning) {
    const CsvDecimal d = ShortestDecimal(intervalUs);
    // Below 10^9 x 2^31: exact in 64 bits; strtod rounds the exact decimal once.
    const uint64_t digits = d.digits * (static_cast<uint64_t>(thinning) + 1);
    const std::string exact = std::to_string(digits) + "e" + std::to_string(d.power - 6);
    return JsonDouble(std::strtod(exact.c_str(), nullptr));
}

// One million divided by the interval, again from its decimal digits: 2.5 us is 25 x 10^-1, so
// 10^7 / 25 = 400000. The digits are the divisor, so the interval must not be zero.
std::string SamplingRateHz(float intervalUs) {
    const CsvDecimal d = ShortestDecimal(intervalUs);
    const std::string exact = "1e" + std::to_string(6 - d.power);
    return JsonDouble(std::strtod(exact.c_str(), nullptr) / static_cast<double>(d.digits));
}

// Quotes text as a JSON string that is valid UTF-8 whatever bytes come in. Well-formed sequences
// are copied whole; a byte that starts none becomes the replacement character, and the scan
// resumes at the very next byte, so one bad byte does not swallow good text after it.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default: {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\u%04x", c);
                out += hex;
            }
            }
            ++i;
        } else {
            // Passing n - i bounds the check to the bytes left, for a sequence cut off by the end
            // of the text.
            const std::size_t length = Utf8Length(p + i, n - i);
            if (length == 0) {
                out += "\\ufffd";
                ++i;
            } else {
                out.append(text, i, length);
                i += length;
            }
        }
    }
    return out + "\"";
}

std::string UtcIso8601(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
    // Floor division, so an instant before 1970 still has milliseconds 0..999.
    const long long seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    const auto millis = static_cast<int>(ms - seconds * 1000);
    const auto whole = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&whole, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    return text;
}

std::string JsonRecord(const CaptureRecord& r) {
    std::string channels, columns, units, quantities;
    std::string shared = "V"; // the unit of every column, unless mixed
    bool mixed = false;
    for (std::size_t k = 0; k < r.channels.size(); ++k) {
        const std::string sep = k == 0 ? "" : ", ";
        channels += sep + std::to_string(r.channels[k]);
        columns += sep + "\"CH" + std::to_string(r.channels[k]) + "\"";
        // units and quantities may be shorter than channels or hold empty entries; such a column
        // falls back to "V".
        const bool given = k < r.units.size() && !r.units[k].empty();
        const std::string unit = given ? r.units[k] : "V";
        const bool meant = given && k < r.quantities.size() && !r.quantities[k].empty();
        units += sep + JsonString(unit);
        // "voltage" is assumed only along with the assumed unit. A column with a given unit but no
        // quantity gets an empty string, and a quantity without a unit is ignored.
        quantities += sep + JsonString(meant ? r.quantities[k] : given ? "" : "voltage");
        // Comparing neighbours is enough, as any difference among the columns shows up between
        // some adjacent pair and mixed then stays set. The first column is not compared, since
        // shared still holds the default.
        mixed = mixed || (k > 0 && unit != shared);
        shared = unit;
    }
    std::string j = "{\n";
    j += "  \"format\": \"vellobrin-capture-metadata\",\n";
    j += "  \"format_version\": 1,\n";
    j += "  \"program\": {\"name\": \"vellobrin\", \"version\": " + JsonString(VELLOBRIN_VERSION) +
         "},\n";
    j += "  \"driver\": {\"name\": " + JsonString(r.driverName) +
         ", \"library\": " + JsonString(r.driverLibrary) + "},\n";
    j += "  \"device\": " + JsonString(r.device) + ",\n";
    j += "  \"channels\": [" + channels + "],\n";
    j += "  \"columns\": [" + columns + "],\n";
    j += "  \"unit\": " + (mixed ? std::string("null") : JsonString(shared)) + ",\n";
    j += "  \"units\": [" + units + "],\n";
    j += "  \"quantities\": [" + quantities + "],\n";
    j += "  \"range\": 0,\n";
    j += "  \"interval_us\": " + ShortestText(r.intervalUs) + ",\n";
    j += "  \"sampling_rate_hz\": " + SamplingRateHz(r.intervalUs) + ",\n";
    j += "  \"samples_requested\": " + std::to_string(r.samplesRequested) + ",\n";
    j += "  \"samples_taken\": " + std::to_string(r.samplesTaken) + ",\n";
    j += "  \"thinning\": " + std::to_string(r.thinning) + ",\n";
    j += "  \"rows_written\": " + std::to_string(r.rowsWritten) + ",\n";
    j += "  \"max_samples_behind\": " + std::to_string(r.maxSamplesBehind) + ",\n";
    j += "  \"row_interval_s\": " + RowIntervalSeconds(r.intervalUs, r.thinning) + ",\n";
    j += "  \"start_utc\": " + JsonString(UtcIso8601(r.start)) + ",\n";
    j += "  \"end_utc\": " + JsonString(UtcIso8601(r.end)) + ",\n";
    j += "  \"outcome\": " + JsonString(r.outcome) + ",\n";
    if (r.outcome == "failed")
        j += "  \"error\": " + JsonString(r.error) + ",\n";
    // The HDF5 form closes the object here, so its last field has no comma; the CSV form goes on
    // with the description of its text layout.
    if (r.hdf5) {
        j += "  \"layout\": " + JsonString(kHdf5LayoutName) + ",\n";
        j += "  \"layout_version\": " + std::to_string(kHdf5LayoutVersion) + "\n";
        return j + "}\n";
    }
    j += "  \"csv\": {\n";
    j += "    \"header\": true,\n";
    j += std::string("    \"time_column\": ") + (r.timeColumn ? "true" : "false") + ",\n";
    j += std::string("    \"exact_values\": ") + (r.exactValues ? "true" : "false") + ",\n";
    j += "    \"separator\": \",\",\n";
    // Exact values have no fixed number of decimals, hence null.
    j += std::string("    \"decimals\": ") + (r.exactValues ? "null" : "3") + ",\n";
    j += "    \"line_end\": \"\\r\\n\",\n";
    j += "    \"trailing_separator\": true\n";
    j += "  }\n";
    j += "}\n";
    return j;
}

} // namespace metadata_detail

bool WriteRecordText(const std::string& path, const std::string& text, std::string* reason) {
    OutputFile file;
    if (!file.Open(path, reason, OutputFile::Stale::kTakeOver))
        return false;
    // Registered only once Open has succeeded, and cleared on both ways out below, so a later
    // abort does not act on a name this call is done with.
    SetFileToRemoveOnAbort(file.Temporary());
    std::size_t stored = 0;
    const bool written = file.Write(text.data(), text.size(), &stored, reason);
    if (written && file.Commit(reason)) {
        SetFileToRemoveOnAbort({});
        return true;
    }
    // Half a record helps no one; it is made again whole next time.
    if (written)
        ::unlink(file.Temporary().c_str());
    SetFileToRemoveOnAbort({});
    return false;
}

// record.hdf5 decides which of the two endings the text gets.
bool WriteMetadata(const std::string& path, const CaptureRecord& record, std::string* reason) {
    return WriteRecordText(path, metadata_detail::JsonRecord(record), reason);
}
