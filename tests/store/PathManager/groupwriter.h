// The write side of a record group as the store's read/write control uses
// the library (for tests): frames packed into blocks by a write task, the
// blocks written into the file the path manager picks, the file closed and
// the next one taken when it is full, each channel's record-log item added
// at its first frame; and the frames read back out of a play-back list the
// way the playback task reads them.
#pragma once

#include "store/AVPReadWrite/AVReadAllFrame.h"
#include "store/AVPReadWrite/AVWriteFrame.h"
#include "store/PathManager/PathManager.h"
#include "tests/store/support/blockio.h"

#include <cstring>
#include <list>
#include <memory>
#include <set>
#include <vector>

namespace pathtest {

using blockio::Frame;
// The block size the path-manager tests' regions are made with.
constexpr uint32_t kGroupWriterBlock = 4096;

// The write side of one group for one stream type: the frames packed into
// one block per channel, the blocks into the file the path manager picks
// (taken when the first block is written, as the store's read/write control
// does), the next file when one is full. `logs`: the writer adds each
// channel's record-log item at its first frame.
class GroupWriter {
public:
    GroupWriter(CPathManager* pm, const GUID& group, const GUID& path, uint32_t streamType = 1, bool logs = true)
        : m_pm(pm), m_group(group), m_path(path), m_stream(streamType), m_logs(logs),
          m_task([this](CWriteBlock& b) { return write(b); }, kGroupWriterBlock) {}

    bool Append(const Frame& frame) {
        const GUID channel = blockio::HeadOf(frame).ChannelGUID;
        if (m_logs && !m_logged.count(channel)) {
            const uint32_t t = FrameSeconds(blockio::HeadOf(frame).ullFrameTime);
            if (!m_pm->AddRecordLog(m_group, m_path, RecordLogItem{channel, t, 0})) return false;
            m_logged.insert(channel);
        }
        return m_task.Append(frame);
    }
    // Head and indexes of the file being filled to the card.
    bool Flush() { return !m_writer || m_writer->Flush(); }
    // Flushes the file, writes the blocks still filling after the flush and
    // drops the writer without closing the file, as a crash would.
    bool Crash() {
        const bool flushed = !m_writer || m_writer->Flush();
        const bool ok = m_task.Finish() && flushed;
        m_writer.reset();
        return ok;
    }
    // Writes the blocks still filling and closes the file, as stopping the
    // recording does.
    bool Close() {
        const bool ok = m_task.Finish();
        return (!m_writer || closeFile()) && ok;
    }
    size_t FilesUsed() const { return m_used; }
    // The files taken, in the order they were taken.
    const std::vector<uint32_t>& Files() const { return m_files; }

private:
    bool next(uint32_t start) {
        RECFileInfo f{};
        if (m_pm->GetRECFileAndNotify(m_group, m_stream, &f) != FILE_RES_FREE) return false;
        m_writer.reset(new CAVWriteFrame);
        if (!m_writer->Open(&f.PathGUID, f.dwIndex, static_cast<uint8_t>(m_stream))) return false;
        f.byStatus = 1;
        f.StreamType = m_stream;
        f.dwStartTime = start;
        f.dwEndTime = 0;
        ++f.wUseCount;
        m_file = f;
        ++m_used;
        m_files.push_back(f.dwIndex);
        return m_pm->UpdateRECFile(m_group, f, 0);
    }
    bool closeFile() {
        RECFileInfo closed = m_file;
        // A close that failed says status 1: the entry stays so.
        const bool written = m_writer->Close(&closed);
        m_writer.reset();
        closed.PathGUID = m_file.PathGUID;
        closed.dwIndex = m_file.dwIndex;
        closed.StreamType = m_stream;
        return m_pm->UpdateRECFile(m_group, closed, 0) && written;
    }
    int32_t write(CWriteBlock& block) {
        if (!m_writer && !next(block.GetStartTime())) return AVWRITE_FAILED;
        const int32_t result = m_writer->WriteData(block);
        if (result != AVWRITE_FULL) return result;
        if (!closeFile() || !next(block.GetStartTime())) return AVWRITE_FAILED;
        return m_writer->WriteData(block);
    }

    CPathManager* m_pm;
    GUID m_group;
    GUID m_path;
    uint32_t m_stream;
    bool m_logs;
    blockio::WriteTask m_task;
    std::unique_ptr<CAVWriteFrame> m_writer;
    RECFileInfo m_file{};
    size_t m_used = 0;
    std::vector<uint32_t> m_files;
    std::set<GUID, GUIDLess> m_logged;
};

// The channel's frames out of the files of the segments, as the playback
// task reads them: a segment that continues its predecessor's run goes on
// with the bytes the file before left unfinished; any other starts afresh
// (bytes before the first frame head of the channel are passed over).
inline std::vector<Frame> ReadSegments(const std::list<PlaybackSegment>& segments, const GUID& channel, bool joinRuns) {
    std::vector<Frame> frames;
    std::vector<uint8_t> buffer;
    uint32_t mark = 0;
    for (const PlaybackSegment& s : segments) {
        if (!(joinRuns && s.dwReserved != 0 && s.dwReserved == mark)) buffer.clear();
        mark = s.dwReserved;
        CAVReadAllFrame reader(&channel);
        if (!reader.Open(&s.PathGUID, s.dwIndex) || !reader.Locate(0, 0xFFFFFFFFu)) continue;
        CReadBlock block;
        while (reader.ReadNextBlock(block) == AVREAD_BLOCK) {
            buffer.insert(buffer.end(), block.GetDataPtr(), block.GetDataPtr() + block.GetDataLen());
            size_t pos = 0;
            while (buffer.size() - pos >= FRAME_HEAD_LEN) {
                FrameHead head;
                std::memcpy(&head, buffer.data() + pos, sizeof head);
                if (head.dwMagic != streamHEADERFLAG || head.ChannelGUID != channel) {
                    ++pos;
                    continue;
                }
                const size_t total = FRAME_HEAD_LEN + static_cast<size_t>(head.dwPayloadLen);
                if (buffer.size() - pos < total) break;
                frames.emplace_back(buffer.begin() + pos, buffer.begin() + pos + total);
                pos += total;
            }
            buffer.erase(buffer.begin(), buffer.begin() + pos);
        }
    }
    return frames;
}

}  // namespace pathtest
