/*
 * Keeps two replaceable callbacks for the whole process; choosing a file falls back to Qt's
 * dialog, while writing has no fallback.
 */
#include "view/range_save.h"

#include <QFileDialog>

namespace {

RangeWriter& Writer() {
    static RangeWriter writer;
    return writer;
}

SaveChooser& Chooser() {
    static SaveChooser chooser;
    return chooser;
}

} // namespace

void SetRangeWriter(RangeWriter writer) {
    Writer() = std::move(writer);
}

// Empty until set, so test it before calling; the reference also sees later replacements.
const RangeWriter& CurrentRangeWriter() {
    return Writer();
}

void SetSaveChooser(SaveChooser chooser) {
    Chooser() = std::move(chooser);
}

std::string ChooseSaveFile(QWidget* parent, const std::string& suggested) {
    if (Chooser())
        return Chooser()(parent, suggested);
    // Cancelling yields a null QString, which converts to "".
    return QFileDialog::getSaveFileName(parent, QString::fromUtf8("表示範囲を保存"),
                                        QString::fromStdString(suggested),
                                        "CSV (*.csv);;HDF5 (*.h5 *.hdf5)")
        .toStdString();
}
