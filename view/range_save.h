// Saving the rows a window shows: the writer is the program's convert
// --from/--to (the view cannot reach it, the program hands it over), and the
// chooser of the file is a seam a test answers.
#ifndef VELLOBRIN_VIEW_RANGE_SAVE_H
#define VELLOBRIN_VIEW_RANGE_SAVE_H

#include <cstdint>
#include <functional>
#include <string>

class QWidget;

// Writes rows [first, end) of source to out, in the format out's extension
// names; false with *why when it cannot.
using RangeWriter = std::function<bool(const std::string& source, const std::string& out,
                                       int64_t first, int64_t end, std::string* why)>;
void SetRangeWriter(RangeWriter writer);
const RangeWriter& CurrentRangeWriter();

// The file a save goes to, "" when none is chosen. Unset: a QFileDialog.
using SaveChooser = std::function<std::string(QWidget* parent, const std::string& suggested)>;
void SetSaveChooser(SaveChooser chooser);
std::string ChooseSaveFile(QWidget* parent, const std::string& suggested);

#endif
