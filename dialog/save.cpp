// The "データ保存" command: choose a file and write the held samples to it.
#include "dialog/VellobrinDlg.h"
#include "dialog/dialog_rows.h"
#include "export/csv_writer.h"
#include "framework/file.h"
#include "framework/filedialog.h"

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
