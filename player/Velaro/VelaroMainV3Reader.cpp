// The older layout's part of the video export: one data file of a V3
// recording handed frame by frame to the AVI writer (export thread). Frames
// outside the export's span are left out; video goes as stored with its own
// codec, sound decoded to PCM (A-law 34, mu-law 36; any other codec as
// stored). The percentage of each written frame is its place in the span.
// A writer that stops (no room, a file that failed) ends the export.
#include "player/Velaro/VelaroMain.h"

#include "common/log/logcall.h"
#include "player/Common/avcodec/FrameInfo.h"
#include "player/Common/avcodec/Vanta_VoiceCodec.h"
#include "player/ControlFile/recordmanager.h"
#include "player/Velaro/StoreFrame.h"

#include <memory>

namespace {

constexpr uint32_t kV3ALaw = 34;
constexpr uint32_t kV3MuLaw = 36;

}  // namespace

int VelaroMain::ExportPercentV3(uint64_t time, uint64_t start, uint64_t end) {
    // 64-bit differences: a span of more than 35 min 47 s passes 2^31 us.
    if (end <= start || time < start) return 0;
    const double percent = static_cast<double>(time - start) * 100.0 / static_cast<double>(end - start);
    const int value = static_cast<int>(percent);
    return value < 1 || value > 100 ? 0 : value;
}

int64_t VelaroMain::DownloadRecFileV3(int fileNo, int, int64_t start, int64_t end, const ProgressCallback& progress) {
    v3card::DataFileFrames frames(m_strV3Root.toUtf8().toStdString(), fileNo, static_cast<uint64_t>(start),
                                  static_cast<uint64_t>(end));
    if (!frames.Opened()) {
        KYR_LOG_ERROR("data file %d cannot be opened: the recording's export ends there", fileNo);
        return -1;
    }
    _sd_dat_info frame{};
    while (!m_bExiting && frames.Next(&frame)) {
        if (WriteEncodeDataV3(frame, progress) == RECORD_INPUT_STOPPED) {
            m_bExportStopped = true;
            return -1;
        }
    }
    if (frames.Failed()) {
        KYR_LOG_ERROR("data file %d could not be read: the recording's export ends there", fileNo);
        return -1;
    }
    // A file whose frames all lie before the start passes the start on to
    // the next one.
    return frames.HandedOn() ? static_cast<int64_t>(frames.LastTime()) : start;
}

int VelaroMain::WriteEncodeDataV3(_sd_dat_info frame, const std::function<void(int)>& progress) {
    const _sd_dat_index& e = frame.index;
    std::unique_ptr<uint8_t[]> payload(frame.payload);
    if (!m_pRecordManager || e.time < m_llExportStart || e.time > m_llExportEnd ||
        (e.kind != RECORD_KIND_VIDEO && e.kind != RECORD_KIND_AUDIO))
        return RECORD_INPUT_IGNORED;
    if (progress) progress(ExportPercentV3(e.time, m_llExportStart, m_llExportEnd));

    // Sound frames go with the stream's last video format.
    if (e.kind == RECORD_KIND_VIDEO) {
        m_nExportVideoCodec = static_cast<int>(e.codec);
        m_nExportWidth = static_cast<int>(e.width);
        m_nExportHeight = static_cast<int>(e.height);
    }
    BITMAPINFOHEADER video{};
    WAVEFORMATEX audio{};
    ExportFormats(&video, &audio);
    const int key = e.keyFrame == 1 ? 1 : 0;
    if (e.kind == RECORD_KIND_VIDEO)
        return m_pRecordManager->InputData(key, payload.get(), RECORD_KIND_VIDEO, frame.payloadLength, e.time, &video,
                                           &audio);
    if (e.codec != kV3ALaw && e.codec != kV3MuLaw)
        return m_pRecordManager->InputData(key, payload.get(), RECORD_KIND_AUDIO, frame.payloadLength, e.time, &video,
                                           &audio);
    CVanta_VoiceCodec voice;
    voice.Init(VoiceTypeOfV3Codec(e.codec));
    StoreFrame coded;
    coded.payload = payload.get();
    coded.payloadLength = static_cast<uint32_t>(frame.payloadLength) & 0xFFFFu;
    uint32_t pcmBytes = 0;
    std::unique_ptr<BYTE[]> pcm(DecodeVoiceToNewBuffer(voice, coded, &pcmBytes));
    return m_pRecordManager->InputData(key, pcm.get(), RECORD_KIND_AUDIO, static_cast<int>(pcmBytes), e.time, &video,
                                       &audio);
}
