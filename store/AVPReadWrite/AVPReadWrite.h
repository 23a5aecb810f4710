// File-like access to one stored file inside a storage path: an open OS
// file (the device, for a raw path) and the file's base offset on it, with
// whole-buffer reads and writes at positions relative to that base. The
// derived classes place the sections of the record files and of the picture
// file on top of it.
//
// Files are opened unbuffered, sharing reads and writes with other handles;
// raw devices only when they exist. Under the store's read-only setting
// every open is for reading only, whatever mode the caller asks for.
//
// Where the file is a slice of a device, no read or write goes past the
// slice's end: positions come from values read from the card, and a wrong
// one must not reach the next file, the backups or the disk head.
#pragma once


#include "common/os/osfile.h"
#include "platform/win/wintypes.h"
#include "store/AVPReadWrite/AdditionalFileHead.h"
#include "store/AVPReadWrite/BlockBuffer.h"
#include "store/Common/CardWrites.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Open modes: bit 0 read, bit 1 write.
constexpr uint32_t AVP_MODE_READ = 1;
constexpr uint32_t AVP_MODE_WRITE = 2;
constexpr uint32_t AVP_MODE_READ_WRITE = 3;

// The length a record file or picture file gets in the directory and
// single-file layouts.
constexpr uint64_t AVP_DIRECTORY_FILE_LEN = 2ull << 30;

class CAVPReadWrite {
public:
    CAVPReadWrite() = default;
    virtual ~CAVPReadWrite();
    CAVPReadWrite(const CAVPReadWrite&) = delete;
    CAVPReadWrite& operator=(const CAVPReadWrite&) = delete;

    // Opens `name` with the mode; `openAlways` creates a missing file, else
    // only an existing file (a device) is opened. False when the system
    // refuses; the object then stays closed. The base offset is 0.
    bool OpenFile(const char* name, uint32_t mode, bool openAlways);
    bool IsOpen() const { return m_file.IsOpen(); }
    // Closing a closed file does nothing.
    void Close();

    // To base + offset.
    bool Seek(uint64_t offset);
    // The buffer's whole size at the current position; true only when that
    // many bytes were read (written).
    bool Read(CBlockBuffer& buffer);
    [[nodiscard]] bool Write(CBlockBuffer& buffer);
    // `count` buffers (1 to kMaxRunBuffers) of one size, one after the
    // other from the current position, as one request; true only when all
    // were written. *written counts the whole buffers that reached the
    // file, also after a failure (the position is then past them).
    static constexpr uint32_t kMaxRunBuffers = 64;
    [[nodiscard]] bool WriteRun(CBlockBuffer* const* buffers, uint32_t count, uint32_t* written);
    // What was written reaches the card; false when it could not be.
    [[nodiscard]] bool Flush();
    // After a refused write of [from, until) of this file (in the caller's
    // units), judged with the writer's tries of it (CRefusedRange): true
    // while the refusal is taken for the card's as a whole (a card out for
    // a moment: nothing is marked, the write waits and goes there again),
    // false once it is the sector's own (the card took the writes issued
    // right after the write's refusals before). The card is looked at
    // after it (LookAtCard): its answer is evidence for the next try.
    bool CardRefuses(CRefusedRange* tries, uint64_t from, uint64_t until);
    // Right after a refused write: a flush, then, whatever became of it,
    // when the file has a spare sector (SetSpareBefore), zeros written
    // there (cardwrites::LookElsewhere). A card that took that write takes
    // writes, and the refused place's next try judges it; one that refused
    // it refuses every write (out, or turned read-only at the end of its
    // life). A refused flush proves nothing (a worn sector's error reported
    // again, or a card out): without the write after it, the next write
    // answered, in the next contact of a card that flaps, would pass for
    // the card taking the writes around the refusal. True when the card
    // took the write. The file's position is kept.
    bool LookAtCard() { return LookAtCard(m_ullSpareEnd); }
    // The same with the spare sector ending at `spareEnd` (0: none), for a
    // writer whose file keeps its head block so only at some moments (a
    // record file's layout and close: its data refusals have the head and
    // indexes written after them for evidence).
    bool LookAtCard(uint64_t spareEnd);
    // The file's head block ends at `end`, the head followed by zeros to
    // there, as every writer of the file leaves it: the block's last
    // sector is a place nothing relies on, which LookAtCard writes zeros
    // to. None after Open and Close (LookAtCard then only flushes).
    void SetSpareBefore(uint64_t end) { m_ullSpareEnd = end; }
    // The writes and flushes this file's device took so far.
    uint64_t Taken() const { return cardwrites::Read(m_taken); }
    // That device's counter (null for a file not open for writing).
    const cardwrites::Counter* Card() const { return m_taken; }
    // The OS file position minus the base.
    uint64_t GetPosition();

    // Block n of an additional file's block area (the head's block-area
    // offset + n x its block length).
    bool SeekSectionBlock(const AdditionalFileHead& layout, uint32_t n);
    bool ReadSectionBlock(const AdditionalFileHead& layout, CBlockBuffer& buffer, uint32_t n);
    [[nodiscard]] bool WriteSectionBlock(const AdditionalFileHead& layout, CBlockBuffer& buffer, uint32_t n);
    // The buffer at a position of an additional file whose head gives a
    // private-header offset; false when it gives none.
    bool ReadAtPosition(const AdditionalFileHead& layout, CBlockBuffer& buffer, uint64_t position);
    [[nodiscard]] bool WriteAtPosition(const AdditionalFileHead& layout, CBlockBuffer& buffer, uint64_t position);

    // Head and table writes of the file's own writer, which flushes them
    // often while the file fills (WriteTableBlocks): with `on`, the handle
    // keeps what the card took of each head or table block it wrote (a
    // block's image: the table's bytes in it, then zeros), and a later
    // write of that block puts on the card only the sectors that differ
    // from it, each run of them in one write (nothing when none differs).
    // A block the handle has not written since the file was opened, or
    // whose last write the card refused or cut short, is not known: it is
    // written whole, as it is without tracking. Opening and closing the
    // file end the tracking.
    void TrackTables(bool on);
    // While set, every head and table write is whole, known blocks too
    // (what the card then takes is known again): a writer whose earlier
    // write was refused tries what it tried before, so that the card's
    // answer to it judges the same place.
    void SetWholeTables(bool whole) { m_bWholeTables = whole; }
    // After a refusal that leaves unknown which earlier writes reached the
    // card (a refused flush, a refused write of another part): every
    // tracked block is written whole again, each known once the card took
    // it.
    void ForgetTables() { m_cardCopies.clear(); }
    // The device's sector size, the unit of the tracked writes (0 when
    // not known: the writes are then whole).
    uint32_t GetSectorSize() const { return m_dwSectorSize; }

protected:
    // The file is the slice [base, base + length) of what was opened; reads
    // and writes stay inside it.
    void SetSlice(uint64_t base, uint64_t length);
    // The slice's length, 0 when the file is not a slice.
    uint64_t GetSliceLen() const { return m_ullLimit; }
    uint64_t GetBase() const { return m_ullBase; }
    int64_t GetOSFileSize() { return m_file.GetSize(); }

    // Opens record file `index` of a registered path: on a raw path the
    // device, with the file's slice from the path's disk head; in the
    // directory layout the file's own file (`directoryLen` long), in the
    // single-file layout the path itself. `assertSource` names the source
    // for assertions (null: none). *fileLen gets the file's length, or 0 in
    // the directory and single-file layouts; *pathText the path's text.
    bool OpenRecordFile(const GUID* path, uint32_t index, uint32_t mode, const char* assertSource,
                        uint64_t* fileLen, std::string* pathText);

    // A table of `bytes` bytes at `position`, through `buffer`: whole
    // buffers, the last one zero-padded. Nothing is written for 0 bytes.
    bool WriteTable(uint64_t position, const void* entries, uint64_t bytes, CBlockBuffer& buffer);
    // `bytes` bytes at `position` into `out`, through whole buffers.
    bool ReadTable(uint64_t position, void* out, uint64_t bytes, CBlockBuffer& buffer);
    // A head or table of `bytes` bytes from block `first` of the file's
    // blocks of `buffer`'s size: each block as WriteTable writes it, or,
    // with tracking (TrackTables), the sectors of it that differ from what
    // the card holds. Nothing is written for 0 bytes.
    bool WriteTableBlocks(uint64_t first, const void* entries, uint64_t bytes, CBlockBuffer& buffer);
    // Whether, tracked, the card holds block `block` (of `blockSize`) as
    // `n` bytes then zeros: its write would put nothing on the card.
    bool CardHoldsTableBlock(uint64_t block, const void* bytes, uint32_t n, uint32_t blockSize) const;
    // The unit of the tracked table writes; set once the file is open.
    void SetSectorSize(uint32_t sector) { m_dwSectorSize = sector; }

private:
    // True when `size` bytes from the current position stay in the slice.
    bool insideSlice(uint32_t size);
    // Block `block` of `buffer`'s size as `bytes` (n bytes, then zeros),
    // whole or (tracked, known) its sectors that differ.
    bool writeTableBlock(uint64_t block, const uint8_t* bytes, uint32_t n, CBlockBuffer& buffer);
    // Whether writes of blocks of that size go by sectors.
    bool bySectors(uint32_t blockSize) const;

    COSFile m_file;
    // Counts the writes its device took (a handle that may write).
    cardwrites::Counter* m_taken = nullptr;
    uint64_t m_ullBase = 0;
    uint64_t m_ullLimit = 0;
    uint32_t m_dwSectorSize = 0;
    uint64_t m_ullSpareEnd = 0;
    bool m_bTrackTables = false;
    bool m_bWholeTables = false;
    // What the card holds of a head or table block, as this handle last
    // wrote it (its bytes, then zeros to the block's end), by block
    // number; a block not here is not known.
    std::map<uint64_t, std::vector<uint8_t>> m_cardCopies;
    // One run of sectors of a tracked write.
    std::unique_ptr<CBlockBuffer> m_pSpanBuffer;
};
