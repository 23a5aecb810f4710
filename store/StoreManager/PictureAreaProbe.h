// What a picture area holds when its head is not one for it.
//
// Cards fail by runs of bytes, a sector or a page, so a damaged head does
// not mean a damaged file: the owner table and the index still stand where
// a format for the area's capacity put them, and every field of that
// layout follows from the capacity and the index entry size (28 or 44
// bytes). The probe looks there for both sizes. An index entry counts as a
// picture when it is sound and its picture owns blocks
// (PictureEntryJudge::HasBlocks: valid byte 1, an id the owner table names,
// a block count from 1 to the data blocks, a time): the owner table and the
// index are written together by a flush, so old or foreign bytes meet these
// only by a chance nobody meets.
// An area in which no entry counts holds no store (it is blank, zeroed or
// holds another file system) and may be laid out anew.
#pragma once

#include "platform/win/wintypes.h"
#include "store/AVPReadWrite/PictureFileHead.h"

#include <cstdint>
#include <utility>
#include <vector>

class CBlockBuffer;
class CPReadWrite;

// What became of a read of the picture file's head or tables.
enum class PictureRead {
    Whole,    // read as the card holds it
    Out,      // the card refused a read of another place too: it is out for
              // a moment, and nothing of this read may be used
    Sectors,  // read but for sectors that refuse reads of their own (the
              // card took the reads around them); what they hold is unknown
    Failed,   // not read for another reason (a layout that does not fit the
              // file, no memory)
};

// The reads of one picture file at its opening, each judged by the card.
// A read the card refuses is read again a sector at a time; a sector
// refused is judged as every refused read of the store is
// (CRefusedWrite::ReadRefusedOwn): right after the refusal another place
// of the file is read (its first sector, where the head lies, or, for a
// refusal there, the head block's last sector). A card that refused that
// read too is out: the read is cut short (Out) and is done again whole
// later. A sector refused again twice, each time right after the card
// took that read, refuses reads of its own: what it holds is left out,
// and the read goes on around it.
class CPictureReads {
public:
    explicit CPictureReads(CPReadWrite* file) : m_file(file) {}

    CPReadWrite* File() const { return m_file; }
    // The head (its first sector; the block's rest holds nothing).
    PictureRead Head(PictureFileHead* out);
    // The owner table `head` places: an entry whose sector refuses reads
    // of its own gets kUnreadOwner.
    PictureRead OwnerTable(const PictureFileHead& head, std::vector<GUID>* owners);
    // The index entries `head` places (its count of them): an entry any of
    // whose bytes lie in a sector that refuses reads of its own is zeroed,
    // which no reader takes for a picture.
    PictureRead Index(const PictureFileHead& head, std::vector<uint8_t>* entries);
    // The sectors found refusing reads of their own so far.
    size_t OwnSectors() const { return m_own.size(); }

    // The owner of a block whose owner entry could not be read: neither
    // free nor any picture's (the store's ids are version-4 GUIDs, which
    // this never is), so that no picture is read without it and no
    // picture is written there.
    static const GUID kUnreadOwner;

private:
    // `bytes` bytes at `position` (within the file's tables) into `out`, a
    // block at a time; a refused block a sector at a time.
    PictureRead readTable(uint64_t position, uint64_t bytes, uint32_t blockSize, uint8_t* out);
    // One sector at `position`, judged.
    PictureRead readSector(uint64_t position, CBlockBuffer& sector);
    bool readAt(uint64_t position, CBlockBuffer& buffer);
    bool lookAtCard(uint64_t refused);
    // Whether [position, position + bytes) touches a sector found refusing.
    bool touchesOwn(uint64_t position, uint64_t bytes) const;
    uint32_t sectorSize() const;

    CPReadWrite* m_file;
    // The sectors that refuse reads of their own: [start, end) each.
    std::vector<std::pair<uint64_t, uint64_t>> m_own;
};

enum class PictureArea {
    Head,        // the head is one for the area
    Pictures,    // the head is not, and pictures stand where the capacity places them
    NoStore,     // the head is not, and no picture stands anywhere the capacity places one
    OtherSize,   // a complete head for a capacity of another number of blocks
    Foreign,     // a head that checks, but with a layout this store could never lay for the capacity
    Unreadable,  // the head, the owner table or the index could not be read
                 // (the card out), or the head refuses reads of its own and
                 // no picture stands where the capacity places one (never
                 // laid out anew: a head for another size may be behind it)
};

// Reads the area's head and, when it is not a head for the area, its owner
// table and index as the capacity places them (each read judged, see
// CPictureReads). A head whose sector refuses reads of its own is not
// known: the owner table and index are looked for as behind a damaged
// head. *head gets the card's head,
// except for Pictures: then the head a format for the capacity lays with
// the entry size that shows more pictures (on a tie the store's own),
// counting the entries up to the last one that counts as a picture (the
// card's count may be what was hit; the reader skips the unsound entries
// among them), with the pictures' times and the status full.
PictureArea ProbePictureArea(CPictureReads* reads, uint64_t capacity, PictureFileHead* head);
