// The folder dialogs of the exports: CDownloadPicDlg asks for the folder that
// pictures and snapshots are saved into, CDownloadVideoDlg for the folder of
// a recording export and turns the recording into an export request. Both
// offer the download folder of the per-user configuration (key
// DownloadDirectory, section CONFIG) and save the folder they accept there.
// Callers build them on the stack, run exec() and read them when it gives
// QDialog::Accepted. GUI thread only.
//
// The caller may hand a dialog a folder check: a folder it refuses is not
// made, not saved and not accepted (the path error is shown).
#pragma once

#include "player/widgets/downloadinfo.h"
#include "store/TaskManager/RecordLogEntry.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

class KYRButton;
class KYRLabel;
class KYRLineEdit;
class QTimeEdit;

// The download folder: the saved setting (UTF-8), else the user's documents
// folder with the application name appended. Any thread may ask.
QString GetDownloadDirectory();

// True for a folder that must not be used; asked before anything is made.
using DownloadFolderCheck = std::function<bool(const QString& folder)>;

class CDownloadPicDlg : public QDialog {
    Q_OBJECT

public:
    // Always a top-level window: the arguments do not affect it.
    explicit CDownloadPicDlg(QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());
    ~CDownloadPicDlg() override;

    QString GetPath() const;
    void SetFolderCheck(DownloadFolderCheck refused) { m_folderRefused = std::move(refused); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void slot_accept();
    void slot_reject();
    void slot_browser();

private:
    KYRLabel* m_labelPath;
    KYRLineEdit* m_editPath;
    KYRButton* m_btnBrowse;
    KYRButton* m_btnOK;
    KYRButton* m_btnCancel;
    DownloadFolderCheck m_folderRefused;
};

class CDownloadVideoDlg : public QDialog {
    Q_OBJECT

public:
    explicit CDownloadVideoDlg(QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());
    ~CDownloadVideoDlg() override;

    QString GetPath() const;
    void SetFolderCheck(DownloadFolderCheck refused) { m_folderRefused = std::move(refused); }

    // The recording to export, of a store card or of an older-layout card.
    // The dialog keeps its own copy, so the caller's record may go at any
    // time; a null pointer leaves that kind unset. A store record wins when
    // both are set. The two time edits show the record's start and end.
    void SetRecordInfoV4(const RecordLogEntry* entry);
    void SetRecordInfoV3(const MY_EVENT_FILE_INFO_EX* record);
    // Shows or hides both time edits with their labels; they stay disabled
    // either way. Returns true.
    bool SetTimeVisible(bool visible);
    // Zeroes the request and fills it from the record and the folder: a
    // store record from its start seconds (moved by as much as the start edit
    // was moved) for as long as it lasts, an older-layout record with its own
    // times. False, with the request zeroed, when no record was set (or the
    // request pointer is null).
    bool GetDownloadInfo(_download_video_info* info) const;

    // Seconds from one "h:m:s" clock text to another: both are split at ':'
    // and their first three parts read as decimal numbers; a part that is
    // missing or not a number counts 0.
    static int TimeTextDiff(const QString& from, const QString& to);

    // The longest folder an export request can hold, in UTF-8 bytes.
    static constexpr int kMaxPathBytes = sizeof(_download_video_info::path) - 1;

protected:
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void slot_accept();
    void slot_reject();
    void slot_browser();

private:
    KYRLabel* m_labelStart;
    QTimeEdit* m_timeStart;
    KYRLabel* m_labelEnd;
    QTimeEdit* m_timeEnd;
    KYRLabel* m_labelPath;
    KYRLineEdit* m_editPath;
    KYRButton* m_btnBrowse;
    KYRButton* m_btnOK;
    KYRButton* m_btnCancel;
    QString m_strSpanStart;  // what the time edits showed right after the record was set
    QString m_strSpanEnd;
    std::optional<RecordLogEntry> m_recordV4;
    std::optional<MY_EVENT_FILE_INFO_EX> m_recordV3;
    DownloadFolderCheck m_folderRefused;
};
