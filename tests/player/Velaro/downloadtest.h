// What the download tests share: a door into the window's lists, rows and
// download state (the window names this class its friend), a driver that
// answers the download dialogs and any other modal box as a user would, a
// box hook that records the player's boxes and answers them from a script,
// and the wait for a download worker to end.
#pragma once

#include "player/Velaro/VelaroMain.h"
#include "player/Velaro/velarobox.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

class QTreeWidget;

class VelaroExportAccess {
public:
    // Waits until the window's start-up searches have ended and their
    // answers have run: they set the calendar's kind, which would otherwise
    // undo a tab or list set after this.
    explicit VelaroExportAccess(VelaroMain& window);

    // The card's recordings as the record search leaves them (earliest
    // first), each `copies` times, listed latest first; the first row current.
    // Takes the card gate for the search.
    void ListRecordsV4(int copies = 1);
    // The given records listed as they are (no search).
    void ListRecordsV4(const std::vector<RecordLogEntry>& records);
    // The card's pictures of the span, listed (those of `keep` only, by their
    // index in the search result; empty: all).
    void ListPicturesV4(uint32_t start, uint32_t end, const std::vector<int>& keep = {});
    void ListVehicles(uint32_t start, uint32_t end);
    void ListFaces(uint32_t start, uint32_t end);
    // The given face keys listed as they are (no search).
    void ListFaces(const std::vector<FaceMatchKey>& keys);
    // The snap time of a face (tab 2) or vehicle (tab 3) row.
    uint64_t RowSnapTime(int tab, int row) const;
    void SetTab(int tab);
    // Frees the picture and face records (the lists own them).
    void FreeLists();
    // What the card-gone slot of the searches does to the recordings.
    void ClearRecords();
    // `n` store picture records that the card does not hold, listed.
    void ListMissingPictures(int n);
    // The card gate, held as the card watch holds it while it re-opens the
    // store: workers wait for it before each task.
    void HoldCard() { w.m_cardGate.LockExclusive(nullptr); }
    void ReleaseCard() { w.m_cardGate.UnlockExclusive(); }
    void SetCurrentRow(QTreeWidget* view, int row);
    QTreeWidget* VideoList() const;
    QTreeWidget* PicList() const;
    QTreeWidget* VehicleList() const;
    QTreeWidget* FaceList() const;
    const std::list<FaceMatchKey*>& FaceKeys() const { return w.m_listSnapFace; }
    const std::vector<RecordLogEntry>& RecordsV4() const { return w.m_vecRecordV4; }
    void SetV3Root(const QString& root) { w.m_strV3Root = root; }

    bool Running() const { return w.m_bExportRunning; }
    // Waits (at most two minutes, the GUI's events run) until no download
    // worker runs, then lets its last queued calls run.
    bool WaitIdle();

    void DownloadVideo() { w.slot_downloadVideo(false); }
    void DownloadAllVideo() { w.slot_downloadAllVideo(false); }
    void DownloadPic() { w.slot_downloadPic(false); }
    void DownloadPicAll() { w.slot_downloadPicAll(false); }
    void DownloadOne() { w.slot_downloadOne(); }
    void DownloadAll() { w.slot_downloadAll(); }
    void CardGone() { QMetaObject::invokeMethod(&w, "slot_updateSDInfo_V4"); }

    // One store recording exported into `folder` as the worker does, the
    // percentages it reports collected.
    std::vector<int> ExportWithProgress(const RecordLogEntry& record, const QString& folder);

    static QString VideoBaseName(int row, uint32_t type, int64_t seconds) {
        return VelaroMain::VideoBaseName(row, type, seconds);
    }
    // The file name of a picture (tab 1), face (2) or vehicle (3) item.
    static QString PicFileName(int tab, int row, const _sd_dat_info& pic, const FaceMatchKey& face,
                               const VehicleLogEntry& vehicle);

private:
    VelaroMain& w;
    std::vector<_sd_dat_info> m_pictures;
};

namespace downloadtest {

// One box the player showed.
struct ShownBox {
    int icon;
    QString title;
    QString text;
    int buttons;
};

// Records every box and answers each with the next scripted index (0, the
// first button, when the script is empty); the harness's hook comes back
// when it goes.
class BoxScript {
public:
    BoxScript();
    ~BoxScript();
    void Answer(std::vector<int> answers);
    std::vector<ShownBox> Shown() const;
    // Boxes whose text holds the language text of `key`.
    int Count(const char* key) const;

private:
    mutable std::mutex m_lock;
    std::deque<int> m_answers;
    std::vector<ShownBox> m_shown;
};

// Answers the download dialogs while it lives: each one that opens gets
// `folder` in its folder edit and OK (or Cancel when `cancel`). A raw
// message box (the dialogs' own errors) is recorded and closed.
class DialogDriver {
public:
    explicit DialogDriver(const QString& folder, bool cancel = false);
    ~DialogDriver();
    int Dialogs() const { return m_dialogs; }
    QStringList RawBoxes() const { return m_rawBoxes; }
    void SetFolder(const QString& folder) { m_folder = folder; }

private:
    void Poll();
    QTimer m_timer;
    QPointer<QWidget> m_answered;
    int m_boxesAtAnswer = 0;
    QString m_folder;
    bool m_cancel;
    int m_dialogs = 0;
    QStringList m_rawBoxes;
};

// The language text of a key, as the window shows it.
QString Text(const char* key);

// Hex SHA-256 of a file's bytes (Python's hashlib); "" when it is missing.
std::string Sha256(const std::string& path);

// The files of a folder, names only, sorted ("" entries none).
std::vector<std::string> FileNames(const std::string& folder);

}  // namespace downloadtest
