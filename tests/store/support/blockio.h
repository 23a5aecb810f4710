// Helpers of the block-file tests: the store's settings, record regions
// made by the card-image builder and registered with the store, frames from
// real streams, a write task that packs frames into write blocks the way the
// store's write tasks do, and a cutter that takes frames out of the blocks
// a reader hands out (what the read tasks do), with the checker's match as
// the oracle for what comes back.
#pragma once

#include "common/text/guidtext.h"
#include "platform/quillon/Quillon.h"
#include "platform/win/testhooks.h"
#include "store/AVPReadWrite/AVReadBase.h"
#include "store/AVPReadWrite/AVWriteFrame.h"
#include "store/AVPReadWrite/FrameHead.h"
#include "store/AVPReadWrite/FrameSeconds.h"
#include "store/AVPReadWrite/HeldRepairs.h"
#include "store/AVPReadWrite/ReadBlock.h"
#include "store/AVPReadWrite/WriteBlock.h"
#include "store/Common/GuidOrder.h"
#include "store/MemPool/MemBlockPool.h"
#include "store/StoragePath/StoragePathRegistry.h"
#include "store/StoreManager/AVPParameter.h"
#include "tests/store/HDReadWrite/imagefile.h"
#include "tests/store/cardtools.h"
#include "tests/store/storeconfig.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/guidtext.h"
#include "tests/support/imagefiles.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace blockio {

using Frame = std::vector<uint8_t>;

// A worn stretch: from now on the `length` bytes from the place the next
// write on `image` covers (`into` bytes into it) refuse every write with
// `error`, while every other write goes on; with `flushToo` the flush after
// each refusal is refused too, as Linux reports the error again at the next
// flush.
inline void WornStretchAtNextWrite(const std::string& image, DWORD error, uint64_t length, uint64_t into = 0,
                                   bool flushToo = false) {
    auto sector = std::make_shared<uint64_t>(UINT64_MAX);
    platform::testhooks::InjectWriteFaultWhere(
        [image, into, length, sector](const std::string& path, uint64_t offset, uint64_t size) {
            if (path.find(image) == std::string::npos) return false;
            if (*sector == UINT64_MAX && into < size) *sector = offset + into;
            return offset < *sector + length && *sector < offset + size;
        },
        error, flushToo);
}

// A worn sector: one byte's place of such a stretch.
inline void WornSectorAtNextWrite(const std::string& image, DWORD error, uint64_t into = 0, bool flushToo = false) {
    WornStretchAtNextWrite(image, error, 1, into, flushToo);
}

// A card turned read-only, as a card does at the end of its life: from
// now until ClearFileFaults every write on `image` is refused with `error`
// (EIO, or EROFS as ERROR_WRITE_PROTECT) while every flush and read is
// taken. `refused` (when given) gets the place of each refused write.
inline void WritesRefusedFromNow(const std::string& image, DWORD error,
                                 std::vector<uint64_t>* refused = nullptr) {
    platform::testhooks::InjectWriteFaultWhere(
        [image, refused](const std::string& path, uint64_t offset, uint64_t) {
            if (path.find(image) == std::string::npos) return false;
            if (refused) refused->push_back(offset);
            return true;
        },
        error);
}

// Another writer of the same card (a recording's block, another file's
// head): its writes go through the store's own file class, so that the
// card's count of the writes it took and refused sees them as it sees any
// writer's. It writes one block at `offset`, out of the way of what a test
// looks at (past the area under test).
class OtherWriter {
public:
    OtherWriter(const std::string& image, uint64_t offset)
        : m_open(m_file.OpenFile(image.c_str(), AVP_MODE_READ_WRITE, false)), m_offset(offset) {}
    // Whether the card took the write.
    bool Write() { return m_open && m_file.Seek(m_offset) && m_file.Write(m_block); }

private:
    CAVPReadWrite m_file;
    bool m_open;
    CBlockBuffer m_block{4096};
    uint64_t m_offset;
};

// A card whose contact flaps: `count` drop-outs of at least `outMs` (every
// write and flush of the image refused with `error`; its reads taken),
// `inMs` of contact after each, by the store's clock in milliseconds.
// Another writer writes all along: its writes are refused at the start and
// at each step of a drop-out, and one lands at the end of each contact. A
// drop-out whose time is up lasts until the next write of the card's
// writers is refused (the try of a writer that waits for the card; at most
// kLongestWaitMs more), and the contact begins with what that writer issues
// next (its flush, its head): each last try of a drop-out is followed by
// writes the card took, and each first try of the next by the other
// writer's write taken in the contact. With `readsToo` the card answers
// no open or read either while it is out (the medium gone).
struct Flapping {
    uint64_t outMs;
    uint64_t inMs;
    uint32_t count;
    bool readsToo = false;
    // The other writer writes in the contacts only, none in the drop-outs
    // (every other writer of the card waits out its pace there).
    bool contactsOnly = false;
};

class FlappingCard {
public:
    // The other writer writes at `otherOffset` of the image.
    FlappingCard(const std::string& image, DWORD error, Flapping flapping, uint64_t otherOffset)
        : m_image(image), m_error(error), m_flapping(flapping), m_other(image, otherOffset) {
        platform::testhooks::SetFileWatch(
            [this](platform::testhooks::FileOp op, const std::string& path, uint64_t, uint64_t) { Seen(op, path); });
    }
    ~FlappingCard() {
        platform::testhooks::SetFileWatch(nullptr);
        if (m_out) platform::testhooks::EndDropOut();
    }
    // The first drop-out begins at `nowMs`.
    void Begin(uint64_t nowMs) {
        m_began = true;
        m_now = nowMs;
        dropOut();
    }
    bool Began() const { return m_began; }
    // Whether the card is out now (in a drop-out, not a contact).
    bool Out() const { return m_out; }
    // The store's clock now, before each pass of the writers (at steps no
    // longer than a contact): a contact over, the next drop-out begins.
    void At(uint64_t nowMs) {
        m_now = nowMs;
        if (!m_began) return;
        if (m_out) {
            // A writer with nothing left to try does not hold the card out.
            if (nowMs - m_since >= m_flapping.outMs + kLongestWaitMs) {
                platform::testhooks::EndDropOut();
                m_out = false;
                m_since = nowMs;
                return;
            }
            otherRefused();
            return;
        }
        if (m_dropOuts == m_flapping.count || nowMs - m_since < m_flapping.inMs) return;
        if (m_other.Write()) ++m_landed;
        dropOut();
    }
    // The card sees every file call (a file watch, from construction to
    // destruction): the writer's try that ends a drop-out whose time is up.
    void Seen(platform::testhooks::FileOp op, const std::string& path) {
        if (!m_out || m_writing || path.find(m_image) == std::string::npos || m_now - m_since < m_flapping.outMs)
            return;
        if (!m_lastTry) {
            m_lastTry = op == platform::testhooks::FileOp::Write;
            return;
        }
        platform::testhooks::EndDropOut();
        m_out = false;
        m_since = m_now;
    }
    // For a test that places each try of its writer itself: a contact
    // now (the other writer's write lands in it), at once followed by the
    // next drop-out; or, after the last, the card back for good.
    void Turn() {
        platform::testhooks::EndDropOut();
        m_out = false;
        if (m_dropOuts == m_flapping.count) return;
        if (m_other.Write()) ++m_landed;
        dropOut();
    }
    // The card is back for good: every drop-out over.
    bool Over() const { return m_began && !m_out && m_dropOuts == m_flapping.count; }
    // The other writer's writes the card took: one in each contact but the
    // last.
    uint32_t Landed() const { return m_landed; }
    uint32_t DropOuts() const { return m_dropOuts; }

private:
    // Longer than any writer's pace of tries while the card is out.
    static constexpr uint64_t kLongestWaitMs = 2000;

    void dropOut() {
        platform::testhooks::BeginDropOut(m_error, m_image, m_flapping.readsToo);
        m_out = true;
        m_lastTry = false;
        m_since = m_now;
        ++m_dropOuts;
        otherRefused();
    }
    void otherRefused() {
        if (m_flapping.contactsOnly) return;
        m_writing = true;
        (void)m_other.Write();
        m_writing = false;
    }

    std::string m_image;
    DWORD m_error;
    Flapping m_flapping;
    OtherWriter m_other;
    bool m_began = false;
    bool m_out = false;
    bool m_lastTry = false;
    bool m_writing = false;
    uint64_t m_now = 0;
    uint64_t m_since = 0;
    uint32_t m_dropOuts = 0;
    uint32_t m_landed = 0;
};

inline std::string Trim(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

using testsupport::GuidText;

inline GUID ParseGuid(const std::string& text) { return StringToGUID(Trim(text).c_str()); }

// The player's settings with `blockKiB` blocks; `readOnly` as the player
// (1) or a recording host (0) sets it.
inline void Configure(uint32_t blockKiB, bool readOnly = false) {
    storeconfig::Apply(storeconfig::WithReadOnly(
        "<CorvaneConfig><AVPParamer><BlockSize>" + std::to_string(blockKiB) +
            "</BlockSize><FileSectionLen>128</FileSectionLen><MaxHDRemainderLen>64</MaxHDRemainderLen>"
            "<MinHDLen>1024</MinHDLen><KeyframeDensity>16</KeyframeDensity></AVPParamer></CorvaneConfig>",
        readOnly));
}

inline void SetReadOnly(bool readOnly) {
    storeconfig::Apply(storeconfig::WithReadOnly("<CorvaneConfig></CorvaneConfig>", readOnly));
}

// A record region built by cardbuild.py and registered with the store.
struct Region {
    std::string image;
    std::string args;  // the region options given to the builder and the checker
    GUID path{};
    uint64_t capacity = 1ull << 30;

    // Registers the path; an image of the same seed elsewhere must not keep
    // its entry, so Unregister first.
    bool Register() const {
        const GUID group{};
        const uint64_t start = 0;
        Unregister();
        return AddStoragePathInfo(&group, &path, image.c_str(), &start, &capacity, 512, 0);
    }
    void Unregister() const {
        DelStoragePathInfo(&path);
        CHeldRepairs::DropPath(path);
    }

    // `cardcheck.py region` with --get paths; the values, one per line.
    std::string Check(const std::string& gets, int* exitCode = nullptr) const {
        return cardtools::Run("cardcheck.py", "region " + testsupport::Quote(image) + " " + args + " " + gets,
                              exitCode);
    }
    // True when the strict check finds no error.
    bool CheckStrict(std::string* problems = nullptr) const {
        int code = -1;
        std::string out = Check("--strict --brief --get problems", &code);
        if (problems) *problems = out;
        return code == 0;
    }
    // The checker's report as JSON, in a file.
    bool Report(const std::string& out) const {
        int code = -1;
        cardtools::Run("cardcheck.py",
                       "region " + testsupport::Quote(image) + " " + args + " --out " + testsupport::Quote(out), &code);
        return code == 0 || code == 1;
    }
};

// `cardbuild.py region IMAGE --capacity 1G --settings player --block-size
// <blockKiB>K <extra>`; the manifest goes to `manifest` when given.
inline Region BuildRegion(const std::string& image, uint32_t blockKiB, const std::string& extra = "",
                          const std::string& manifest = "") {
    Region region;
    region.image = image;
    region.args = "--capacity 1G --settings player --block-size " + std::to_string(blockKiB) + "K";
    std::string command = "region " + testsupport::Quote(image) + " " + region.args + " " + extra;
    if (!manifest.empty()) command += " --manifest " + testsupport::Quote(manifest);
    region.path = ParseGuid(cardtools::Run("cardbuild.py", command + " --get path_guid"));
    return region;
}

// Frame records back to back.
inline std::vector<Frame> SplitFrames(const std::vector<uint8_t>& bytes) {
    std::vector<Frame> frames;
    size_t pos = 0;
    while (pos + FRAME_HEAD_LEN <= bytes.size()) {
        FrameHead head;
        std::memcpy(&head, bytes.data() + pos, sizeof head);
        const size_t total = FRAME_HEAD_LEN + static_cast<size_t>(head.dwPayloadLen);
        if (head.dwMagic != streamHEADERFLAG || pos + total > bytes.size()) break;
        frames.emplace_back(bytes.begin() + pos, bytes.begin() + pos + total);
        pos += total;
    }
    return frames;
}

// frame_source.py: real video and audio of each channel, interleaved.
inline std::vector<Frame> MakeFrames(const std::string& folder, const std::string& channels,
                                     const std::string& manifest, uint32_t seed = 1) {
    const std::string out = folder + "/source.frames";
    int code = -1;
    testsupport::RunPythonWords(std::string(VELARO_SOURCE_DIR) + "/tests/store/AVPReadWrite/frame_source.py",
                                testsupport::Quote(out) + " " + testsupport::Quote(manifest) + " " + channels +
                                    " --seed " + std::to_string(seed),
                                &code);
    if (code != 0) return {};
    return SplitFrames(testsupport::ReadFileBytes(out));
}

inline FrameHead HeadOf(const Frame& frame) {
    FrameHead head{};
    std::memcpy(&head, frame.data(), sizeof head);
    return head;
}

// The channels of the frames, in the order they first appear.
inline std::vector<GUID> ChannelsOf(const std::vector<Frame>& frames) {
    std::vector<GUID> channels;
    for (const Frame& f : frames) {
        const GUID g = HeadOf(f).ChannelGUID;
        if (std::find(channels.begin(), channels.end(), g) == channels.end()) channels.push_back(g);
    }
    return channels;
}

// A frame with `payload` bytes of payload (frame type first).
inline Frame MakeFrame(const GUID& channel, uint64_t fileTime, bool key, uint32_t payload, uint8_t type = 0,
                       uint8_t kind = 0, uint8_t fill = 0x5A) {
    Frame frame(FRAME_HEAD_LEN + payload, fill);
    FrameHead head{};
    head.dwMagic = streamHEADERFLAG;
    head.byFrameKind = kind;
    head.byKeyFrame = key ? 1 : 0;
    head.ChannelGUID = channel;
    head.dwPayloadLen = payload;
    head.ullFrameTime = fileTime;
    std::memcpy(frame.data(), &head, sizeof head);
    if (payload) frame[FRAME_HEAD_LEN] = type;
    return frame;
}

inline uint64_t FileTimeOf(uint32_t seconds) { return uint64_t(seconds) * 10000000ull + 116444736000000000ull; }

// Packs frames into one write block per channel as the store's write tasks
// do (a frame that does not fit goes on in the channel's next block) and
// hands full blocks to the writer, or to a sink of the test's own that
// answers as the writer does; Finish writes the blocks still filling.
class WriteTask {
public:
    using Sink = std::function<int32_t(CWriteBlock&)>;

    WriteTask(CAVWriteFrame* writer, uint32_t blockSize)
        : m_writer(writer), m_sink([writer](CWriteBlock& b) { return writer->WriteData(b); }),
          m_blockSize(blockSize) {}
    WriteTask(Sink sink, uint32_t blockSize) : m_writer(nullptr), m_sink(std::move(sink)), m_blockSize(blockSize) {}

    // False when the writer refused a block.
    bool Append(const Frame& frame) {
        const GUID channel = HeadOf(frame).ChannelGUID;
        CMemBlock* block = MemBlockCreate(frame.data(), static_cast<uint32_t>(frame.size()));
        const uint32_t length = static_cast<uint32_t>(frame.size());
        uint32_t done = 0;
        bool ok = true;
        while (ok && done < length) {
            std::unique_ptr<CWriteBlock>& filling = m_filling[channel];
            if (!filling) {
                filling.reset(new CWriteBlock(m_blockSize));
                filling->GetTail()->ChannelGUID = channel;
            }
            done += filling->AppendFrame(block, length, done);
            if (filling->GetFreeRoom() == 0) {
                ok = write(*filling);
                filling.reset();
            }
        }
        MemBlockRelease(block);
        return ok;
    }
    bool Finish() {
        bool ok = true;
        for (auto& item : m_filling)
            if (item.second) ok = write(*item.second) && ok;
        m_filling.clear();
        return ok;
    }
    // Blocks written so far.
    uint32_t Written() const { return m_written; }
    // Flush the writer after every `n` blocks (0: never).
    void FlushEvery(uint32_t n) { m_flushEvery = n; }

private:
    bool write(CWriteBlock& block) {
        // A bad track marks the block and takes the block again.
        int32_t result;
        do result = m_sink(block);
        while (result == AVWRITE_BAD_TRACK);
        if (result != AVWRITE_DONE) return false;
        ++m_written;
        if (m_writer && m_flushEvery && m_written % m_flushEvery == 0 && !m_writer->Flush()) return false;
        return true;
    }

    CAVWriteFrame* m_writer;
    Sink m_sink;
    uint32_t m_blockSize;
    std::map<GUID, std::unique_ptr<CWriteBlock>, GUIDLess> m_filling;
    uint32_t m_written = 0;
    uint32_t m_flushEvery = 0;
};

// Takes the channel's whole frames from the front of `buffer`, passing over
// bytes that do not begin one; what stays is the start of a frame not yet
// whole. With `firstOnly` it stops at the first frame, empties the buffer
// and returns true.
inline bool TakeFrames(std::vector<uint8_t>& buffer, const GUID& channel, std::vector<Frame>& frames, bool firstOnly) {
    auto isHead = [&](size_t at) {
        FrameHead head;
        std::memcpy(&head, buffer.data() + at, sizeof head);
        return head.dwMagic == streamHEADERFLAG && head.ChannelGUID == channel;
    };
    size_t pos = 0;
    while (buffer.size() - pos >= FRAME_HEAD_LEN) {
        if (!isHead(pos)) {
            ++pos;
            continue;
        }
        FrameHead head;
        std::memcpy(&head, buffer.data() + pos, sizeof head);
        const size_t total = FRAME_HEAD_LEN + static_cast<size_t>(head.dwPayloadLen);
        if (buffer.size() - pos < total) break;
        frames.emplace_back(buffer.begin() + pos, buffer.begin() + pos + total);
        pos += total;
        if (firstOnly) {
            buffer.clear();
            return true;
        }
    }
    buffer.erase(buffer.begin(), buffer.begin() + pos);
    return false;
}

// Takes the frames of the reader's channel out of the blocks it hands out,
// as a read task does: a block that begins a frame sequence (span 0) starts
// afresh at its data start; with `keyOnly` only the first frame of each
// sequence is kept. Bytes that do not begin a frame of the channel are
// passed over up to the next frame head. *end gets the reader's last
// result (2 when the queue ran empty).
inline std::vector<Frame> ReadFrames(CAVReadBase& reader, const GUID& channel, bool keyOnly, int32_t* end = nullptr) {
    std::vector<Frame> frames;
    CReadBlock block;
    std::vector<uint8_t> buffer;
    bool skipping = false;
    int32_t result;
    while ((result = reader.ReadNextBlock(block)) == AVREAD_BLOCK) {
        if (block.GetSpanNumber() == 0) {
            buffer.clear();
            skipping = false;
        }
        if (skipping) continue;
        buffer.insert(buffer.end(), block.GetDataPtr(), block.GetDataPtr() + block.GetDataLen());
        skipping = TakeFrames(buffer, channel, frames, keyOnly);
    }
    if (end) *end = result;
    return frames;
}

inline void WriteDump(const std::string& path, const std::vector<Frame>& frames) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const Frame& f : frames)
        out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
}

// `cardcheck.py match`: the dumped frames are the recorded frames of the
// channel in order, none changed. "matched count first last missing".
struct Match {
    bool matched = false;
    int count = 0;
    int first = -1;
    int last = -1;
    int missing = -1;
};

inline Match MatchFrames(const std::string& dump, const std::string& recorded, const GUID& channel) {
    const std::string out =
        cardtools::Run("cardcheck.py", "match " + testsupport::Quote(dump) + " " + testsupport::Quote(recorded) +
                                           " --channel " + testsupport::Quote(GuidText(channel)) +
                                           " --get matched --get count --get first --get last --get missing.#");
    Match m;
    std::istringstream lines(out);
    std::string matched, count, first, last, missing;
    std::getline(lines, matched);
    std::getline(lines, count);
    std::getline(lines, first);
    std::getline(lines, last);
    std::getline(lines, missing);
    m.matched = matched == "true";
    auto number = [](const std::string& s) { return s.empty() || s == "null" ? -1 : std::stoi(s); };
    m.count = number(count);
    m.first = number(first);
    m.last = number(last);
    m.missing = number(missing);
    return m;
}

// The store's diagnostic output goes to a file while the object lives.
class OutputCapture {
public:
    explicit OutputCapture(const std::string& file) : m_file(file) { QUILLON_SetOutputFile(file.c_str()); }
    ~OutputCapture() { QUILLON_SetOutputFile(""); }
    // The lines written so far.
    std::string Text() const {
        std::ifstream in(m_file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string m_file;
};

}  // namespace blockio
