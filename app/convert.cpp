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
#include "view/file_waveform.h"
#include "view/row_range.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <optional>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace status = view_status;

// Set while the window saves its rows: what would be said is kept for it.
std::string* g_said = nullptr;

// Each message becomes one line on stderr or, while WriteRowRange has g_said set, one more line of
// the caller's text: a warning and then an error come out as two lines joined by a line end.
void Say(const std::string& message) {
    if (g_said) {
        *g_said += (g_said->empty() ? "" : "\n") + message;
        return;
    }
    std::fprintf(stderr, "vellobrin convert: %s\n", message.c_str());
}

struct ConvertOptions {
    // Kept as text until the file's row interval is known, for only then can RowRange tell which
    // rows they mean.
    std::optional<std::string> from, to;
};
CliCommand ConvertTable(ConvertOptions* o);

// The rows of IN that go into OUT: all of them unless --from or --to cut
// them, and then OUT's record says where they came from.
struct Cut {
    // The defaults let every row through, so the converters count with a Cut whether one was asked
    // for or not; this flag only decides whether the record is rewritten.
    bool given = false;
    int64_t first = 0;
    int64_t end = std::numeric_limits<int64_t>::max();
    std::string source;

    // Its end within a file of all rows, never before its first (a file
    // that shrank since it was measured gives no rows, not fewer than none).
    int64_t End(int64_t all) const { return std::max(first, std::min(end, all)); }
    // A cut from row 10 to 20 of a file with only 5 rows ends at max(10, min(20, 5)) = 10, so it
    // has 0 rows.
    int64_t Rows(int64_t all) const { return End(all) - first; }
    // The part of rows [at, at + n) that lies within the cut.
    std::pair<int64_t, int64_t> Within(int64_t at, int64_t n) const {
        // Gives how many rows of the batch to skip and how many to take. For a cut of [100, 250),
        // 64 rows from 64 give {36, 28}, and 100 rows from 200 give {0, 50}. A batch wholly before
        // the cut, 64 rows from 0, gives {100, 0}, a skip past its own end, so the count must be
        // looked at first.
        const int64_t from = std::max(at, first);
        const int64_t to = std::min(at + n, end);
        return {from - at, std::max<int64_t>(0, to - from)};
    }
};

// What a cut's record says of the rows it holds, in place of the source's.
void DescribeCut(const Cut& cut, int64_t rows, std::vector<Hdf5Attribute>* attributes) {
    if (!cut.given)
        return;
    std::vector<Hdf5Attribute> kept;
    // The source's counts and any older source_ entries go, so a cut made from a cut names the
    // file it was read from directly and its rows there. Keeping them would leave two values under
    // one name.
    for (Hdf5Attribute& a : *attributes)
        if (a.name != "rows_written" && a.name != "samples_taken" &&
            a.name.rfind("source_", 0) != 0)
            kept.push_back(std::move(a));
    kept.push_back(Hdf5Attribute::Integer("samples_taken", rows));
    kept.push_back(Hdf5Attribute::Integer("rows_written", rows));
    kept.push_back(Hdf5Attribute::Text("source_file", cut.source));
    kept.push_back(Hdf5Attribute::Integer("source_first_row", cut.first));
    kept.push_back(Hdf5Attribute::Integer("source_rows", rows));
    *attributes = std::move(kept);
}

std::vector<Hdf5Attribute> Described(std::vector<Hdf5Attribute> attributes, const Cut& cut,
                                     int64_t end) {
    DescribeCut(cut, end - cut.first, &attributes);
    return attributes;
}

// The dialog's header names the ticked channels CH0 to CH3 in order.
bool DialogTicks(const std::string& in, const std::vector<std::string>& columns,
                 int32_t (&ticks)[4]) {
    int last = -1;
    for (const std::string& name : columns) {
        // CH2 gives 2, while CH10 fails on its length and gives -1. As last begins at -1, the one
        // test below refuses a strange name, a repeated channel and one out of order. CH0 and CH2
        // alone pass and make the ticks {1, 0, 1, 0}. Only ones are set here, so the caller must
        // hand in zeros.
        const int n = name.size() == 3 && name.rfind("CH", 0) == 0 ? name[2] - '0' : -1;
        if (n <= last || n > 3) {
            Say(in + ": the column \"" + name +
                "\" has no place in the dialog's CSV, whose columns are CH0 to CH3 in order");
            return false;
        }
        ticks[n] = 1;
        last = n;
    }
    return true;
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
    // These two belong to the HDF5 file, and CsvRecordText drops them again on the way to a CSV.
    // With them a record taken here is never empty, and the callers read an empty one as no
    // record.
    attributes.push_back(Hdf5Attribute::Text("layout", kHdf5LayoutName));
    attributes.push_back(Hdf5Attribute::Integer("layout_version", kHdf5LayoutVersion));
    return attributes;
}

// OUT for an HDF5 file: under OUT.part, locked, put in OUT's place only once
// whole; it must be a file the library can seek in. 0, or the status said.
int OpenHdf5Output(const std::string& out, OutputFile* file, std::string* reason) {
    if (out == "-") {
        Say("OUT -: an HDF5 file needs a file it can seek in, not standard output");
        return status::kBadOption;
    }
    if (!file->Open(out, reason)) {
        Say("cannot create " + out + ": " + *reason);
        return status::kUnwritable;
    }
    if (!file->IsRegularFile()) {
        Say("cannot create " + out + ": an HDF5 file needs a regular file it can seek in");
        return status::kUnwritable;
    }
    return status::kDone;
}

// IN as an HDF5 capture. 0, or the status said.
int OpenHdf5Input(const std::string& in, Hdf5Reader* reader, std::string* message) {
    const Hdf5Reader::Status opened = reader->Open(in, message);
    if (opened == Hdf5Reader::Status::kRead)
        return status::kDone;
    Say(in + ": " + *message);
    return opened == Hdf5Reader::Status::kUnreadable ? status::kUnreadable : status::kMalformed;
}

int CsvToHdf5(const std::string& in, const std::string& out, const Cut& cut) {
    OutputFile file;
    std::string reason;
    if (const int refused = OpenHdf5Output(out, &file, &reason); refused != status::kDone)
        return refused;
    Hdf5Writer writer;
    std::vector<Hdf5Attribute> record;
    bool created = false;
    CsvTable table;
    std::string message;
    int64_t seen = 0;
    std::size_t width = 0;
    // StreamCsvFile calls the first function with the columns and the second with each batch of
    // rows. Either one stops the reading by returning false, which comes back as kStopped.
    const CsvStreamStatus read = StreamCsvFile(
        in, &table,
        [&](const CsvTable& head) {
            record = CsvRecord(in, head);
            width = head.columns.size();
            created = writer.Create(file.Temporary(), head.columns, record);
            return created;
        },
        [&](const float* values, const double*, int64_t rows) {
            // seen is the number in the file of the batch's first row and moves on by the whole
            // batch, cut or not. skip counts rows and the values lie row after row, so the start
            // is skip times width floats in.
            const auto [skip, n] = cut.Within(seen, rows);
            seen += rows;
            return n == 0 || writer.Append(values + static_cast<std::size_t>(skip) * width, n);
        },
        &message);
    for (const std::string& w : table.warnings)
        Say("warning: " + w);
    // Both callbacks return false only when the writer fails, so a stopped stream and a failed
    // Finish share this: the writer holds the reason for each.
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
        // The count is known only now, after the last row, so it goes in with Finish. For a cut,
        // DescribeCut below gives the count of the cut instead.
        if (!cut.given)
            end.push_back(Hdf5Attribute::Integer("rows_written", table.rows));
    } else if (table.timeColumn && table.rows > 1) {
        // Without the record the time column still gives the rows' spacing.
        Hdf5Attribute interval;
        interval.name = "row_interval_s";
        interval.kind = Hdf5Attribute::Kind::kNumber;
        // 5 rows have 4 gaps between them: times from 0 to 0.004 s give 0.001 s. The test for more
        // than one row keeps the divisor from being 0.
        interval.number = (table.lastTime - table.firstTime) / static_cast<double>(table.rows - 1);
        end.push_back(interval);
    }
    DescribeCut(cut, cut.Rows(table.rows), &end);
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
        // The layout entries describe the HDF5 file and the csv ones a CSV's text, which is
        // described anew below.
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
    // Fixed values, not read from a layout: they describe what CaptureWriter writes from the
    // CsvLayout{} of both callers, so a change to that default needs the same change here.
    kept.push_back(flag("csv.header", true));
    kept.push_back(flag("csv.time_column", false));
    kept.push_back(flag("csv.exact_values", false));
    kept.push_back(Hdf5Attribute::Text("csv.separator", ","));
    kept.push_back(Hdf5Attribute::Integer("csv.decimals", 3));
    kept.push_back(Hdf5Attribute::Text("csv.line_end", "\r\n"));
    kept.push_back(flag("csv.trailing_separator", true));
    return AttributesJson(kept);
}

int Hdf5ToCsv(const std::string& in, const std::string& out, const Cut& cut) {
    Hdf5Reader reader;
    std::string message;
    // The input and its columns are checked before OUT is opened, so a refused file leaves OUT
    // untouched.
    if (const int refused = OpenHdf5Input(in, &reader, &message); refused != status::kDone)
        return refused;
    int32_t ticks[4] = {0, 0, 0, 0};
    if (!DialogTicks(in, reader.Columns(), ticks))
        return status::kMalformed;
    const int64_t end = cut.End(reader.Rows());
    OutputFile file;
    std::string reason;
    if (!file.Open(out, &reason)) {
        Say("cannot create " + out + ": " + reason);
        return status::kUnwritable;
    }
    constexpr int32_t kRows = 1 << 16;
    // Step 1 keeps every row, and the room equals the size of a read, so each batch fits the
    // writer's buffer.
    CaptureWriter writer(file, reader.Channels(), 1, CsvLayout{}, kRows);
    bool ok = writer.Header(ticks);
    // 150000 rows go in reads of 65536, 65536 and 18928. A first at or past end, as with an empty
    // cut, gives a file with only the header.
    for (int64_t first = cut.first; ok && first < end; first += kRows) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(kRows, end - first));
        if (!reader.Read(first, n, writer.ReadBuffer(), &message)) {
            Say(in + ": " + message);
            file.Discard();
            return status::kMalformed;
        }
        ok = writer.Samples(n);
    }
    // Commit runs only if every write went well, so ok tells whose reason to give: still true, the
    // commit failed; false, the writer did.
    if (!ok || !file.Commit(&reason)) {
        Say("cannot write " + file.Name() + ": " + (ok ? reason : writer.Error()) + " (" +
            std::to_string(writer.RowsWritten()) + " rows written)");
        file.Discard();
        return status::kUnwritable;
    }
    const Hdf5Attribute* format = FindAttribute(reader.Attributes(), "format");
    // Standard output has no place beside it for a record. The CSV is already in place by now, so
    // a failure here is reported by the status but does not take the CSV back.
    if (out != "-" && format && format->kind == Hdf5Attribute::Kind::kText &&
        format->text == "vellobrin-capture-metadata" &&
        !WriteRecordText(out + ".json",
                         CsvRecordText(Described(reader.Attributes(), cut, end), end - cut.first),
                         &reason)) {
        Say("cannot write the record " + out + ".json: " + reason);
        return status::kUnwritable;
    }
    return status::kDone;
}

// A range of an HDF5 capture as an HDF5 capture, with its attributes.
int Hdf5ToHdf5(const std::string& in, const std::string& out, const Cut& cut) {
    Hdf5Reader reader;
    std::string message;
    if (const int refused = OpenHdf5Input(in, &reader, &message); refused != status::kDone)
        return refused;
    OutputFile file;
    std::string reason;
    if (const int refused = OpenHdf5Output(out, &file, &reason); refused != status::kDone)
        return refused;
    const int64_t end = cut.End(reader.Rows());
    Hdf5Writer writer;
    // Passes on all the source's attributes; those that differ in the result are given to Finish
    // once the rows are in.
    bool ok = writer.Create(file.Temporary(), reader.Columns(), reader.Attributes());
    constexpr int64_t kRows = 1 << 16;
    std::vector<float> buffer(static_cast<std::size_t>(kRows) *
                              static_cast<std::size_t>(reader.Channels()));
    for (int64_t first = cut.first; ok && first < end; first += kRows) {
        const int64_t n = std::min(kRows, end - first);
        if (!reader.Read(first, n, buffer.data(), &message)) {
            Say(in + ": " + message);
            file.Discard();
            return status::kMalformed;
        }
        ok = writer.Append(buffer.data(), n);
    }
    std::vector<Hdf5Attribute> described;
    // Renewed only where the source had the count; a cut's count comes from DescribeCut, which
    // drops this one first.
    if (const Hdf5Attribute* rows = FindAttribute(reader.Attributes(), "rows_written"))
        described.push_back(Hdf5Attribute::Integer(rows->name, end - cut.first));
    DescribeCut(cut, end - cut.first, &described);
    // The order of the tests is the order of the work: Finish after the last row, Commit after
    // Finish, and neither after a failure. The reason is filled by Commit, so while it is empty
    // the writer's own error is given.
    if (!ok || !writer.Finish(described) || !file.Commit(&reason)) {
        Say("cannot write " + out + ": " + (reason.empty() ? writer.Error() : reason) + " (" +
            std::to_string(writer.RowsWritten()) + " rows written)");
        file.Discard();
        return status::kUnwritable;
    }
    return status::kDone;
}

// A range of a CSV in the program's layout as the dialog's CSV, with the
// record beside it when the source has one.
int CsvToCsv(const std::string& in, const std::string& out, const Cut& cut) {
    OutputFile file;
    std::string reason;
    if (!file.Open(out, &reason)) {
        Say("cannot create " + out + ": " + reason);
        return status::kUnwritable;
    }
    constexpr int32_t kRows = 1 << 16;
    // Made only when the header has been read, since its buffer depends on the number of columns.
    std::unique_ptr<CaptureWriter> writer;
    std::vector<Hdf5Attribute> record;
    CsvTable table;
    std::string message;
    int64_t seen = 0;
    std::size_t width = 0;
    // Sets a refusal of the columns apart from a failed write, as both stop the stream with
    // kStopped. It is looked at first below, and nothing more is said there since DialogTicks has
    // told why.
    bool refused = false;
    const CsvStreamStatus read = StreamCsvFile(
        in, &table,
        [&](const CsvTable& head) {
            int32_t ticks[4] = {0, 0, 0, 0};
            if (!DialogTicks(in, head.columns, ticks)) {
                refused = true;
                return false;
            }
            record = CsvRecord(in, head);
            width = head.columns.size();
            writer = std::make_unique<CaptureWriter>(file, static_cast<int>(width), 1, CsvLayout{},
                                                     kRows);
            return writer->Header(ticks);
        },
        [&](const float* values, const double*, int64_t rows) {
            auto [skip, n] = cut.Within(seen, rows);
            seen += rows;
            // The size of a batch is the reader's choice, so it goes over in pieces that fit the
            // writer's buffer: 100000 rows become 65536 and 34464.
            while (n > 0) {
                const auto piece = static_cast<int32_t>(std::min<int64_t>(n, kRows));
                std::copy_n(values + static_cast<std::size_t>(skip) * width,
                            static_cast<std::size_t>(piece) * width, writer->ReadBuffer());
                if (!writer->Samples(piece))
                    return false;
                skip += piece;
                n -= piece;
            }
            return true;
        },
        &message);
    for (const std::string& w : table.warnings)
        Say("warning: " + w);
    if (refused) {
        file.Discard();
        return status::kMalformed;
    }
    if (read == CsvStreamStatus::kUnreadable || read == CsvStreamStatus::kMalformed) {
        Say(message);
        file.Discard();
        return read == CsvStreamStatus::kUnreadable ? status::kUnreadable : status::kMalformed;
    }
    if (read == CsvStreamStatus::kStopped || !file.Commit(&reason)) {
        // Only one of the two texts is filled: the writer's when the stream stopped, the commit's
        // when it ran to its end.
        Say("cannot write " + file.Name() + ": " + (writer ? writer->Error() : "") + reason);
        file.Discard();
        return status::kUnwritable;
    }
    // table.rows counts the whole file, so the cut's share is worked out from it; adding cut.first
    // below makes the end row that Described takes off again.
    const int64_t rows = cut.Rows(table.rows);
    if (out != "-" && !record.empty() &&
        !WriteRecordText(out + ".json",
                         CsvRecordText(Described(record, cut, cut.first + rows), rows), &reason)) {
        Say("cannot write the record " + out + ".json: " + reason);
        return status::kUnwritable;
    }
    return status::kDone;
}

// OUT's format by its extension when it names one, else the other of IN's.
bool WantsHdf5(const std::string& out, bool inHdf5) {
    const std::size_t slash = out.rfind('/');
    const std::size_t dot = out.rfind('.');
    // A dot before the last slash belongs to a folder: "runs.d/out" has no extension, while
    // "runs.d/out.H5" gives .h5 once in small letters.
    std::string extension = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                                ? ""
                                : out.substr(dot);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".csv")
        return false;
    if (extension == ".h5" || extension == ".hdf5")
        return true;
    return !inHdf5;
}

int Convert(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    std::string message;
    ConvertOptions options;
    // The table's setters write into options, so it must live until the parse is done; the two
    // operands the table asks for make files[0] and files[1] good below.
    switch (ParseCommandLine(ConvertTable(&options), args, &files, &message)) {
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
    Cut cut;
    if (options.from || options.to) {
        // The rows as plot reads them: the same record, the same interval.
        FileWaveform source;
        // A cut costs a full reading before the conversion, for the row interval and the number of
        // rows that turn T into row numbers.
        if (const CsvStatus read = LoadWaveformFile(in, &source); read != CsvStatus::kRead) {
            Say(source.message);
            return read == CsvStatus::kUnreadable ? status::kUnreadable : status::kMalformed;
        }
        std::string why;
        if (!RowRange(options.from, options.to, source.waveform->secondsPerRow,
                      source.waveform->Rows(), &cut.first, &cut.end, &why)) {
            Say(why);
            return status::kBadOption;
        }
        cut.given = true;
        cut.source = in;
    }
    // Standard output keeps to the other format, as it always has.
    const bool toHdf5 = out == "-" ? !hdf5 : WantsHdf5(out, hdf5);
    // A CSV bound for standard output lands in CsvToHdf5, which refuses it; an HDF5 file goes out
    // as CSV.
    if (hdf5)
        return toHdf5 ? Hdf5ToHdf5(in, out, cut) : Hdf5ToCsv(in, out, cut);
    return toHdf5 ? CsvToHdf5(in, out, cut) : CsvToCsv(in, out, cut);
}

const char kRangeText[] = "Only the rows from T up to T, each row in full: seconds when the "
                          "capture's record gives the interval (a unit may follow: 2ms, 150us), "
                          "rows otherwise, as plot --from/--to.";

CliCommand ConvertTable(ConvertOptions* o) {
    auto valued = [](const char* name, std::optional<std::string>* into) {
        CliOption option;
        option.name = name;
        option.valueName = "T";
        option.description = kRangeText;
        // Keeps the text unjudged, so the last of several wins and a bad value is told only by
        // RowRange. The pointer reaches into the ConvertOptions given, which must live as long as
        // the table is used for parsing.
        option.set = [into](const std::string& value, std::string*) {
            *into = value;
            return true;
        };
        return option;
    };
    CliCommand c;
    c.options = {valued("from", &o->from), valued("to", &o->to)};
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
        "in place when it is whole; - is standard output for a CSV. OUT named .csv,\n"
        ".h5 or .hdf5 is written in that format, so a range of a file can be cut out\n"
        "in its own format too; the record of a range names its source_file,\n"
        "source_first_row and source_rows.\n";
    c.operandName = "IN OUT";
    c.minOperands = c.maxOperands = 2;
    c.statuses = {kExitCompleted, kExitUsage,      kExitOutput,
                  kExitNoMemory,  kExitUnreadable, kExitMalformed};
    c.example = "  vellobrin convert run.csv run.h5\n"
                "  vellobrin convert run.h5 burst.csv --from 1.5ms --to 2ms\n";
    return c;
}

} // namespace

CliCommand ConvertCommand() {
    // Static because the table's setters keep pointers into it after this returns. Convert makes
    // its own table for its parse and never reads this one.
    static ConvertOptions unused;
    return ConvertTable(&unused);
}

std::string ConvertHelp() {
    return CommandHelp("vellobrin", ConvertCommand());
}

bool WriteRowRange(const std::string& source, const std::string& out, int64_t first, int64_t end,
                   std::string* why) {
    why->clear();
    // Points Say at the caller's text for this call and back to stderr on every way out,
    // exceptions included. g_said is one plain global, so two calls must not overlap, nor may a
    // convert run meanwhile.
    struct Keep {
        explicit Keep(std::string* into) { g_said = into; }
        ~Keep() { g_said = nullptr; }
    } keep(why);
    if (SameFile(source, out)) {
        Say(out + " is " + source + " itself");
        return false;
    }
    const int fd = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        Say(source + ": cannot be read: " + std::strerror(errno));
        return false;
    }
    const bool hdf5 = HasHdf5Signature(fd);
    ::close(fd);
    Cut cut;
    cut.given = true;
    cut.first = first;
    cut.end = end;
    cut.source = source;
    try {
        // The flag goes in turned round, since WantsHdf5 falls back to the other format: an HDF5
        // source with OUT "burst" asks with false and gets true, so the rows keep the source's
        // format.
        const bool toHdf5 = WantsHdf5(out, !hdf5);
        const int done = hdf5
                             ? (toHdf5 ? Hdf5ToHdf5(source, out, cut) : Hdf5ToCsv(source, out, cut))
                             : (toHdf5 ? CsvToHdf5(source, out, cut) : CsvToCsv(source, out, cut));
        return done == status::kDone;
    } catch (const std::bad_alloc&) {
        Say("not enough memory");
        return false;
    }
}

int RunConvert(const std::vector<std::string>& args) {
    // Memory can run out in the writer's constructor or in the buffers here; caught at this point,
    // it becomes an exit status in place of an abort.
    try {
        return Convert(args);
    } catch (const std::bad_alloc&) {
        Say("not enough memory");
        return status::kNoMemory;
    }
}
