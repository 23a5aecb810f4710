// The export's side of the stored frames: each frame read from a playback
// task goes straight to the AVI writer, sound decoded to PCM on the way.
//
// The export keeps its own stream format (codec, width, height) from the
// last video key frame: the picture view's fitted size is the GUI thread's
// and stays out of it. Sound is decoded with the voice codec that the last
// format block named (a frame's own, when it has one).
#include "player/Velaro/VelaroMain.h"

#include "common/log/logcall.h"
#include "player/Common/avcodec/FrameInfo.h"
#include "player/ControlFile/recordmanager.h"
#include "player/Velaro/StoreFrame.h"

#include <memory>

int VelaroMain::WriteEncodeData(const PlaybackFrame& frame) {
    if (!m_pRecordManager) return RECORD_INPUT_IGNORED;
    StoreFrame f;
    if (!ParseStoreFrame(frame, &f, "WriteEncodeData")) return RECORD_INPUT_IGNORED;
    m_llLastFrameTime = f.fileTime;
    if (!f.IsVideo() && !f.IsAudio()) {
        KYR_LOG_ERROR("invalid frame type: %d", static_cast<int>(f.type));
        return RECORD_INPUT_IGNORED;
    }
    if (f.hasFormat) {
        // Only a video key frame's block sets the picture format: an audio
        // key frame's picture fields would wipe it. Every block names the
        // channel's voice codec (0: none named).
        if (f.IsVideo()) {
            m_nExportWidth = f.format.wWidth;
            m_nExportHeight = f.format.wHeight;
            m_nExportVideoCodec = static_cast<int>(DecoderTypeOfFourCC(f.format.dwVideoFourCC));
        }
        if (f.format.wAudioCodec != 0) m_nExportVoiceType = VoiceCodecTypeOf(f.format.wAudioCodec);
    }
    BITMAPINFOHEADER video{};
    WAVEFORMATEX audio{};
    ExportFormats(&video, &audio);
    const int key = f.key ? 1 : 0;
    if (f.IsVideo()) {
        return m_pRecordManager->InputData(key, f.payload, RECORD_KIND_VIDEO, static_cast<int>(f.payloadLength),
                                           f.RealTime(), &video, &audio);
    }
    CVanta_VoiceCodec voice;
    voice.Init(m_nExportVoiceType);
    uint32_t pcmBytes = 0;
    std::unique_ptr<BYTE[]> pcm(DecodeVoiceToNewBuffer(voice, f, &pcmBytes));
    return m_pRecordManager->InputData(key, pcm.get(), RECORD_KIND_AUDIO, static_cast<int>(pcmBytes), f.RealTime(),
                                       &video, &audio);
}

void VelaroMain::ExportFormats(BITMAPINFOHEADER* video, WAVEFORMATEX* audio) const {
    _encode_frame_info record;
    record.nCodecType = static_cast<uint32_t>(m_nExportVideoCodec);
    record.nWidth = static_cast<uint32_t>(m_nExportWidth);
    record.nHeight = static_cast<uint32_t>(m_nExportHeight);
    MakeVideoFormat(video, record);
    MakeAudioFormat(audio, record);
}
