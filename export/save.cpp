// The "データ保存" command: choose a file and write the held samples to it.
#include "dialog/VellobrinDlg.h"
#include "export/csv_writer.h"
#include "framework/file.h"
#include "framework/filedialog.h"

namespace {
// What the rows are read from. Handlers run at each progress point, so the
// writer re-reads the held data and the thinning there: a run that completes
// meanwhile supplies the remaining rows, and an exit that releases the data
// leaves the writer on the buffer it already holds.
struct DialogRows {
    CVellobrinDlg& dlg;
    HeldDataPtr Data() const { return dlg.m_pData; }
    int32_t Thinning() const { return dlg.m_lThinning; }
    void Progress(int percent) {
        dlg.PumpPendingMessages();
        dlg.FormatStatus("データ保存中：%d%%\r", percent);
        dlg.UpdateData(FALSE);
    }
};
} // namespace

void CVellobrinDlg::OnBnClickedSave() {
    if (!m_pData) {
        SetStatus("保存するデータが存在しません。\r\n");
        UpdateData(FALSE);
        return;
    }
    CFileDialog chooser(FALSE, "csv", "Vellobrin.csv", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                        "CSVファイル (*.csv)|*.csv|", this);
    if (chooser.DoModal() == IDOK)
        SaveCsv(chooser.GetPathName());
}

void CVellobrinDlg::SaveCsv(const std::string& path) {
    UpdateData(TRUE);

    CFile file;
    if (!file.Open(path, CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive)) {
        SetStatus("ファイルの作成ができません。\r\n");
        UpdateData(FALSE);
        return;
    }
    // A write error rises out of here as the framework's file error; the file
    // object closes the file on the way.
    DialogRows rows{*this};
    WriteCsv(file, m_bChannel, rows);
    file.Close();

    SetStatus("データ保が完了しました");
    UpdateData(FALSE);
}
