// The two ways of convert. Which one is chosen by what IN holds (the HDF5
// signature or not), never by its name.
#include "app/convert.h"

#include "app/capture_writer.h"
#include "app/metadata.h"
#include "app/record_attributes.h"
#include "cli/exit_status.h"
#include "cli/options.h"
#include "export/hdf5_reader.h"
#include "export/hdf5_writer.h"
#include "os/output_file.h"
#include "view/commands.h"
#include "view/csv_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace status = view_status;

void Say(const std::string& message) {
    std::fprintf(stderr, "vellobrin convert: %s\n", message.c_str());
}

// The record beside a CSV, as attributes: none when there is none; a
// warning, and none, when it is not a capture's record of these columns.
std::vector<Hdf5Attribute> CsvRecord(const std::string& csv, const CsvTable& table) {
    const std::string path = csv + ".json";
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<Hdf5Attribute> attributes;
    std::string why;
    // The CSV's text is not the HDF5 file's: its object is left out.
    if (!RecordAttributes(text.str(), {"csv"}, &attributes, &why)) {
        Say("warning: " + path + ": not the capture's record (" + why + "); it is left out");
        return {};
    }
    const Hdf5Attribute* format = FindAttribute(attributes, "format");
    const Hdf5Attribute* columns = FindAttribute(attributes, "columns");
    if (!format || format->kind != Hdf5Attribute::Kind::kText ||
        format->text != "vellobrin-capture-metadata") {
        Say("warning: " + path + ": not a capture's record; it is left out");
        return {};
    }
    if (!columns || columns->kind != Hdf5Attribute::Kind::kTexts ||
        columns->texts != table.columns) {
        Say("warning: " + path + ": its columns are not the file's; it is left out");
        return {};
    }
    attributes.push_back(Hdf5Attribute::Text("layout", kHdf5LayoutName));
    attributes.push_back(Hdf5Attribute::Integer("layout_version", kHdf5LayoutVersion));
    return attributes;
}

int CsvToHdf5(const std::string& in, const std::string& out) {
    if (out == "-") {
        Say("OUT -: an HDF5 file needs a file it can seek in, not standard output");
        return status::kBadOption;
    }
    // Under OUT.part, locked, put in OUT's place only once whole.
    OutputFile file;
    std::string reason;
    if (!file.Open(out, &reason)) {
        Say("cannot create " + out + ": " + reason);
        return status::kUnwritable;
    }
    if (!file.IsRegularFile()) {
        Say("cannot create " + out + ": an HDF5 file needs a regular file it can seek in");
        return status::kUnwritable;
    }
    Hdf5Writer writer;
    std::vector<Hdf5Attribute> record;
    bool created = false;
    CsvTable table;
    std::string message;
    const CsvStreamStatus read = StreamCsvFile(
        in, &table,
        [&](const CsvTable& head) {
            record = CsvRecord(in, head);
            created = writer.Create(file.Temporary(), head.columns, record);
            return created;
        },
        [&](const float* values, const double*, int64_t rows) {
            return writer.Append(values, rows);
        },
        &message);
    for (const std::string& w : table.warnings)
        Say("warning: " + w);
    auto unwritable = [&]() {
        Say("cannot write " + out + ": " + writer.Error() + " (" +
            std::to_string(writer.RowsWritten()) + " rows written)");
        file.Discard();
        return status::kUnwritable;
    };
    if (read == CsvStreamStatus::kStopped)
        return unwritable();
    if (read != CsvStreamStatus::kRead) {
        Say(message);
        file.Discard();
        return read == CsvStreamStatus::kUnreadable ? status::kUnreadable : status::kMalformed;
    }
    std::vector<Hdf5Attribute> end;
    if (!record.empty()) {
        end.push_back(Hdf5Attribute::Integer("rows_written", table.rows));
    } else if (table.timeColumn && table.rows > 1) {
        // Without the record the time column still gives the rows' spacing.
        Hdf5Attribute interval;
        interval.name = "row_interval_s";
        interval.kind = Hdf5Attribute::Kind::kNumber;
        interval.number = (table.lastTime - table.firstTime) / static_cast<double>(table.rows - 1);
        end.push_back(interval);
    }
    if (!writer.Finish(end))
        return unwritable();
    if (!file.Commit(&reason)) {
        Say("cannot write " + out + ": " + reason);
        return status::kUnwritable;
    }
    return status::kDone;
}

// The record of an HDF5 capture as the JSON beside its CSV, with the CSV's
// text described as the dialog writes it.
std::string CsvRecordText(std::vector<Hdf5Attribute> attributes, int64_t rows) {
    std::vector<Hdf5Attribute> kept;
    for (Hdf5Attribute& a : attributes) {
        if (a.name == "layout" || a.name == "layout_version" || a.name.rfind("csv.", 0) == 0)
            continue;
        if (a.name == "rows_written")
            a = Hdf5Attribute::Integer("rows_written", rows);
        kept.push_back(std::move(a));
    }
    auto flag = [](const char* name, bool value) {
        Hdf5Attribute a;
        a.name = name;
        a.kind = Hdf5Attribute::Kind::kBool;
        a.flag = value;
        return a;
    };
    kept.push_back(flag("csv.header", true));
    kept.push_back(flag("csv.time_column", false));
    kept.push_back(flag("csv.exact_values", false));
    kept.push_back(Hdf5Attribute::Text("csv.separator", ","));
    kept.push_back(Hdf5Attribute::Integer("csv.decimals", 3));
    kept.push_back(Hdf5Attribute::Text("csv.line_end", "\r\n"));
    kept.push_back(flag("csv.trailing_separator", true));
    return AttributesJson(kept);
}

int Hdf5ToCsv(const std::string& in, const std::string& out) {
    Hdf5Reader reader;
    std::string message;
    const Hdf5Reader::Status opened = reader.Open(in, &message);
    if (opened != Hdf5Reader::Status::kRead) {
        Say(in + ": " + message);
        return opened == Hdf5Reader::Status::kUnreadable ? status::kUnreadable : status::kMalformed;
    }
    // The dialog's header names the ticked channels CH0 to CH3 in order.
    int32_t ticks[4] = {0, 0, 0, 0};
    int last = -1;
    for (const std::string& name : reader.Columns()) {
        const int n = name.size() == 3 && name.rfind("CH", 0) == 0 ? name[2] - '0' : -1;
        if (n <= last || n > 3) {
            Say(in + ": the column \"" + name +
                "\" has no place in the dialog's CSV, whose columns are CH0 to CH3 in order");
            return status::kMalformed;
        }
        ticks[n] = 1;
        last = n;
    }
    OutputFile file;
    std::string reason;
    if (!file.Open(out, &reason)) {
        Say("cannot create " + out + ": " + reason);
        return status::kUnwritable;
    }
    constexpr int32_t kRows = 1 << 16;
    CaptureWriter writer(file, reader.Channels(), 1, CsvLayout{}, kRows);
    bool ok = writer.Header(ticks);
    for (int64_t first = 0; ok && first < reader.Rows(); first += kRows) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(kRows, reader.Rows() - first));
        if (!reader.Read(first, n, writer.ReadBuffer(), &message)) {
            Say(in + ": " + message);
            file.Discard();
            return status::kMalformed;
        }
        ok = writer.Samples(n);
    }
    if (!ok || !file.Commit(&reason)) {
        Say("cannot write " + file.Name() + ": " + (ok ? reason : writer.Error()) + " (" +
            std::to_string(writer.RowsWritten()) + " rows written)");
        file.Discard();
        return status::kUnwritable;
    }
    const Hdf5Attribute* format = FindAttribute(reader.Attributes(), "format");
    if (out != "-" && format && format->kind == Hdf5Attribute::Kind::kText &&
        format->text == "vellobrin-capture-metadata" &&
        !WriteRecordText(out + ".json", CsvRecordText(reader.Attributes(), reader.Rows()),
                         &reason)) {
        Say("cannot write the record " + out + ".json: " + reason);
        return status::kUnwritable;
    }
    return status::kDone;
}

int Convert(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    std::string message;
    switch (ParseCommandLine(ConvertCommand(), args, &files, &message)) {
    case CliParse::kHelp:
        std::fputs(message.c_str(), stdout);
        return status::kDone;
    case CliParse::kError:
        Say(message);
        return status::kBadOption;
    case CliParse::kRun:
        break;
    }
    const std::string& in = files[0];
    const std::string& out = files[1];
    if (in == "-") {
        Say("IN -: the file is read twice over for HDF5; give its name");
        return status::kBadOption;
    }
    if (out != "-" && SameFile(in, out)) {
        Say(out + " is " + in + " itself");
        return status::kBadOption;
    }
    const int fd = ::open(in.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); // never waits on a FIFO
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Say(in + ": cannot be read: " +
            (fd < 0                ? std::strerror(errno)
             : S_ISDIR(st.st_mode) ? "a folder"
                                   : "not a regular file"));
        if (fd >= 0)
            ::close(fd);
        return status::kUnreadable;
    }
    const bool hdf5 = HasHdf5Signature(fd);
    ::close(fd);
    return hdf5 ? Hdf5ToCsv(in, out) : CsvToHdf5(in, out);
}

} // namespace

CliCommand ConvertCommand() {
    CliCommand c;
    c.name = "convert";
    c.usage = "IN OUT";
    c.summary = "turn a saved CSV into an HDF5 capture, or an HDF5 capture into CSV";
    c.description =
        "Converts a file the program saved to the other format, reading it once from\n"
        "start to end: a CSV in the program's layout (the dialog's save or vellobrin\n"
        "capture, with the capture's record IN.json where there is one) becomes a\n"
        "capture's HDF5 file, with the record as its attributes; an HDF5 capture\n"
        "becomes a CSV in the dialog's own bytes (three decimals, CR LF, the header\n"
        "with its trailing comma), with the record beside it as OUT.json. Which way is\n"
        "told by what IN holds, not by its name. OUT is written under OUT.part and put\n"
        "in place when it is whole; - is standard output for a CSV.\n";
    c.operandName = "IN OUT";
    c.minOperands = c.maxOperands = 2;
    c.statuses = {kExitCompleted, kExitUsage,      kExitOutput,
                  kExitNoMemory,  kExitUnreadable, kExitMalformed};
    c.example = "  vellobrin convert run.csv run.h5\n";
    return c;
}

std::string ConvertHelp() {
    return CommandHelp("vellobrin", ConvertCommand());
}

int RunConvert(const std::vector<std::string>& args) {
    try {
        return Convert(args);
    } catch (const std::bad_alloc&) {
        Say("not enough memory");
        return status::kNoMemory;
    }
}
