// Stand-in for the vendor voice engine lib_VoiceEngine_dll. A caller keeps
// one 1024-byte state block for decoding and one for encoding, prepares
// each with the codec type, and then decodes or encodes one voice frame per
// call.
//
// A voice frame is a 4-byte head of two little-endian 16-bit words and its
// payload. Word 0 is written 0 and not read. Word 1 is the payload length in
// 16-bit words; the decoder reads only its low byte, so a frame carries at
// most 255 words (510 bytes).
//
// Codecs behind the types: 1 is G.711 A-law, 2 is G.711 µ-law, one payload
// byte per sample (8000 Hz, mono). The other types the player accepts (3 to
// 7, 35 to 39, 65 to 68, 97 to 100) have no codec here: their frames are an
// engine error.
#pragma once

#include "platform/win/wintypes.h"

constexpr int VANTA_VOICE_STATE_BYTES = 1024;
constexpr int VANTA_VOICE_HEAD_BYTES = 4;
constexpr int VANTA_VOICE_MAX_FRAME_SAMPLES = 510;

constexpr int VANTA_VOICE_OK = 0;
constexpr int VANTA_VOICE_ERR_TYPE = -1;     // no codec for the state's type, or a state never prepared
constexpr int VANTA_VOICE_ERR_ROOM = -2;     // the frame decodes to more samples than the room given
constexpr int VANTA_VOICE_ERR_LENGTH = -3;   // more samples than one frame carries
constexpr int VANTA_VOICE_ERR_ARGUMENT = -4; // a null pointer

// Prepare a state block for the codec type. VANTA_VOICE_ERR_TYPE when the
// type has no codec (the state then fails every frame).
int VANTA_VOICE_DecReset(void* state, unsigned short codecType);
int VANTA_VOICE_EncReset(void* state, unsigned short codecType);

// Decodes the frame at `frame` (its head and 2 x (low byte of word 1) payload
// bytes are read, nothing beyond them) into pcm. *samples holds on entry how
// many samples pcm has room for, and on success how many were written (one
// per payload byte). On an error nothing is written and *samples is 0.
int VANTA_VOICE_DecodeFrame(void* state, const BYTE* frame, short* pcm, short* samples);

// Encodes `samples` samples (0 to 510) into one frame at `frame`: head and
// (samples + 1) / 2 words of payload; an odd count is padded with the code of
// silence, which decodes as one more sample of 0.
int VANTA_VOICE_EncodeFrame(void* state, const short* pcm, BYTE* frame, int samples);

namespace voiceengine {
namespace testhooks {
// Makes the `nth` VANTA_VOICE_DecodeFrame call from now (1 = the next)
// return VANTA_VOICE_ERR_TYPE, as an engine that meets a frame it cannot
// decode would; 0 clears it.
void FailDecodeCall(unsigned nth);
}  // namespace testhooks
}  // namespace voiceengine
