/*
 * Turns offsets within one stored file into bounded, unbuffered device transfers. Opening sets a
 * base and a limit; Seek adds the base, and Read and Write check that the whole buffer fits before
 * the limit, so the section and table helpers inherit the bound by going through them. Writes and
 * flushes report to a device counter, which CardRefuses uses to judge a refusal. With tracking on,
 * table blocks are compared with remembered images and only differing sectors go out. Close drops
 * slice, sector size and images, so these are set after an open.
 */
#include "store/AVPReadWrite/AVPReadWrite.h"

#include "platform/win/windows.h"
#include "store/Common/CardWrites.h"
#include "store/Common/StoreClock.h"
#include "store/Common/StoreOutput.h"
#include "store/HDReadWrite/DiskHeadCopy.h"
#include "store/StoragePath/StoragePathRegistry.h"
#include "store/StoreManager/AVPParameter.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// The OS file is positioned with a signed 64-bit value; a larger offset would turn negative in the
// cast.
constexpr uint64_t kMaxOffset = static_cast<uint64_t>(INT64_MAX);

// Zero bytes count as all zero, which rangeDiffers relies on when an image ends at or before the
// range.
bool allZero(const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// Whether [from, until) differs between two images of a block: `a` (an
// bytes, then zeros) and `b` (bn bytes, then zeros).
bool rangeDiffers(const uint8_t* a, size_t an, const uint8_t* b, size_t bn, size_t from, size_t until) {
    // Both ends are clipped to the range and kept at or above from, so the subtractions below
    // cannot wrap. With an = 600, bn = 512 and the range [512, 1024), aEnd is 600 and bEnd 512: no
    // bytes are held in common, and the images differ only if one of a's bytes 512 to 599 is not
    // zero.
    const size_t aEnd = std::max(from, std::min(until, an)), bEnd = std::max(from, std::min(until, bn));
    const size_t common = std::min(aEnd, bEnd);
    if (common > from && std::memcmp(a + from, b + from, common - from) != 0) return true;
    return !allZero(a + common, aEnd - common) || !allZero(b + common, bEnd - common);
}

}  // namespace

CAVPReadWrite::~CAVPReadWrite() { Close(); }

bool CAVPReadWrite::OpenFile(const char* name, uint32_t mode, bool openAlways) {
    Close();
    if (!name || !*name) return false;
    uint32_t flags = OSFILE_SHARE_READ | OSFILE_SHARE_WRITE | OSFILE_NO_BUFFERING;
    flags |= openAlways ? OSFILE_OPEN_ALWAYS : OSFILE_OPEN_EXISTING;
    if (mode & AVP_MODE_READ) flags |= OSFILE_READ;
    // A host that only reads the card never gets a handle that could write.
    if ((mode & AVP_MODE_WRITE) && !CAVPParameter::GetInstance().IsReadOnly()) flags |= OSFILE_WRITE;
    if (!m_file.Open(name, flags)) return false;
    m_taken = (flags & OSFILE_WRITE) ? cardwrites::CounterOf(name) : nullptr;
    m_ullBase = 0;
    m_ullLimit = 0;
    m_ullSpareEnd = 0;
    return true;
}

// OpenFile runs this first, so no sector size or tracking from an earlier file carries over to the
// next.
void CAVPReadWrite::Close() {
    m_file.Close();
    m_ullBase = 0;
    m_ullLimit = 0;
    m_dwSectorSize = 0;
    m_ullSpareEnd = 0;
    TrackTables(false);
    m_bWholeTables = false;
}

// Switching on again also forgets the images, so the next write of a block is whole after either
// call.
void CAVPReadWrite::TrackTables(bool on) {
    m_bTrackTables = on;
    m_cardCopies.clear();
}

// A 512-byte sector in a 65536-byte block qualifies; a sector as large as the block does not,
// since there is nothing smaller to write.
bool CAVPReadWrite::bySectors(uint32_t blockSize) const {
    const uint32_t sector = m_dwSectorSize;
    return m_bTrackTables && !m_bWholeTables && sector != 0 && sector < blockSize && blockSize % sector == 0;
}

// A length of 0 switches the bound off: Seek and insideSlice take a zero limit as no limit.
void CAVPReadWrite::SetSlice(uint64_t base, uint64_t length) {
    m_ullBase = base;
    m_ullLimit = length;
}

bool CAVPReadWrite::Seek(uint64_t offset) {
    // The offset is compared with the room left above the base, so base + offset cannot overflow.
    // The slice's end itself is accepted as a position; a transfer of one byte or more from there
    // is then refused by insideSlice.
    if (!IsOpen() || offset > kMaxOffset - m_ullBase || (m_ullLimit && offset > m_ullLimit)) return false;
    return m_file.Seek(static_cast<int64_t>(m_ullBase + offset), OSFILE_BEGIN) >= 0;
}

uint64_t CAVPReadWrite::GetPosition() {
    const int64_t position = IsOpen() ? m_file.Seek(0, OSFILE_CURRENT) : -1;
    // A failed query and a position before the base both give 0, so 0 alone does not show that the
    // file stands at its start.
    if (position < 0 || static_cast<uint64_t>(position) < m_ullBase) return 0;
    return static_cast<uint64_t>(position) - m_ullBase;
}

bool CAVPReadWrite::insideSlice(uint32_t size) {
    if (!m_ullLimit) return true;
    const uint64_t position = GetPosition();
    // The position is tested first so that the subtraction cannot wrap. With a limit of 1000 and a
    // position of 900, 100 bytes fit and 101 do not.
    return position <= m_ullLimit && size <= m_ullLimit - position;
}

bool CAVPReadWrite::Read(CBlockBuffer& buffer) {
    if (!IsOpen() || !buffer.GetBuffer()) return false;
    if (!insideSlice(buffer.GetSize())) {
        // Set by hand, as the refused read makes no system call that would leave an error code of
        // its own.
        SetLastError(ERROR_HANDLE_EOF);
        return false;
    }
    uint32_t got = 0;
    return m_file.Read(buffer.GetBuffer(), buffer.GetSize(), &got) && got == buffer.GetSize();
}

bool CAVPReadWrite::Write(CBlockBuffer& buffer) {
    if (!IsOpen() || !buffer.GetBuffer()) return false;
    if (!insideSlice(buffer.GetSize())) {
        SetLastError(ERROR_HANDLE_EOF);
        return false;
    }
    return cardwrites::CountedWrite(m_taken, [&] { return m_file.Write(buffer.GetBuffer(), buffer.GetSize()); });
}

bool CAVPReadWrite::WriteRun(CBlockBuffer* const* buffers, uint32_t count, uint32_t* written) {
    *written = 0;
    if (!IsOpen() || count == 0 || count > kMaxRunBuffers) return false;
    const uint32_t size = buffers[0]->GetSize();
    const void* data[kMaxRunBuffers];
    for (uint32_t i = 0; i < count; ++i) {
        // The whole run is checked before anything is issued, so a bad buffer late in it leaves
        // the file untouched.
        if (!buffers[i]->GetBuffer() || buffers[i]->GetSize() != size) return false;
        data[i] = buffers[i]->GetBuffer();
    }
    // The product is tested in 64 bits first: 64 buffers of 64 MiB make exactly 2^32 bytes, which
    // in 32 bits would wrap to 0 and pass insideSlice.
    if (uint64_t(count) * size > UINT32_MAX || !insideSlice(count * size)) {
        SetLastError(ERROR_HANDLE_EOF);
        return false;
    }
    const uint32_t number = cardwrites::Issue(m_taken);
    const bool ok = m_file.WriteRun(data, count, size, written);
    // One whole buffer in the file counts as a write taken, even when the rest of the run failed;
    // a refusal is reported only when none got there.
    if (*written > 0) {
        cardwrites::Took(m_taken, number);
    } else if (!ok) {
        cardwrites::Refused(m_taken, number);
    }
    return ok;
}

bool CAVPReadWrite::Flush() {
    if (!IsOpen()) return false;
    return cardwrites::CountedFlush(m_taken, [this] { return m_file.Flush(); });
}

bool CAVPReadWrite::CardRefuses(CRefusedRange* tries, uint64_t from, uint64_t until) {
    // Judged before the card is looked at, because the flush and write made there could raise
    // Taken() and so colour this verdict.
    const bool own = tries->Refused(from, until, Taken(), StoreNowMilliseconds(), m_taken);
    // Evidence for the next refusal, of these or of other places.
    (void)LookAtCard();
    return !own;
}

bool CAVPReadWrite::LookAtCard(uint64_t spareEnd) {
    const uint32_t sector = m_dwSectorSize;
    const uint64_t end = spareEnd;
    // The spare end must lie on a sector boundary with a full sector before it. With end = 4096
    // and 512-byte sectors the zeros go to bytes 3584 to 4095.
    const bool spare = sector != 0 && end >= sector && end % sector == 0;
    return cardwrites::LookElsewhere([this] { return Flush(); },
                                     !spare ? std::function<bool()>() : [this, sector, end] {
                                         // Taken before the seek and restored whether or not the
                                         // write succeeds, so a caller writing in sequence goes on
                                         // where it was.
                                         const uint64_t position = GetPosition();
                                         CBlockBuffer zeros(sector);
                                         if (!zeros.GetBuffer()) return false;
                                         zeros.Clear();
                                         const bool taken = Seek(end - sector) && Write(zeros);
                                         (void)Seek(position);
                                         return taken;
                                     });
}

bool CAVPReadWrite::SeekSectionBlock(const AdditionalFileHead& layout, uint32_t n) {
    // Widened before the multiplication: block 70000 of 65536 bytes lies 4587520000 bytes into the
    // area, more than 32 bits hold.
    return Seek(layout.dwDataOffset + static_cast<uint64_t>(n) * layout.dwBlockSize);
}

bool CAVPReadWrite::ReadSectionBlock(const AdditionalFileHead& layout, CBlockBuffer& buffer, uint32_t n) {
    return SeekSectionBlock(layout, n) && Read(buffer);
}

bool CAVPReadWrite::WriteSectionBlock(const AdditionalFileHead& layout, CBlockBuffer& buffer, uint32_t n) {
    return SeekSectionBlock(layout, n) && Write(buffer);
}

bool CAVPReadWrite::ReadAtPosition(const AdditionalFileHead& layout, CBlockBuffer& buffer, uint64_t position) {
    return layout.byPrivateHeadOffset != 0 && Seek(position) && Read(buffer);
}

bool CAVPReadWrite::WriteAtPosition(const AdditionalFileHead& layout, CBlockBuffer& buffer, uint64_t position) {
    return layout.byPrivateHeadOffset != 0 && Seek(position) && Write(buffer);
}

bool CAVPReadWrite::OpenRecordFile(const GUID* path, uint32_t index, uint32_t mode, const char* assertSource,
                                   uint64_t* fileLen, std::string* pathText) {
    *fileLen = 0;
    if (!path) return false;
    const CStoragePathInfo info(path);
    if (info.IsNotFound() || info.GetPath()[0] == '\0') return false;
    *pathText = info.GetPath();
    const uint32_t sector = info.GetSectorSize();
    // Unbuffered writes go by the device's sectors: the path's, as its
    // disk head and logs use it.
    const auto opened = [this, sector] {
        // Must follow OpenFile, whose Close would wipe a sector size set earlier.
        SetSectorSize(sector);
        return true;
    };

    // A path kept read-only (its index cannot be trusted) hands out no
    // handle that could write, as the read-only setting does.
    if (info.IsReadOnly()) mode &= ~static_cast<uint32_t>(AVP_MODE_WRITE);
    if (info.IsHardDisk()) {
        if (!OpenFile(info.GetPath(), mode, false)) return false;
        // The file's place comes from the head: only a head for the
        // registered region (the backup copy where the main one is not
        // sound), and a file it has, may place reads and writes.
        const DiskHeadChoice choice = ReadDiskHeadFor(DeviceRegionReader(m_file, info.GetStartOffset()),
                                                      info.GetCapacity(), info.GetSectorSize());
        // Looks at the main head even when the backup was chosen; a main head without files is
        // reported, and the checks below still decide whether the open succeeds.
        if (assertSource && IsDiskHeadFormat(choice.main) && choice.main.dwFileNum == 0)
            StoreOutput(StoreOutputLevel::Abnormal, assertSource, 58, "ASSERT");
        const DiskHead& head = choice.head;
        if (choice.check != DiskHeadCheck::Valid || index >= head.dwFileNum) {
            Close();
            return false;
        }
        // With 10 files, index 9 takes the last file's own length and 0 to 8 the common one. The
        // base can step by the common length throughout, since only files of that length come
        // before another.
        const uint64_t length = index + 1 == head.dwFileNum ? head.ullLastFileLen : head.ullFileLen;
        SetSlice(info.GetStartOffset() + head.ullFirstFileOffset + index * head.ullFileLen, length);
        // A base that cannot be reached closes the device again, so a failed open leaves no handle
        // behind.
        if (!Seek(0)) {
            Close();
            return false;
        }
        *fileLen = length;
        return opened();
    }
    if (info.IsDirectory()) {
        char name[512];
        // Index 7 gives StorageData/00000007.dat; no separator is put between the path's text and
        // that folder name.
        std::snprintf(name, sizeof name, "%s%s%c%08u.dat", info.GetPath(), "StorageData", '/', index);
        // Neither this layout nor the single file sets a slice, so insideSlice lets transfers of
        // any length through.
        return OpenFile(name, mode, true) && opened();
    }
    if (info.IsSingleFile()) return OpenFile(info.GetPath(), mode, true) && opened();
    if (assertSource) StoreOutput(StoreOutputLevel::Abnormal, assertSource, 93, "ASSERT");
    return false;
}

bool CAVPReadWrite::WriteTable(uint64_t position, const void* entries, uint64_t bytes, CBlockBuffer& buffer) {
    // Comes before the test for 0 bytes, so even an empty table fails at a position outside the
    // slice.
    if (!Seek(position)) return false;
    const uint32_t size = buffer.GetSize();
    if (bytes == 0) return true;
    if (!entries || !buffer.GetBuffer() || size == 0) return false;
    const uint8_t* from = static_cast<const uint8_t*>(entries);
    while (bytes > 0) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bytes, size));
        // A full piece overwrites the whole buffer; a shorter last one would otherwise carry the
        // previous piece's bytes after the table's end. 1300 bytes through a 512-byte buffer go
        // out as 512, 512 and 276 followed by 236 zeros.
        if (n < size) buffer.Clear();
        std::memcpy(buffer.GetBuffer(), from, n);
        if (!Write(buffer)) return false;
        from += n;
        bytes -= n;
    }
    return true;
}

bool CAVPReadWrite::ReadTable(uint64_t position, void* out, uint64_t bytes, CBlockBuffer& buffer) {
    const uint32_t size = buffer.GetSize();
    if (!out || !buffer.GetBuffer() || size == 0 || !Seek(position)) return false;
    uint8_t* to = static_cast<uint8_t*>(out);
    while (bytes > 0) {
        // The last read takes a whole buffer too, though only the rest of the table is copied, so
        // the padded end must also lie inside the slice.
        if (!Read(buffer)) return false;
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bytes, size));
        std::memcpy(to, buffer.GetBuffer(), n);
        to += n;
        bytes -= n;
    }
    return true;
}

bool CAVPReadWrite::WriteTableBlocks(uint64_t first, const void* entries, uint64_t bytes, CBlockBuffer& buffer) {
    const uint32_t size = buffer.GetSize();
    // Keeps first * size within the signed range; the zero test must come first because of the
    // division.
    if (size == 0 || first > kMaxOffset / size) return false;
    if (!m_bTrackTables) return WriteTable(first * size, entries, bytes, buffer);
    // writeTableBlock seeks again for its own writes; this seek makes an empty table or a bad
    // start behave as in WriteTable.
    if (!Seek(first * size)) return false;
    if (bytes == 0) return true;
    if (!entries || !buffer.GetBuffer()) return false;
    const uint8_t* from = static_cast<const uint8_t*>(entries);
    for (uint64_t block = first; bytes > 0; ++block) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bytes, size));
        if (!writeTableBlock(block, from, n, buffer)) return false;
        from += n;
        bytes -= n;
    }
    return true;
}

bool CAVPReadWrite::CardHoldsTableBlock(uint64_t block, const void* bytes, uint32_t n, uint32_t blockSize) const {
    // False can also mean not known, so only true allows a caller to skip the write.
    if (!bySectors(blockSize) || n > blockSize) return false;
    const auto known = m_cardCopies.find(block);
    return known != m_cardCopies.end() &&
           !rangeDiffers(static_cast<const uint8_t*>(bytes), n, known->second.data(), known->second.size(), 0,
                         blockSize);
}

bool CAVPReadWrite::writeTableBlock(uint64_t block, const uint8_t* bytes, uint32_t n, CBlockBuffer& buffer) {
    const uint32_t size = buffer.GetSize();
    if (n > size) return false;
    const uint64_t position = block * size;
    auto known = m_cardCopies.find(block);
    if (!bySectors(size) || known == m_cardCopies.end()) {
        // Whole: what the card held of it is not known until this goes in.
        if (known != m_cardCopies.end()) m_cardCopies.erase(known);
        if (n < size) buffer.Clear();
        std::memcpy(buffer.GetBuffer(), bytes, n);
        if (!Seek(position) || !Write(buffer)) return false;
        // Only the given bytes are kept; rangeDiffers supplies the zeros after them.
        m_cardCopies[block].assign(bytes, bytes + n);
        return true;
    }
    // The runs of sectors whose bytes differ from the card's.
    const uint32_t sector = m_dwSectorSize, sectors = size / sector;
    // Refers into the map entry, so neither it nor differs may be used once that entry is erased
    // below.
    const std::vector<uint8_t>& held = known->second;
    const auto differs = [&](uint32_t s) {
        return rangeDiffers(bytes, n, held.data(), held.size(), size_t(s) * sector, size_t(s + 1) * sector);
    };
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for (uint32_t s = 0; s < sectors; ++s) {
        if (!differs(s)) continue;
        uint32_t e = s + 1;
        while (e < sectors && differs(e)) ++e;
        runs.emplace_back(s, e);
        // Sector e is already known to match, or is the end, so the loop's own step may pass over
        // it. If sectors 1, 2 and 5 of 8 differ, the runs are (1, 3) and (5, 6).
        s = e;
    }
    if (runs.empty()) return true;
    // From the first write on, the card's copy is what this write makes of
    // it only once every run went in.
    m_cardCopies.erase(known);
    for (const auto& run : runs) {
        const uint32_t from = run.first * sector, length = (run.second - run.first) * sector;
        // Write sends a buffer's full size, so the buffer must be exactly as long as the run; it
        // is reused while the length stays the same.
        if (!m_pSpanBuffer || m_pSpanBuffer->GetSize() != length) m_pSpanBuffer.reset(new CBlockBuffer(length));
        if (!m_pSpanBuffer->GetBuffer()) return false;
        m_pSpanBuffer->Clear();
        // What lies past the new bytes stays zero and wipes the rest of a longer earlier image.
        // With n = 700 and a run of the second 512-byte sector, 188 bytes are copied and 324 zeros
        // follow.
        if (from < n) std::memcpy(m_pSpanBuffer->GetBuffer(), bytes + from, std::min(length, n - from));
        if (!Seek(position + from) || !Write(*m_pSpanBuffer)) return false;
    }
    m_cardCopies[block].assign(bytes, bytes + n);
    return true;
}
