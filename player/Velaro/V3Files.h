// The files of an older-layout (V3) card: a FAT card whose root folder holds
// the recordings and pictures as plain files (docs/v3-card-format.md):
// the event files Event1/4/8 (one recording per entry), the picture files
// Pic00001.dat .. Pic00003.dat and the data files 00000001.dat ... (index
// files: a stamp, 34-byte entries from the front, payloads from the end).
//
// Everything here only reads: files are opened read-only through the
// platform's file calls, which leave access times alone where they may, and
// every length and position read off the card is checked against the file
// before anything is allocated or read. The parsers work on a byte source,
// so that tests and the fuzz targets can hand them memory instead of files.
//
// Threads: no shared state; each reader belongs to the thread that made it.
#pragma once

#include "player/widgets/downloadinfo.h"  // MY_EVENT_FILE_INFO_EX, the event entry

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#pragma pack(push, 1)

// One index entry of a data file or a picture file, as stored.
struct _sd_dat_index {
    uint8_t kind;       // data file: frame kind (0 video, 1 audio); picture file: alarm type (4, 8)
    uint8_t keyFrame;   // 1: a key frame (data files only)
    uint32_t length;    // payload length in bytes
    uint32_t position;  // payload position counted back from the end of the file
    uint32_t width;     // video width
    uint64_t time;      // frame or picture time, microseconds since 1970 (UTC)
    uint32_t height;    // video height
    uint32_t stamp;     // the file's stamp
    uint32_t codec;     // video: decoder type (0 H.264, 2 MJPEG, 3 H.265); audio: 34 A-law, 36 mu-law
};
static_assert(sizeof(_sd_dat_index) == 34, "an index entry is 34 bytes");

// One picture of either card layout, or one V3 frame on its way to playback
// or export. A V4 picture has payloadLength -1 and is found by its
// FILETIME; a V3 picture by its file number and offset (64-bit: a file may
// pass 2 GiB).
struct _sd_dat_info {
    int32_t eventType;      // V3 pictures: 3 for alarm type 4, 4 for alarm type 8, else 0
    _sd_dat_index index;    // the entry as read (V3)
    uint8_t* payload;       // frames: the payload (new[], one zero byte after it); pictures: null
    int32_t payloadLength;  // -1 marks a V4 picture
    uint64_t pictureTime;   // V4 pictures: the picture time (FILETIME)
    int64_t payloadOffset;  // V3: the payload's offset in its file
    int32_t fileNumber;     // V3: the picture-file or data-file number
};
static_assert(sizeof(_sd_dat_info) == 4 + 34 + sizeof(uint8_t*) + 4 + 8 + 8 + 4, "_sd_dat_info is packed");

#pragma pack(pop)

namespace v3card {

// Entry layout figures shared by the readers.
constexpr uint32_t kEventHeadSize = 8;
constexpr uint32_t kEventEntrySize = 28;
constexpr uint32_t kIndexHeadSize = 4;
constexpr uint32_t kIndexEntrySize = 34;
constexpr int kPictureFiles = 3;
constexpr uint32_t kEventTypes[3] = {1, 4, 8};

// The names of the card files.
std::string EventFileName(uint32_t eventType);  // "Event1"
std::string PictureFileName(int number);        // "Pic00001.dat"
std::string DataFileName(int number);           // "00000001.dat"

// The path of `name` in the card's root folder: the name as given when it
// exists, else the first entry of the folder that equals it ignoring ASCII
// case (a FAT card's 8.3 names may be read back in upper case); empty when
// neither exists. `root` may end in '/' or '\' or not.
std::string FindCardFile(const std::string& root, const std::string& name);

// A marker file of the card ("RecTime", "PicTime"), found as FindCardFile
// finds names and opened read-only: its first bytes, up to four, replace
// the low bytes of *value (little-endian; a shorter file leaves the rest as
// it was). False when the file is not there or does not open.
bool ReadMarkerFile(const std::string& root, const std::string& name, uint32_t* value);

// Bytes to parse: a card file or memory.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // The size the readers check positions against, taken once.
    virtual uint64_t Size() const = 0;
    // Up to `size` bytes at `offset` into `buffer`; *got is less than `size`
    // only at the end of the data. False on a read error.
    virtual bool ReadAt(uint64_t offset, void* buffer, uint32_t size, uint32_t* got) = 0;
};

class MemorySource : public ByteSource {
public:
    MemorySource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint64_t Size() const override { return m_size; }
    bool ReadAt(uint64_t offset, void* buffer, uint32_t size, uint32_t* got) override;

private:
    const uint8_t* m_data;
    size_t m_size;
};

// A card file opened read-only (its size read at the open).
class CardFile : public ByteSource {
public:
    CardFile() = default;
    ~CardFile() override;
    CardFile(const CardFile&) = delete;
    CardFile& operator=(const CardFile&) = delete;

    // Finds `name` in `root` (FindCardFile) and opens it; false when it is
    // not there (not logged) or cannot be opened or sized (logged).
    bool Open(const std::string& root, const std::string& name);
    void Close();
    const std::string& Path() const { return m_path; }
    uint64_t Size() const override { return m_size; }
    bool ReadAt(uint64_t offset, void* buffer, uint32_t size, uint32_t* got) override;

private:
    void* m_handle = nullptr;
    uint64_t m_size = 0;
    std::string m_path;
};

// The recordings of one event file, in file order: every entry up to the
// first whose stamp at 10 is 0 or is not the file's or not the one at 24
// (or that the end of the file cuts), empty entries (first data file 0)
// left out; each gets `eventType`. False on a read error (what came before
// it is kept).
bool ReadEventEntries(ByteSource& source, uint32_t eventType, std::vector<MY_EVENT_FILE_INFO_EX>* out);

// One index entry as the readers see it.
struct IndexEntry {
    _sd_dat_index index{};
    uint32_t number = 0;  // its place in the file, from 0
    int64_t offset = 0;   // file size - position; may be negative on a damaged card
    // The payload lies inside the file after this entry (offset at least
    // 4 + 34 x (number + 1), offset + length at most the size) and its
    // length fits a record; a payload that does not is skipped.
    bool payloadInFile = false;
};

// The entries of an index file, one after another: they end at the first
// entry the file cannot hold whole or whose stamp is not the file's (a
// stamp of 0 means none). Reads the entry table in blocks.
class IndexReader {
public:
    explicit IndexReader(ByteSource& source) : m_source(source) {}
    // The next entry; false at the end of the entries or on a read error
    // (Failed()).
    bool Next(IndexEntry* entry);
    bool Failed() const { return m_failed; }
    uint32_t Stamp() const { return m_stamp; }
    // The payload of an entry whose payload lies in the file, in a new[]
    // buffer of its length plus `extra` bytes, all zeroed first; null (and
    // Failed() not set) when the memory cannot be had, null with Failed()
    // on a read error or a short read.
    uint8_t* ReadPayload(const IndexEntry& entry, uint32_t extra = 0);

private:
    bool Fill(uint64_t offset);

    ByteSource& m_source;
    bool m_started = false;
    bool m_ended = false;
    bool m_failed = false;
    uint32_t m_stamp = 0;
    uint32_t m_next = 0;              // number of the next entry
    std::vector<uint8_t> m_block;     // entries read ahead
    uint64_t m_blockOffset = 0;
    uint32_t m_blockSize = 0;
};

// The payload of an index entry lies in the file (the bounds of
// IndexEntry::payloadInFile) for a file of `size` bytes.
bool PayloadInFile(uint64_t size, uint32_t number, int64_t offset, uint32_t length);

// The V3 event type of a picture's alarm type: 3 for 4, 4 for 8, else 0.
int32_t PictureEventType(uint8_t alarmType);

// The pictures of one picture file (number 1 to 3), in file order: each
// entry's record (payload null, payloadLength, payloadOffset, fileNumber,
// eventType);
// entries whose picture does not lie in the file are skipped (logged).
// False on a read error (what came before it is kept).
bool ReadPictureEntries(ByteSource& source, int fileNo, std::vector<_sd_dat_info>* out);

// One event file or picture file of the card at `root`, opened read-only
// and its entries appended to `out`. False when the file is not there or
// cannot be opened (logged; the card then has no entries of that file); a
// read error later ends the file's entries there (logged).
bool ReadEventFile(const std::string& root, uint32_t eventType, std::vector<MY_EVENT_FILE_INFO_EX>* out);
bool ReadPictureFile(const std::string& root, int fileNo, std::vector<_sd_dat_info>* out);

// The bytes of a V3 picture: its picture file opened again and the picture
// read into a new[] buffer of its length plus one zero byte. False (outputs
// unchanged) when the file is gone, the picture no longer lies in it, the
// memory cannot be had or the read fails.
bool ReadPicture(const std::string& root, const _sd_dat_info& picture, uint8_t** data, int* length);

// The frames of one data file that a recording hands on from `start`:
// every entry in file order whose time is at or after `start` and whose
// payload lies in the file, up to the entry whose time is `end`.
class DataFileFrames {
public:
    DataFileFrames(const std::string& root, int number, uint64_t start, uint64_t end);
    // False when the file cannot be opened.
    bool Opened() const { return m_opened; }
    // The next frame: a record with the entry, its payload (new[], one zero
    // byte after it, owned by the caller from here), length, offset and the
    // data-file number. False when the file has no more, or on a read error
    // or an allocation that failed (Failed()).
    bool Next(_sd_dat_info* frame);
    bool Failed() const { return m_failed; }
    // Whether a frame was handed on, and the time of the last one.
    bool HandedOn() const { return m_handedOn; }
    uint64_t LastTime() const { return m_last; }

private:
    CardFile m_file;
    std::unique_ptr<IndexReader> m_reader;
    int m_number;
    uint64_t m_start;
    uint64_t m_end;
    bool m_opened = false;
    bool m_done = false;
    bool m_failed = false;
    bool m_handedOn = false;
    uint64_t m_last = 0;
};

// The frames of a recording from a start time, in order across its data
// files first..last: each file hands on its frames from the current start;
// the next file starts at the time of the last frame handed on; a file that
// hands on nothing (its frames all lie before the start) passes the start on
// unchanged. The recording ends at a file that cannot be opened or read,
// after a file whose last frame handed on is the end, or after `last`.
class RecordingFrames {
public:
    RecordingFrames(const std::string& root, int first, int last, uint64_t start, uint64_t end);
    // The next frame (as DataFileFrames::Next); false at the end.
    bool Next(_sd_dat_info* frame);
    // Whether a frame was handed on, and the time of the last one.
    bool HandedOn() const { return m_handedOn; }
    uint64_t LastTime() const { return m_last; }
    // The data file being read (0 before the first).
    int CurrentFile() const { return m_number; }

private:
    std::string m_root;
    int m_number;
    int m_lastFile;
    uint64_t m_start;
    uint64_t m_end;
    bool m_done = false;
    bool m_handedOn = false;
    uint64_t m_last = 0;
    std::unique_ptr<DataFileFrames> m_file;
};

// Frees a frame's payload (new[]) and clears the pointer.
void FreeFrame(_sd_dat_info* frame);

}  // namespace v3card
