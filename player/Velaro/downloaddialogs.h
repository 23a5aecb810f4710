// The folder dialogs of the downloads, run for the main window. The store
// record reaches the video dialog as the 84 bytes the card reader hands out:
// the card reader's and the dialog's declarations of that record are
// separate types of the same layout, which one source file cannot hold both.
#pragma once

#include "player/widgets/downloadinfo.h"

#include <QString>

#include <cstdint>
#include <functional>

class QWidget;

using FolderRefusal = std::function<bool(const QString& folder)>;

constexpr size_t kStoreRecordBytes = 84;

// Runs the video dialog modally for a store record (kStoreRecordBytes, or
// null) or an older-layout record (or null), its time edits hidden when
// `hideTimes`. True when it was accepted and gave the request.
bool RunVideoDownloadDialog(QWidget* parent, const void* storeRecord, const MY_EVENT_FILE_INFO_EX* oldRecord,
                            bool hideTimes, const FolderRefusal& refused, _download_video_info* request);

// Runs the picture dialog modally; true with the folder when accepted.
bool RunPicDownloadDialog(QWidget* parent, const FolderRefusal& refused, QString* folder);
