// The write side of a record group as the store's read/write control uses
// the library (for tests): frames packed into blocks by a write task, the
// blocks written into the file the path manager picks, the file closed and
// the next one taken when it is full, each channel's record-log item added
// at its first frame; and the frames read back out of a play-back list the
// way the playback task reads them.
#pragma once

#include "store/AVPReadWrite/AVReadAllFrame.h"
#include "store/AVPReadWrite/AVWriteFrame.h"
#include "store/AVPReadWrite/FrameData.h"
#include "store/AVPReadWrite/ReadBlockPool.h"
#include "store/PathManager/PathManager.h"
#include "store/TaskManager/ReadTask.h"
#include "store/TaskManager/SearchLogTask.h"
#include "tests/store/support/blockio.h"

#include <cstring>
#include <list>
#include <map>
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
// does), the next file when one is full. `logs`: each channel's record-log
// item (and, with a `detailType`, its detail-log item of that type) is
// added once the channel's first block is on the card, from the second of
// its first frame, open; Close closes the items at the channel's last frame
// before it closes the file. So a crash never leaves an item without the
// channel's data behind it on the card.
class GroupWriter {
public:
    GroupWriter(CPathManager* pm, const GUID& group, const GUID& path, uint32_t streamType = 1, bool logs = true,
                uint32_t detailType = 0)
        : m_pm(pm), m_group(group), m_path(path), m_stream(streamType), m_logs(logs), m_detailType(detailType),
          m_task([this](CWriteBlock& b) { return write(b); }, kGroupWriterBlock) {}

    bool Append(const Frame& frame) {
        const GUID channel = blockio::HeadOf(frame).ChannelGUID;
        const uint32_t t = FrameSeconds(blockio::HeadOf(frame).ullFrameTime);
        m_first.emplace(channel, t);
        m_last[channel] = t;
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
    // Writes the blocks still filling, closes the log items and the file,
    // as stopping the recording does.
    bool Close() {
        bool ok = m_task.Finish();
        for (const GUID& channel : m_logged) {
            const uint32_t start = m_first[channel], end = m_last[channel];
            ok = m_pm->UpdateRecordLog(m_group, m_path, RecordLogItem{channel, start, end}) && ok;
            if (m_detailType)
                ok = m_pm->UpdateDetailLog(m_group, m_path, DetailLogItem{channel, m_detailType, start, end}) && ok;
        }
        m_logged.clear();
        return (!m_writer || closeFile()) && ok;
    }
    size_t FilesUsed() const { return m_used; }
    // The files taken, in the order they were taken.
    const std::vector<uint32_t>& Files() const { return m_files; }

private:
    bool next(uint32_t start) {
        RECFileInfo f{};
        const uint32_t result = m_pm->GetRECFileAndNotify(m_group, m_stream, &f);
        if (result != FILE_RES_FREE && result != FILE_RES_COVER && result != FILE_RES_EXPIRED) return false;
        m_writer.reset(new CAVWriteFrame);
        if (!m_writer->Open(&f.PathGUID, f.dwIndex, static_cast<uint8_t>(m_stream))) {
            // Nothing of the file is this writer's.
            m_writer.reset();
            return false;
        }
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
        int32_t result = m_writer->WriteData(block);
        if (result == AVWRITE_FULL) {
            if (!closeFile() || !next(block.GetStartTime())) return AVWRITE_FAILED;
            result = m_writer->WriteData(block);
        }
        if (result == AVWRITE_DONE && !logged(block.GetTail()->ChannelGUID)) return AVWRITE_FAILED;
        return result;
    }
    // The channel's items, once its first block is on the card.
    bool logged(const GUID& channel) {
        if (!m_logs || m_logged.count(channel)) return true;
        const uint32_t start = m_first[channel];
        if (!m_pm->AddRecordLog(m_group, m_path, RecordLogItem{channel, start, 0})) return false;
        m_logged.insert(channel);
        return !m_detailType || m_pm->AddDetailLog(m_group, m_path, DetailLogItem{channel, m_detailType, start, 0});
    }

    CPathManager* m_pm;
    GUID m_group;
    GUID m_path;
    uint32_t m_stream;
    bool m_logs;
    uint32_t m_detailType;
    std::map<GUID, uint32_t, GUIDLess> m_first, m_last;   // seconds of each channel's first and last frame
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

// The channel's frames of [start, end] as the playback task reads them (the
// decode chain before the start marked for decoding only): one
// all-frames read task per file of the play-back list, what a file leaves
// unfinished carried into the file that goes on with it, and a file whose
// first frames decode from a key frame of the file before read after that
// file (CPathManager::GetPlaybackLeadIn). `keyFrames`: its video key frames
// as the playback task's key-frame play reads them (a file goes on with a
// key frame the file before left unfinished).
inline std::vector<Frame> PlayItem(CPathManager& pm, const GUID& channel, uint32_t start, uint32_t end,
                                   bool keyFrames = false) {
    std::list<PlaybackSegment> segments;
    if (!pm.GetPlaybackFileList(channel, 1, start, end + 1, &segments)) return {};
    // One pool for the thread's plays, as the store keeps one for all its
    // readers: its frame scratch (1.5 MiB) is made once rather than at
    // every play, the dearest part of a play under AddressSanitizer.
    static thread_local CReadBlockPool pool;
    pool.ReserveTaskBlocks();
    std::vector<Frame> out;
    ReadCarryOver carry;
    // The decode chain a file ended in, for the file that goes on from it.
    std::list<CFrameData*> chain;
    const auto releaseAll = [](std::list<CFrameData*>* frames) {
        for (CFrameData* f : *frames) f->Release();
        frames->clear();
    };
    uint32_t mark = 0;
    std::map<GUID, std::set<uint32_t>, GUIDLess> read;  // the files taken, by path
    while (!segments.empty()) {
        PlaybackSegment s = segments.front();
        segments.pop_front();
        read[s.PathGUID].insert(s.dwIndex);
        const bool continues = s.dwReserved != 0 && s.dwReserved == mark;
        mark = s.dwReserved;
        const bool leadIn = keyFrames ? continues && carry.MayBeVideoKeyFrame() : continues && !carry.empty();
        std::unique_ptr<CReadTask> opened;
        if (keyFrames) {
            auto* key = new CReadKeyframe(s, &pool);
            opened.reset(key);
            if (!key->Open(s.dwStartTime, s.dwEndTime, leadIn)) opened.reset();
        } else {
            auto* all = new CReadAllFrame(s, &pool);
            opened.reset(all);
            // As the task opens them: the video before the start (the decode
            // chain of its first frames) comes marked for decoding only.
            const bool located = all->Open(continues ? 0 : s.dwStartTime, s.dwEndTime, blockio::FileTimeOf(start));
            PlaybackSegment lead{};
            if (!continues && all->GoesOnFromBefore() && pm.GetPlaybackLeadIn(s, &lead) &&
                !read[lead.PathGUID].count(lead.dwIndex)) {
                read[s.PathGUID].erase(s.dwIndex);
                if (s.dwReserved == 0) s.dwReserved = UINT32_MAX;
                lead.dwReserved = s.dwReserved;
                segments.push_front(s);
                segments.push_front(lead);
                mark = 0;
                carry = ReadCarryOver();
                continue;
            }
            if (!located) opened.reset();
            else if (continues) all->SetChain(std::move(chain));
        }
        releaseAll(&chain);
        if (!opened) {
            carry = ReadCarryOver();
            continue;
        }
        CReadTask& task = *opened;
        if (leadIn) task.SetCarryOver(carry);
        for (int rounds = 0; rounds < 100000; ++rounds) {
            (void)task.ReadBlock(nullptr);
            CFrameData* frame = nullptr;
            int r;
            while ((r = task.ReadNext(&frame)) == 1) {
                out.emplace_back(frame->GetFrameHead(), frame->GetFrameHead() + frame->GetLength());
                frame->Release();
            }
            if (r < 0) break;
        }
        carry = ReadCarryOver();
        (void)task.TakeCarryOver(&carry);
        if (!keyFrames) static_cast<CReadAllFrame&>(task).TakeChain(&chain);
        task.Cleanup();
    }
    releaseAll(&chain);
    pool.ReleaseTaskBlocks();
    pool.Clear();
    return out;
}

// The channel's frames that a search of its recordings in [start, end]
// lists: every section the search finds (of `recordType` only, when one is
// named), played as the player plays it (PlayItem; an open section up to
// `end`), without the frames it only decodes. Sections of several record
// types may share frames.
inline std::set<Frame> SearchedFrames(CPathManager& pm, const GUID& channel, uint32_t start, uint32_t end,
                                      int recordType = -1) {
    CSearchLogTask task(&pm, nullptr, &channel, start, end, 0);
    std::set<Frame> frames;
    if (!task.Open()) return frames;
    for (const RecordLogSection& s : task.GetSections())
        if (recordType < 0 || s.dwRecordType == static_cast<uint32_t>(recordType))
            for (Frame& f : PlayItem(pm, channel, s.dwStartTime, s.dwEndTime ? s.dwEndTime : end))
                if (f.size() <= FRAME_HEAD_LEN || f[FRAME_HEAD_LEN] != STREAM_FRAME_DECODE_ONLY)
                    frames.insert(std::move(f));
    return frames;
}

}  // namespace pathtest
