/*
 * Reads the event lists, picture lists and recorded frames of a card through ByteSource, which
 * CardFile and MemorySource implement. Event files hold plain entries, while picture and data
 * files start with an index that IndexReader walks, each entry pointing to a payload elsewhere in
 * the same file. In both kinds a stamp in the head decides which entries count. RecordingFrames
 * chains one DataFileFrames per numbered file and carries the time reached from one to the next.
 * Offsets and lengths from the card are checked against the file size before a payload is read.
 */
#include "player/Velaro/V3Files.h"

#include "common/log/logcall.h"
#include "platform/win/files.h"
#include "platform/win/lasterror.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace v3card {

namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Each byte is widened before its shift; otherwise a top byte of 0x80 or more, promoted to int,
// would be shifted into the sign bit.
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t Le64(const uint8_t* p) { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }

// The fields are packed without alignment, such as a 32-bit length at byte 2, so they are decoded
// one by one instead of copying the struct. Height does not follow width: the 64-bit time lies
// between them.
_sd_dat_index DecodeIndexEntry(const uint8_t* p) {
    _sd_dat_index e{};
    e.kind = p[0];
    e.keyFrame = p[1];
    e.length = Le32(p + 2);
    e.position = Le32(p + 6);
    e.width = Le32(p + 10);
    e.time = Le64(p + 14);
    e.height = Le32(p + 22);
    e.stamp = Le32(p + 26);
    e.codec = Le32(p + 30);
    return e;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

// An empty root stays empty, which makes the names relative to the current folder instead of the
// file system's root.
std::string RootWithSeparator(const std::string& root) {
    if (root.empty() || root.back() == '/' || root.back() == '\\') return root;
    return root + "/";
}

// Reads exactly `size` bytes; false on an error or when the data ends first.
bool ReadWhole(ByteSource& source, uint64_t offset, void* buffer, uint32_t size) {
    uint32_t got = 0;
    // ReadAt reports success for a read cut short by the end of the data, so the count has to be
    // compared as well.
    return source.ReadAt(offset, buffer, size, &got) && got == size;
}

// The table is read ahead this many entries at a time.
constexpr uint32_t kEntriesPerBlock = 256;

}  // namespace

// Neither padded nor given an extension: type 4 is "Event4", whereas picture file 7 is
// "Pic00007.dat" and data file 7 "00000007.dat".
std::string EventFileName(uint32_t eventType) { return "Event" + std::to_string(eventType); }

std::string PictureFileName(int number) {
    char name[32];
    std::snprintf(name, sizeof name, "Pic%05d.dat", number);
    return name;
}

std::string DataFileName(int number) {
    char name[32];
    std::snprintf(name, sizeof name, "%08d.dat", number);
    return name;
}

// Returns the full path of the file, or an empty string when there is none. The second pass finds
// a name stored in other letter case where the file system tells cases apart; the path then
// carries the spelling found in the folder, so that it can be opened.
std::string FindCardFile(const std::string& root, const std::string& name) {
    const std::string base = RootWithSeparator(root);
    const std::string exact = base + name;
    DWORD attributes = GetFileAttributesA(exact.c_str());
    // A folder of that name does not count as the file, here or in the listing below.
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return exact;
    // Only when the exact name is missing is the folder listed.
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((base + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return std::string();
    std::string match;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && EqualIgnoringCase(name, found.cFileName)) {
            match = base + found.cFileName;
            break;
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return match;
}

bool MemorySource::ReadAt(uint64_t offset, void* buffer, uint32_t size, uint32_t* got) {
    *got = 0;
    // Reading at or past the end succeeds with 0 bytes, and leaving here keeps the subtraction
    // below from wrapping. With 100 bytes of data, a read of 20 at offset 90 gets 10.
    if (offset >= m_size) return true;
    uint64_t n = std::min<uint64_t>(size, m_size - offset);
    std::memcpy(buffer, m_data + offset, static_cast<size_t>(n));
    *got = static_cast<uint32_t>(n);
    return true;
}

CardFile::~CardFile() { Close(); }

void CardFile::Close() {
    if (m_handle) CloseHandle(static_cast<HANDLE>(m_handle));
    m_handle = nullptr;
    m_size = 0;
}

// The former file is closed first, and the handle and size are stored only after every step has
// worked. A failed Open therefore leaves no file open and the size at 0, though m_path already
// holds the result of the new search.
bool CardFile::Open(const std::string& root, const std::string& name) {
    Close();
    // A name not found is the caller's to report (the card detection asks
    // every drive for the markers).
    m_path = FindCardFile(root, name);
    if (m_path.empty()) return false;
    HANDLE h = CreateFileA(m_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        KYR_LOG_ERROR("cannot open %s: error %u", m_path.c_str(), static_cast<unsigned>(GetLastError()));
        return false;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size) || size.QuadPart < 0) {
        KYR_LOG_ERROR("cannot size %s: error %u", m_path.c_str(), static_cast<unsigned>(GetLastError()));
        CloseHandle(h);
        return false;
    }
    m_handle = h;
    // The size is taken once, here; the payload bounds are checked against this value, not against
    // a file that grows later.
    m_size = static_cast<uint64_t>(size.QuadPart);
    return true;
}

bool CardFile::ReadAt(uint64_t offset, void* buffer, uint32_t size, uint32_t* got) {
    *got = 0;
    if (!m_handle) return false;
    // Such an offset does not fit the signed file position. It is treated like any other place
    // past the end: success with 0 bytes.
    if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return true;
    HANDLE h = static_cast<HANDLE>(m_handle);
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<int64_t>(offset);
    DWORD read = 0;
    // Each read sets its own position, so index blocks and payloads can be read in turn without
    // disturbing each other.
    if (!SetFilePointerEx(h, to, nullptr, FILE_BEGIN) || !ReadFile(h, buffer, size, &read, nullptr)) {
        KYR_LOG_ERROR("read of %u bytes at %" PRIu64 " in %s failed: error %u", size, offset, m_path.c_str(),
                      static_cast<unsigned>(GetLastError()));
        return false;
    }
    *got = read;
    return true;
}

// True means that the file could be opened, not that it held four bytes. A caller that needs a
// defined value must set *value beforehand, because bytes that were not read keep what they had.
bool ReadMarkerFile(const std::string& root, const std::string& name, uint32_t* value) {
    CardFile file;
    if (!file.Open(root, name)) return false;
    uint8_t bytes[4];
    uint32_t got = 0;
    if (!file.ReadAt(0, bytes, sizeof bytes, &got)) got = 0;
    // Replaces the low bytes one at a time: with *value 0x11223344 and a file of the two bytes AA
    // BB, the result is 0x1122BBAA.
    for (uint32_t i = 0; i < got; ++i) *value = (*value & ~(0xFFu << (8 * i))) | (uint32_t{bytes[i]} << (8 * i));
    return true;
}

// Appends to *out. False means a read error, and entries from earlier blocks stay in the list
// then.
bool ReadEventEntries(ByteSource& source, uint32_t eventType, std::vector<MY_EVENT_FILE_INFO_EX>* out) {
    uint8_t head[kEventHeadSize];
    uint32_t got = 0;
    if (!source.ReadAt(0, head, sizeof head, &got)) return false;
    if (got < sizeof head) return true;  // no whole head, no entries
    const uint32_t stamp = Le32(head + 4);
    // Entries are read in blocks; a block ends short only at the end of
    // the file, where the entry it cuts ends the entries.
    std::vector<uint8_t> block(kEventEntrySize * kEntriesPerBlock);
    uint64_t offset = kEventHeadSize;
    for (;;) {
        if (!source.ReadAt(offset, block.data(), static_cast<uint32_t>(block.size()), &got)) return false;
        const uint32_t whole = got / kEventEntrySize;
        for (uint32_t i = 0; i < whole; ++i) {
            const uint8_t* p = block.data() + i * kEventEntrySize;
            MY_EVENT_FILE_INFO_EX e{};
            e.wStartFileNo = Le16(p);
            e.ullStartTime = Le64(p + 2);
            e.dwStartStamp = Le32(p + 10);
            e.wEndFileNo = Le16(p + 14);
            e.ullEndTime = Le64(p + 16);
            e.dwEndStamp = Le32(p + 24);
            // The head's stamp must stand at both ends of an entry. The first entry that differs,
            // or has a zero stamp, ends the list, so a zero stamp in the head yields no entries.
            if (e.dwStartStamp == 0 || e.dwStartStamp != stamp || e.dwEndStamp != stamp) return true;
            // Unlike a wrong stamp, a zero file number skips just this entry; later ones are still
            // read.
            if (e.wStartFileNo == 0) continue;  // an empty entry
            e.dwEventType = eventType;
            out->push_back(e);
        }
        if (got < block.size()) return true;
        // Only a full block gets here, so the offset moves by 256 whole entries and stays on an
        // entry boundary.
        offset += got;
    }
}

bool PayloadInFile(uint64_t size, uint32_t number, int64_t offset, uint32_t length) {
    // The entry's own end: head, then entries 0 .. number.
    const int64_t entryEnd = static_cast<int64_t>(kIndexHeadSize) +
                             static_cast<int64_t>(kIndexEntrySize) * (static_cast<int64_t>(number) + 1);
    // A payload must lie behind its own index entry: for entry 2, behind the head and three
    // entries. This also turns away negative offsets, which the unsigned casts below rely on.
    if (offset < entryEnd) return false;
    // Compares with the room left instead of adding, so a large length cannot wrap. In a file of
    // 1000 bytes, offset 900 allows a length of 100 but not 101.
    if (static_cast<uint64_t>(offset) > size || length > size - static_cast<uint64_t>(offset)) return false;
    // The records keep the length as a signed 32-bit number.
    return length <= static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
}

// A read error sets m_failed; a short block does not, and Next tells the end of the file by
// m_blockSize.
bool IndexReader::Fill(uint64_t offset) {
    m_block.resize(kIndexEntrySize * kEntriesPerBlock);
    uint32_t got = 0;
    if (!m_source.ReadAt(offset, m_block.data(), static_cast<uint32_t>(m_block.size()), &got)) {
        m_failed = true;
        return false;
    }
    m_blockOffset = offset;
    m_blockSize = got;
    return true;
}

// Hands on the next index entry without reading its payload. Once it returns false it keeps doing
// so; Failed() then tells a read error from an ordinary end.
bool IndexReader::Next(IndexEntry* entry) {
    if (m_ended) return false;
    if (!m_started) {
        m_started = true;
        uint8_t head[kIndexHeadSize];
        uint32_t got = 0;
        if (!m_source.ReadAt(0, head, sizeof head, &got)) {
            m_failed = true;
            m_ended = true;
            return false;
        }
        m_stamp = got == sizeof head ? Le32(head) : 0;
        if (m_stamp == 0) {  // no entries
            m_ended = true;
            return false;
        }
    }
    const uint64_t at = kIndexHeadSize + static_cast<uint64_t>(kIndexEntrySize) * m_next;
    // The entry must lie wholly inside the block. A refill starts at the wanted entry, so after a
    // full block from entry 0, entries 1 to 255 need no read and entry 256 causes the next one.
    if (at < m_blockOffset || at + kIndexEntrySize > m_blockOffset + m_blockSize) {
        if (!Fill(at) || m_blockSize < kIndexEntrySize) {
            m_ended = true;  // a read error, or the file ends inside the entry
            return false;
        }
    }
    const _sd_dat_index e = DecodeIndexEntry(m_block.data() + (at - m_blockOffset));
    if (e.stamp != m_stamp) {
        m_ended = true;
        return false;
    }
    entry->index = e;
    entry->number = m_next;
    // Positions count back from the end of the file: 3000 in a file of 10000 bytes means offset
    // 7000. A position larger than the file gives a negative offset, which PayloadInFile refuses.
    entry->offset = static_cast<int64_t>(m_source.Size()) - static_cast<int64_t>(e.position);
    // An entry with a bad payload is still returned, with this flag false, so the caller can log
    // it and go on with the next.
    entry->payloadInFile = PayloadInFile(m_source.Size(), m_next, entry->offset, e.length);
    ++m_next;
    return true;
}

// The caller owns the result and frees it with delete[]. The `extra` bytes behind the payload are
// zero. Null can mean a payload outside the file, no memory or a failed read; only the last one
// sets Failed().
uint8_t* IndexReader::ReadPayload(const IndexEntry& entry, uint32_t extra) {
    if (!entry.payloadInFile) return nullptr;
    const uint32_t length = entry.index.length;
    uint8_t* data = new (std::nothrow) uint8_t[static_cast<size_t>(length) + extra]();
    if (!data) {
        KYR_LOG_ERROR("no memory for a payload of %u bytes", length);
        return nullptr;
    }
    if (length && !ReadWhole(m_source, static_cast<uint64_t>(entry.offset), data, length)) {
        delete[] data;
        m_failed = true;
        return nullptr;
    }
    return data;
}

// Translates the index's kind into the numbering of PicEventTypeKey, where 3 is IDCS_MONTION and 4
// is IDCS_SENSOR. Other kinds become 0, the general word.
int32_t PictureEventType(uint8_t alarmType) {
    switch (alarmType) {
    case 4: return 3;
    case 8: return 4;
    default: return 0;
    }
}

// Lists the pictures without loading them: payload stays null, and the file number and offset
// recorded here are what ReadPicture needs to fetch the bytes later.
bool ReadPictureEntries(ByteSource& source, int fileNo, std::vector<_sd_dat_info>* out) {
    IndexReader reader(source);
    IndexEntry entry;
    while (reader.Next(&entry)) {
        if (!entry.payloadInFile) {
            KYR_LOG_ERROR("picture file %d entry %u: picture of %u bytes at %" PRId64 " is not in the file (%" PRIu64
                          " bytes): skipped",
                          fileNo, entry.number, entry.index.length, entry.offset, source.Size());
            continue;
        }
        _sd_dat_info info{};
        info.eventType = PictureEventType(entry.index.kind);
        info.index = entry.index;
        info.payload = nullptr;
        info.payloadLength = static_cast<int32_t>(entry.index.length);
        info.payloadOffset = entry.offset;
        info.fileNumber = fileNo;
        out->push_back(info);
    }
    return !reader.Failed();
}

namespace {

// Opens one list file of the card and appends its entries with `parse`; a
// file that is not there counts as empty (logged).
template <class Record, class Parse>
bool ReadListFile(const std::string& root, const std::string& name, std::vector<Record>* out, Parse parse) {
    CardFile file;
    if (!file.Open(root, name)) {
        KYR_LOG_ERROR("%s in %s: not read, counts as empty", name.c_str(), root.c_str());
        return false;
    }
    // The list may already hold the entries of other files, so the log counts from here.
    const size_t before = out->size();
    // A read error is logged but still returns true, and the entries read before it are kept;
    // false is left for a file that could not be opened.
    if (!parse(file)) KYR_LOG_ERROR("%s: read failed after %zu entries", file.Path().c_str(), out->size() - before);
    return true;
}

}  // namespace

bool ReadEventFile(const std::string& root, uint32_t eventType, std::vector<MY_EVENT_FILE_INFO_EX>* out) {
    return ReadListFile(root, EventFileName(eventType), out,
                        [&](ByteSource& file) { return ReadEventEntries(file, eventType, out); });
}

bool ReadPictureFile(const std::string& root, int fileNo, std::vector<_sd_dat_info>* out) {
    return ReadListFile(root, PictureFileName(fileNo), out,
                        [&](ByteSource& file) { return ReadPictureEntries(file, fileNo, out); });
}

// On success the caller owns *data and frees it with delete[]; on failure neither output is
// touched. A picture of length 0 succeeds with a buffer of a single zero byte.
bool ReadPicture(const std::string& root, const _sd_dat_info& picture, uint8_t** data, int* length) {
    if (picture.fileNumber < 1 || picture.fileNumber > kPictureFiles || picture.payloadLength < 0) return false;
    CardFile file;
    if (!file.Open(root, PictureFileName(picture.fileNumber))) {
        KYR_LOG_ERROR("picture file %d in %s: not read", picture.fileNumber, root.c_str());
        return false;
    }
    const uint32_t size = static_cast<uint32_t>(picture.payloadLength);
    // The card may have changed since the list was read: the bounds again,
    // with the smallest offset any entry's payload may have.
    if (!PayloadInFile(file.Size(), 0, picture.payloadOffset, size)) {
        KYR_LOG_ERROR("picture of %u bytes at %" PRId64 " is not in %s (%" PRIu64 " bytes)", size, picture.payloadOffset,
                      file.Path().c_str(), file.Size());
        return false;
    }
    // One more byte, zero: readers of the bytes may look one past the end.
    uint8_t* bytes = new (std::nothrow) uint8_t[static_cast<size_t>(size) + 1]();
    if (!bytes) {
        KYR_LOG_ERROR("no memory for a picture of %u bytes", size);
        return false;
    }
    if (size && !ReadWhole(file, static_cast<uint64_t>(picture.payloadOffset), bytes, size)) {
        KYR_LOG_ERROR("picture of %u bytes at %" PRId64 " in %s: short read", size, picture.payloadOffset,
                      file.Path().c_str());
        delete[] bytes;
        return false;
    }
    *data = bytes;
    *length = static_cast<int>(size);
    return true;
}

DataFileFrames::DataFileFrames(const std::string& root, int number, uint64_t start, uint64_t end)
    : m_number(number), m_start(start), m_end(end) {
    m_opened = m_file.Open(root, DataFileName(number));
    // The reader works on m_file, so it is made only for an open file. Without one, m_done is set
    // and Next returns before it would use the null reader.
    if (m_opened) m_reader.reset(new IndexReader(m_file));
    m_done = !m_opened;
}

bool DataFileFrames::Next(_sd_dat_info* frame) {
    IndexEntry entry;
    while (!m_done && m_reader->Next(&entry)) {
        const uint64_t time = entry.index.time;
        // The entry at the end time closes the file whether it is handed on
        // or not.
        m_done = time == m_end;
        // A frame exactly at the start time is handed on; only earlier ones are passed over,
        // before any payload is read for them.
        if (time < m_start) continue;
        if (!entry.payloadInFile) {
            KYR_LOG_ERROR("data file %d entry %u: payload of %u bytes at %" PRId64 " is not in the file (%" PRIu64
                          " bytes): skipped",
                          m_number, entry.number, entry.index.length, entry.offset, m_file.Size());
            continue;
        }
        // The one extra byte puts a zero behind the frame's data. Ownership goes to the caller
        // with the frame, to be released with FreeFrame.
        uint8_t* payload = m_reader->ReadPayload(entry, 1);
        if (!payload) {
            if (!m_reader->Failed()) KYR_LOG_ERROR("data file %d entry %u: no memory", m_number, entry.number);
            m_failed = true;
            break;
        }
        _sd_dat_info out{};
        out.index = entry.index;
        out.payload = payload;
        out.payloadLength = static_cast<int32_t>(entry.index.length);
        out.payloadOffset = entry.offset;
        out.fileNumber = m_number;
        *frame = out;
        m_handedOn = true;
        // RecordingFrames takes this time as the start for the next file.
        m_last = time;
        return true;
    }
    // The reader ends its walk in the same way for a read error and for the last entry; this keeps
    // the two apart for RecordingFrames.
    if (m_reader && m_reader->Failed()) m_failed = true;
    m_done = true;
    return false;
}

// The number starts one before the first file because Next increments it before opening.
RecordingFrames::RecordingFrames(const std::string& root, int first, int last, uint64_t start, uint64_t end)
    : m_root(root), m_number(first - 1), m_lastFile(last), m_start(start), m_end(end) {}

// Delivers the frames of files first to last as one sequence. A file that cannot be opened or read
// ends the recording instead of being skipped, and every later call returns false.
bool RecordingFrames::Next(_sd_dat_info* frame) {
    while (!m_done) {
        if (m_file) {
            if (m_file->Next(frame)) {
                m_handedOn = true;
                m_last = frame->index.time;
                return true;
            }
            if (m_file->Failed()) {
                KYR_LOG_ERROR("data file %d could not be read: the recording ends there", m_number);
                break;
            }
            if (m_file->HandedOn()) {
                // The next file goes on from the last frame handed on; the
                // end handed on ends the recording.
                m_start = m_file->LastTime();
                // Compares the last frame really handed on. If the end entry was skipped for a bad
                // payload, the times differ and the next file is tried, up to m_lastFile.
                if (m_start == m_end) break;
            }
            m_file.reset();
        }
        if (m_number >= m_lastFile) break;
        ++m_number;
        m_file.reset(new DataFileFrames(m_root, m_number, m_start, m_end));
        if (!m_file->Opened()) {
            KYR_LOG_ERROR("data file %d in %s cannot be opened: the recording ends there", m_number, m_root.c_str());
            break;
        }
    }
    m_done = true;
    m_file.reset();
    return false;
}

void FreeFrame(_sd_dat_info* frame) {
    delete[] frame->payload;
    // Cleared so that a second call does nothing. Frames from a picture list have a null payload,
    // for which delete[] has no effect.
    frame->payload = nullptr;
}

}  // namespace v3card
