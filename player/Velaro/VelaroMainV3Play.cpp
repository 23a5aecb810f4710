// Playback of an older-layout (V3) recording: the playback reader reads the
// recording's data files in turn (V3Files' RecordingFrames, every payload
// checked against its file) and hands each frame, paced by its own time and
// held while paused, to SetEncodeDataV3, which turns it into records of the
// playback frame list as the store's frames are turned: nothing before the
// first video key frame, which brings the stream's video-format record;
// video with its own codec; sound decoded to PCM by the voice codec its
// codec names.
#include "common/log/logcall.h"
#include "player/Common/avcodec/FrameInfo.h"
#include "player/Common/avcodec/Vanta_VoiceCodec.h"
#include "player/Velaro/StoreFrame.h"
#include "player/Velaro/VelaroMain.h"

#include <QTreeWidget>

namespace {

constexpr uint8_t kV3Video = 0;
constexpr uint8_t kV3Audio = 1;
constexpr uint32_t kV3MuLaw = 36;

}  // namespace

unsigned short VelaroMain::VoiceTypeOfV3Codec(uint32_t codec) { return codec == kV3MuLaw ? 2 : 1; }

MY_EVENT_FILE_INFO_EX* VelaroMain::ListedRecordV3(const void* record) const {
    // Only a record the card's list holds: one of a card that has gone is
    // freed.
    for (const std::unique_ptr<MY_EVENT_FILE_INFO_EX>& r : m_listRecV3)
        if (r.get() == record) return r.get();
    return nullptr;
}

MY_EVENT_FILE_INFO_EX* VelaroMain::RecordOfRowV3(QTreeWidgetItem* item) const {
    if (!item) return nullptr;
    return ListedRecordV3(reinterpret_cast<const void*>(item->data(0, Qt::UserRole).value<quintptr>()));
}

int64_t VelaroMain::ReadRecFileV3(int firstFile, int lastFile, int64_t start, int64_t end) {
    v3card::RecordingFrames frames(m_strV3Root.toUtf8().toStdString(), firstFile, lastFile,
                                   static_cast<uint64_t>(start), static_cast<uint64_t>(end));
    PlayPacer pacer;
    while (ReadRunning()) {
        // Paused: nothing is read until play or stop.
        if (WaitWhilePaused(pacer)) continue;
        _sd_dat_info frame{};
        if (!frames.Next(&frame)) break;
        const bool video = frame.index.kind == kV3Video;
        bool waiting;
        {
            std::lock_guard<std::mutex> lock(m_csFirstFrame);
            waiting = m_bWaitFirstFrame;
        }
        // What goes before the first video key frame is dropped at once;
        // from it on each frame waits for its time.
        if ((video || frame.index.kind == kV3Audio) && !(waiting && !(video && frame.index.keyFrame == 1)))
            HoldUntilDue(pacer, frame.index.time);
        if (!ReadRunning()) {
            v3card::FreeFrame(&frame);
            break;
        }
        SetEncodeDataV3(frame);
    }
    return frames.HandedOn() ? static_cast<int64_t>(frames.LastTime()) : -1;
}

void VelaroMain::SetEncodeDataV3(_sd_dat_info frame) {
    const _sd_dat_index& e = frame.index;
    m_llLastFrameTime = e.time;
    // m_llSeekTime is the GUI's, written only while no reader runs.
    if (static_cast<int64_t>(e.time) < m_llSeekTime || (e.kind != kV3Video && e.kind != kV3Audio) ||
        !TakeFirstFrame(e.kind == kV3Video && e.keyFrame == 1, e.time, e.codec, e.width, e.height)) {
        v3card::FreeFrame(&frame);
        return;
    }
    _encode_frame_info record;
    record.byKeyFrame = e.keyFrame == 1 ? 1 : 0;
    record.llRealTime = e.time;
    if (e.kind == kV3Video) {
        // The entry's own codec: the pipeline picks its decoder by it.
        record.byFrameType = FRAME_KIND_VIDEO;
        record.nCodecType = e.codec;
        record.nWidth = e.width;
        record.nHeight = e.height;
        record.nLength = static_cast<uint32_t>(frame.payloadLength);
        record.pData = frame.payload;
        frame.payload = nullptr;
    } else {
        const uint16_t codec = static_cast<uint16_t>(e.codec);
        if (!m_pVoiceCodec || codec != m_nLastAudioCodec) {
            if (!m_pVoiceCodec) m_pVoiceCodec = new CVanta_VoiceCodec;
            m_pVoiceCodec->Init(VoiceTypeOfV3Codec(codec));
            m_nLastAudioCodec = codec;
        }
        // The stored length is taken as 16 bits; the decode stops at the
        // end of the 8000-byte buffer.
        StoreFrame voice;
        voice.payload = frame.payload;
        voice.payloadLength = static_cast<uint32_t>(frame.payloadLength) & 0xFFFFu;
        uint32_t pcmBytes = 0;
        BYTE* pcm = DecodeVoiceToNewBuffer(*m_pVoiceCodec, voice, &pcmBytes);
        v3card::FreeFrame(&frame);
        QueuePcmRecord(record, pcm, pcmBytes);
        return;
    }
    std::lock_guard<std::mutex> list(m_csFrameList);
    m_listFrame.push_back(record);
}
