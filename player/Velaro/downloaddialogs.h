// The folder dialogs of the downloads, run for the main window.
#pragma once

#include "player/widgets/downloadinfo.h"
#include "store/TaskManager/RecordLogEntry.h"

#include <QString>

#include <cstdint>
#include <functional>

class QWidget;

using FolderRefusal = std::function<bool(const QString& folder)>;

// Runs the video dialog modally for a store record (or null) or an
// older-layout record (or null), its time edits hidden when `hideTimes`.
// True when it was accepted and gave the request.
bool RunVideoDownloadDialog(QWidget* parent, const RecordLogEntry* storeRecord, const MY_EVENT_FILE_INFO_EX* oldRecord,
                            bool hideTimes, const FolderRefusal& refused, _download_video_info* request);

// Runs the picture dialog modally; true with the folder when accepted.
bool RunPicDownloadDialog(QWidget* parent, const FolderRefusal& refused, QString* folder);
