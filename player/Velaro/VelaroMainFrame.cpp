/*
 * Fills the caller's Windows format headers: picture size and codec come from the frame record,
 * while the sound format is always 16-bit mono PCM at the fixed recording rate.
 */
#include "player/Common/avcodec/FrameInfo.h"
#include "player/Velaro/StoreFrame.h"
#include "player/Velaro/VelaroMain.h"

bool VelaroMain::MakeVideoFormat(BITMAPINFOHEADER* out, _encode_frame_info record) {
    *out = BITMAPINFOHEADER{};
    out->biSize = sizeof(BITMAPINFOHEADER);
    out->biWidth = static_cast<LONG>(record.nWidth);
    out->biHeight = static_cast<LONG>(record.nHeight);
    out->biPlanes = 1;
    out->biBitCount = 16;
    out->biCompression = AviCompressionOfDecoderType(record.nCodecType);
    return true;
}

bool VelaroMain::MakeAudioFormat(WAVEFORMATEX* out, _encode_frame_info) {
    *out = WAVEFORMATEX{};
    out->wFormatTag = 1;  // PCM
    out->nChannels = 1;
    out->nSamplesPerSec = AUDIO_RECORD_RATE;
    out->wBitsPerSample = 16;
    // One sample of one channel is 16 / 8 * 1 = 2 bytes.
    out->nBlockAlign = static_cast<WORD>(out->wBitsPerSample / 8 * out->nChannels);
    out->nAvgBytesPerSec = out->wBitsPerSample * out->nSamplesPerSec * out->nChannels / 8;
    out->cbSize = 0;
    return true;
}
