// The two ways of convert. Which one is chosen by what IN holds (the HDF5
// signature or not), never by its name.
#include "app/convert.h"

#include "app/capture_writer.h"
#include "app/metadata.h"
#include "app/record_attributes.h"
#include "export/hdf5_reader.h"
#include "export/hdf5_writer.h"
#include "export/output_file.h"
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

const char kHelp[] = R"(Usage: vellobrin convert IN OUT
Converts a file the program saved to the other format, reading it once from
start to end: a CSV in the program's layout (the dialog's save or vellobrin
capture, with the capture's record IN.json where there is one) becomes a
capture's HDF5 file, with the record as its attributes; an HDF5 capture
becomes a CSV in the dialog's own bytes (three decimals, CR LF, the header
with its trailing comma), with the record beside it as OUT.json. Which way is
told by what IN holds, not by its name. OUT is created or replaced; - is
standard output for a CSV.

Options:
  -h, --help
      Show this help.

Exit status:
  0    converted (warnings, such as a last line cut short, on standard error)
  2    an argument is refused
  4    OUT cannot be created or written (no such folder, disk full, ...)
  5    not enough memory
  6    IN cannot be read (no such file, no permission, a folder)
  7    IN is in neither layout, or is cut short or damaged; the message says
       where and what is wrong

Example:
  vellobrin convert run.csv run.h5
)";

void Say(const std::string& message) {
    std::fprintf(stderr, "vellobrin convert: %s\n", message.c_str());
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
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
    Hdf5Writer writer;
    std::vector<Hdf5Attribute> record;
    bool created = false;
    CsvTable table;
    std::string message;
    const CsvStreamStatus read = StreamCsvFile(
        in, &table,
        [&](const CsvTable& head) {
            record = CsvRecord(in, head);
            created = writer.Create(out, head.columns, record);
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
        if (created)
            ::unlink(out.c_str());
        return status::kUnwritable;
    };
    if (read == CsvStreamStatus::kStopped)
        return unwritable();
    if (read != CsvStreamStatus::kRead) {
        Say(message);
        if (created)
            ::unlink(out.c_str());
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

bool WriteRecord(const std::string& path, const std::string& text, std::string* reason) {
    const std::string temporary = MetadataTemporaryName(path);
    OutputFile file;
    if (!file.Open(temporary, reason))
        return false;
    std::size_t stored = 0;
    const bool written =
        file.Write(text.data(), text.size(), &stored, reason) && file.Close(reason);
    if (written && std::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    if (written)
        *reason = std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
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
    if (!ok || !file.Close(&reason)) {
        Say("cannot write " + file.Name() + ": " + (ok ? reason : writer.Error()) + " (" +
            std::to_string(writer.RowsWritten()) + " rows written)");
        file.Discard();
        return status::kUnwritable;
    }
    const Hdf5Attribute* format = FindAttribute(reader.Attributes(), "format");
    if (out != "-" && format && format->kind == Hdf5Attribute::Kind::kText &&
        format->text == "vellobrin-capture-metadata" &&
        !WriteRecord(out + ".json", CsvRecordText(reader.Attributes(), reader.Rows()), &reason)) {
        Say("cannot write the record " + out + ".json: " + reason);
        return status::kUnwritable;
    }
    return status::kDone;
}

int Convert(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return status::kDone;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            Say("unknown option " + arg + " (see vellobrin convert --help)");
            return status::kBadOption;
        }
        files.push_back(arg);
    }
    if (files.size() != 2) {
        Say("IN and OUT are needed, and nothing else (see vellobrin convert --help)");
        return status::kBadOption;
    }
    const std::string& in = files[0];
    const std::string& out = files[1];
    if (in == "-") {
        Say("IN -: the file is read twice over for HDF5; give its name");
        return status::kBadOption;
    }
    if (SameFile(in, out)) {
        Say(out + " is " + in + " itself");
        return status::kBadOption;
    }
    const int fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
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

std::string ConvertHelp() {
    return kHelp;
}

int RunConvert(const std::vector<std::string>& args) {
    try {
        return Convert(args);
    } catch (const std::bad_alloc&) {
        Say("not enough memory");
        return status::kNoMemory;
    }
}
