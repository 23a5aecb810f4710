/*
 * Each function runs its dialog on the stack, installs the folder check before the modal loop
 * starts, and touches the caller's output only after acceptance.
 */
#include "player/Velaro/downloaddialogs.h"

#include "player/widgets/downloaddlg.h"

bool RunVideoDownloadDialog(QWidget* parent, const RecordLogEntry* storeRecord, const MY_EVENT_FILE_INFO_EX* oldRecord,
                            bool hideTimes, const FolderRefusal& refused, _download_video_info* request) {
    CDownloadVideoDlg dialog(parent);
    dialog.SetFolderCheck(refused);
    // A store record wins when both are given; with neither, SetRecordInfoV3 receives null.
    if (storeRecord) {
        dialog.SetRecordInfoV4(storeRecord);
    } else {
        dialog.SetRecordInfoV3(oldRecord);
    }
    if (hideTimes) dialog.SetTimeVisible(false);
    // Even an accepted dialog gives false when GetDownloadInfo does.
    if (dialog.exec() != QDialog::Accepted) return false;
    return dialog.GetDownloadInfo(request);
}

bool RunPicDownloadDialog(QWidget* parent, const FolderRefusal& refused, QString* folder) {
    CDownloadPicDlg dialog(parent);
    dialog.SetFolderCheck(refused);
    if (dialog.exec() != QDialog::Accepted) return false;
    *folder = dialog.GetPath();
    return true;
}
