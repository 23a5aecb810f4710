// Stored frames into the playback frame list (the playback reader's
// thread): nothing before the stream's first video key frame, which brings
// the one video-format record of the playback; video as stored; sound
// decoded to PCM by the playback's voice decoder.
#include "common/log/logcall.h"
#include "player/Common/avcodec/FrameInfo.h"
#include "player/Velaro/StoreFrame.h"
#include "player/Velaro/VelaroMain.h"

#include <cstring>

void VelaroMain::SetEncodeData(PlaybackFrame frame) {
    StoreFrame parsed;
    if (!ParseStoreFrame(frame, &parsed, "SetEncodeData")) return;
    EncodeStoreFrame(parsed);
}

void VelaroMain::EncodeStoreFrame(const StoreFrame& f) {
    m_llLastFrameTime = f.fileTime;
    if (!f.IsVideo() && !f.IsAudio()) {
        KYR_LOG_ERROR("invalid frame type %d", f.type);
        return;
    }
    // Every format block (a video key frame's too) names the stream's audio
    // codec: the one later audio frames without a block decode with.
    if (f.hasFormat && f.format.wAudioCodec != 0) m_nLastAudioCodec = f.format.wAudioCodec;

    _encode_frame_info record;
    record.byKeyFrame = f.key ? 1 : 0;
    record.llRealTime = f.RealTime();
    uint32_t decoderType = 0, width = 0, height = 0;
    if (f.IsVideo() && f.hasFormat) {
        decoderType = DecoderTypeOfFourCC(f.format.dwVideoFourCC);
        width = f.format.wWidth;
        height = f.format.wHeight;
    }

    // Only a video key frame starts the stream: an audio key frame's block
    // names no picture size or video codec.
    if (!TakeFirstFrame(f.IsVideo() && f.key, record.llRealTime, decoderType, width, height)) return;

    if (f.IsVideo()) {
        record.byFrameType = FRAME_KIND_VIDEO;
        record.nCodecType = decoderType;
        record.nWidth = width;
        record.nHeight = height;
        record.nLength = f.payloadLength;
        record.pData = new BYTE[f.payloadLength ? f.payloadLength : 1];
        if (f.payloadLength) std::memcpy(record.pData, f.payload, f.payloadLength);
    } else {
        if (!m_pVoiceCodec) {
            m_pVoiceCodec = new CVanta_VoiceCodec;
            const uint16_t codec = f.hasFormat ? f.format.wAudioCodec : m_nLastAudioCodec;
            m_pVoiceCodec->Init(VoiceCodecTypeOf(codec));
        }
        uint32_t pcmBytes = 0;
        BYTE* pcm = DecodeVoiceToNewBuffer(*m_pVoiceCodec, f, &pcmBytes);
        QueuePcmRecord(record, pcm, pcmBytes);
        return;
    }
    std::lock_guard<std::mutex> list(m_csFrameList);
    m_listFrame.push_back(record);
}

void VelaroMain::QueuePcmRecord(_encode_frame_info record, BYTE* pcm, uint32_t pcmBytes) {
    record.pData = pcm;
    record.byFrameType = FRAME_KIND_AUDIO;
    record.nLength = pcmBytes;
    record.nCodecType = AUDIO_CODEC_PCM;
    record.nWidth = AUDIO_RECORD_RATE;
    record.nHeight = AUDIO_RECORD_LAYOUT;
    std::lock_guard<std::mutex> list(m_csFrameList);
    m_listFrame.push_back(record);
}

bool VelaroMain::TakeFirstFrame(bool videoKey, uint64_t time, uint32_t codec, uint32_t width, uint32_t height) {
    std::unique_lock<std::mutex> lock(m_csFirstFrame);
    if (!m_bWaitFirstFrame) return true;
    if (!videoKey) return false;
    m_bWaitFirstFrame = false;
    m_bFirstFrameSignalled = true;
    m_nVideoCodec = static_cast<int>(codec);
    m_nVideoWidth = static_cast<int>(width);
    m_nVideoHeight = static_cast<int>(height);
    lock.unlock();
    m_hFirstFrameEvent.notify_all();

    BITMAPINFOHEADER format{};
    format.biSize = sizeof(BITMAPINFOHEADER);
    format.biWidth = static_cast<LONG>(width);
    format.biHeight = static_cast<LONG>(height);
    format.biPlanes = 1;
    format.biBitCount = 16;
    format.biCompression = MAKEFOURCC('H', '2', '6', '4');
    _encode_frame_info record;
    record.byFrameType = FRAME_KIND_VIDEO_FORMAT;
    record.byKeyFrame = 1;
    record.nLength = sizeof format;
    record.llRealTime = time;
    record.nCodecType = codec;
    record.pData = new BYTE[sizeof format];
    std::memcpy(record.pData, &format, sizeof format);
    // The picture ratio is the GUI thread's: it takes the stream's size with
    // the layout call, so no layout reads it half-written.
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    QMetaObject::invokeMethod(
        this,
        [this, w, h] {
            m_nPicRatioW = w;
            m_nPicRatioH = h;
            slot_adjustVideoShow();
        },
        Qt::QueuedConnection);
    std::lock_guard<std::mutex> list(m_csFrameList);
    m_listFrame.push_back(record);
    return true;
}
