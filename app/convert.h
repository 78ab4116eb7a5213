// `vellobrin convert IN OUT`: a CSV in the program's layout to a capture's
// HDF5 file, and an HDF5 capture back to the dialog's CSV, both streamed.
#ifndef VELLOBRIN_APP_CONVERT_H
#define VELLOBRIN_APP_CONVERT_H

#include <cstdint>
#include <string>
#include <vector>

// The arguments after the command's name; the exit status (cli/exit_status.h:
// 0, 2, 4, 5, 6, 7).
int RunConvert(const std::vector<std::string>& args);
std::string ConvertHelp();
// Rows [first, end) of source written to out as convert --from/--to writes
// them, in the format out's extension names (else source's own); false with
// what went wrong in *why.
bool WriteRowRange(const std::string& source, const std::string& out, int64_t first, int64_t end,
                   std::string* why);
// Its table, for the program's help and completion.
struct CliCommand ConvertCommand();

#endif
