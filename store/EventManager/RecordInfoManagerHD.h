// The record-info manager of one raw record path: it owns the path's
// CInfoBlockRW and the three index files built on it and hands each
// operation to the one that holds the data. It has no lock of its own: the
// index files lock themselves, and file-table reads and writes are
// serialised by the callers.
#pragma once

#include "store/EventManager/InfoBlockRW.h"
#include "store/EventManager/RecordDetailLogHD.h"
#include "store/EventManager/RecordInfoManager.h"
#include "store/EventManager/RecordLogHD.h"
#include "store/EventManager/RecordTagHD.h"

class CRecordInfoManagerHD : public CRecordInfoManager {
public:
    CRecordInfoManagerHD();
    // Closes the three index files and then the device, when open.
    ~CRecordInfoManagerHD() override;
    CRecordInfoManagerHD(const CRecordInfoManagerHD&) = delete;
    CRecordInfoManagerHD& operator=(const CRecordInfoManagerHD&) = delete;

    // Opens the device (there must be a head for the region of `capacity`
    // bytes, CInfoBlockRW::Open), then judges the heads of the detail log,
    // the record log and the tag file in this order (each only when the one
    // before it could be read), and only then creates those that count as
    // never created (not under the read-only setting, nor when another head
    // is damaged). False when any of them fails: a head or bitmap that
    // cannot be read, a new file that cannot be written. When any index
    // head is damaged the open succeeds, but nothing of the path is written
    // from then on (HasDamagedIndex). Otherwise a store that writes mends
    // the file table's copies (CInfoBlockRW::MendFileTable); a table with no
    // sector sound in either copy keeps the path read-only too
    // (HasNoFileToRecord).
    bool Open(const char* path, uint64_t startOffset, uint64_t capacity, uint32_t sectorSize);
    // An index file of the path has a damaged head: its items are listed,
    // and the path is kept read-only.
    bool HasDamagedIndex() const;
    // The file table offers no file to record into (no sector of it is
    // sound in either copy): the path is kept read-only.
    bool HasNoFileToRecord() const { return m_bNoFileToRecord; }
    // Whether the card refused part of the last Open: it did not answer at
    // the open or at a head, a bitmap or the file table's copies, or
    // refused a new file's writes. (An open that failed for a head that is
    // none for the region is not refused.)
    bool OpenRefused() const { return m_bOpenRefused; }
    // An index read since Open left items out: the card did not answer.
    bool ItemsLeftOut() const { return m_blockRW.SlotsLeftOut(); }
    // Items were left out of the logs read because a sector of theirs
    // refuses its reads while the card takes others (damage, not a card
    // out: CInfoBlockRW::SectorSlotsLeftOut).
    bool ItemsLostToSectors() const { return m_blockRW.SectorSlotsLeftOut(); }

    bool GetAllFileInfo(std::list<RECFileInfo>* files, std::set<uint32_t>* held = nullptr) override;
    bool GetFileInfoByStatus(uint8_t status, std::list<RECFileInfo>* files) override;
    bool SetFileInfo(const RECFileInfo& info) override;
    bool TakesFileEntry(uint32_t index) const override { return m_blockRW.TakesFileEntry(index); }
    bool LookAtCard() override { return m_blockRW.LookAtCard(); }
    bool SearchDetailLog(const GUID& channel, uint32_t typeMask, uint32_t start, uint32_t end,
                         std::list<DetailLogItem>* items) override;
    bool UpdateDetailLog(const DetailLogItem& item) override;
    bool AddDetailLog(const DetailLogItem& item) override;
    bool SearchRecordLog(const GUID& channel, uint32_t start, uint32_t end, std::list<RecordLogItem>* items) override;
    bool UpdateRecordLog(const RecordLogItem& item) override;
    bool AddRecordLog(const RecordLogItem& item) override;
    bool RepairLogs(const std::map<GUID, uint32_t, GUIDLess>& times) override;
    bool DeleteEmptyLogs() override;
    bool CoverFrames(const GUID& channel, uint32_t first, uint32_t last, const std::vector<uint32_t>& seconds,
                     uint32_t detailType) override;
    uint32_t TakeLogWriteFailures() override;
    bool HasLostBitmap() const override;
    bool RetryLostBitmaps() override;
    void CloseLogs() override;
    bool SettleLogs() override;
    bool DeleteBefore(const TrimBounds& bounds) override;
    bool DeleteAfter(uint32_t time) override;
    bool DeleteRecordLog(const GUID& channel, uint32_t a, uint32_t b) override;
    bool AddTag(const RecordTagItem& tag) override;
    bool DeleteTag(const RecordTagItem& tag) override;
    bool SearchTag(uint32_t a, uint32_t b, std::list<RecordTagItem>* tags) override;

    // The parts, for the record path's own checks and for tests.
    CInfoBlockRW& GetBlockRW() { return m_blockRW; }
    CRecordDetailLogHD& GetDetailLog() { return m_detailLog; }
    CRecordLogHD& GetRecordLog() { return m_recordLog; }
    CRecordTagHD& GetTagFile() { return m_tagFile; }

private:
    void close();
    bool readFileInfo(bool byStatus, uint8_t status, std::list<RECFileInfo>* files, std::set<uint32_t>* held);

    CInfoBlockRW m_blockRW;
    CRecordDetailLogHD m_detailLog;
    CRecordLogHD m_recordLog;
    CRecordTagHD m_tagFile;
    bool m_bOpened;
    bool m_bNoFileToRecord = false;
    bool m_bOpenRefused = false;
};
