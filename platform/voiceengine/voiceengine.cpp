/*
 * Converts voice frames to and from 16-bit samples with G.711, one payload byte per sample. A
 * reset call writes a small marked record into the caller's state block, and each later call
 * copies it out to learn which law applies. Nothing per stream is held here; the one global is the
 * test countdown, which the decode calls of all streams share.
 */
#include "platform/voiceengine/VoiceEngine.h"

#include "platform/voiceengine/g711.h"

#include <atomic>
#include <cstring>

namespace {

enum class Law : uint16_t { None = 0, Alaw = 1, Ulaw = 2 };

// What the engine keeps in a caller's state block. The block has no
// alignment promise, so the record is copied in and out.
struct VoiceState {
    uint32_t mark;
    uint16_t codecType;
    Law law;
};
static_assert(sizeof(VoiceState) <= VANTA_VOICE_STATE_BYTES, "the state fits the caller's block");

constexpr uint32_t kStateMark = 0x56564F43;  // "COVV"

std::atomic<unsigned> g_failCountdown{0};

Law LawOf(unsigned short codecType) {
    switch (codecType) {
    case 1:
        return Law::Alaw;
    case 2:
        return Law::Ulaw;
    default:
        return Law::None;
    }
}

int Reset(void* state, unsigned short codecType) {
    if (!state) return VANTA_VOICE_ERR_ARGUMENT;
    std::memset(state, 0, VANTA_VOICE_STATE_BYTES);
    // The record is written even for a type without a codec, so that later calls find law None and
    // fail.
    VoiceState s{kStateMark, codecType, LawOf(codecType)};
    std::memcpy(state, &s, sizeof s);
    return s.law == Law::None ? VANTA_VOICE_ERR_TYPE : VANTA_VOICE_OK;
}

// A block without the mark counts as unprepared, whatever its other bytes hold. The caller must
// have checked the pointer.
Law PreparedLaw(const void* state) {
    VoiceState s;
    std::memcpy(&s, state, sizeof s);
    return s.mark == kStateMark ? s.law : Law::None;
}

bool TakeInjectedFailure() {
    unsigned left = g_failCountdown.load();
    while (left != 0) {
        // A failed exchange reloads left, so concurrent calls each take their own step. From 3,
        // two calls return false and the third, which sees 1, returns true.
        if (g_failCountdown.compare_exchange_weak(left, left - 1)) return left == 1;
    }
    return false;
}

uint16_t ReadWord(const BYTE* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void WriteWord(BYTE* p, uint16_t value) {
    p[0] = static_cast<BYTE>(value);
    p[1] = static_cast<BYTE>(value >> 8);
}

}  // namespace

int VANTA_VOICE_DecReset(void* state, unsigned short codecType) { return Reset(state, codecType); }

int VANTA_VOICE_EncReset(void* state, unsigned short codecType) { return Reset(state, codecType); }

int VANTA_VOICE_DecodeFrame(void* state, const BYTE* frame, short* pcm, short* samples) {
    if (!samples) return VANTA_VOICE_ERR_ARGUMENT;
    const int room = *samples;
    *samples = 0;
    if (!state || !frame || !pcm) return VANTA_VOICE_ERR_ARGUMENT;
    const Law law = PreparedLaw(state);
    // The law is tested first, so a call with an unprepared state does not use up a step of the
    // countdown.
    if (law == Law::None || TakeInjectedFailure()) return VANTA_VOICE_ERR_TYPE;
    // A low byte of 80 gives 160 samples.
    const int count = 2 * (ReadWord(frame + 2) & 0xFF);
    if (count > room) return VANTA_VOICE_ERR_ROOM;
    const BYTE* payload = frame + VANTA_VOICE_HEAD_BYTES;
    for (int i = 0; i < count; ++i)
        pcm[i] = law == Law::Alaw ? voiceengine::LinearFromAlaw(payload[i]) : voiceengine::LinearFromUlaw(payload[i]);
    *samples = static_cast<short>(count);
    return VANTA_VOICE_OK;
}

int VANTA_VOICE_EncodeFrame(void* state, const short* pcm, BYTE* frame, int samples) {
    // A null pcm is accepted with 0 samples, which produces a bare head.
    if (!state || !frame || (samples > 0 && !pcm)) return VANTA_VOICE_ERR_ARGUMENT;
    const Law law = PreparedLaw(state);
    if (law == Law::None) return VANTA_VOICE_ERR_TYPE;
    if (samples < 0 || samples > VANTA_VOICE_MAX_FRAME_SAMPLES) return VANTA_VOICE_ERR_LENGTH;
    BYTE* payload = frame + VANTA_VOICE_HEAD_BYTES;
    for (int i = 0; i < samples; ++i)
        payload[i] = law == Law::Alaw ? voiceengine::AlawFromLinear(pcm[i]) : voiceengine::UlawFromLinear(pcm[i]);
    // With 161 samples the padding goes to payload[161] and the head says 81 words, so the frame
    // decodes to 162 samples.
    if (samples & 1) payload[samples] = law == Law::Alaw ? voiceengine::AlawFromLinear(0) : voiceengine::UlawFromLinear(0);
    WriteWord(frame, 0);
    WriteWord(frame + 2, static_cast<uint16_t>((samples + 1) / 2));
    return VANTA_VOICE_OK;
}

namespace voiceengine {
namespace testhooks {
void FailDecodeCall(unsigned nth) { g_failCountdown.store(nth); }
}  // namespace testhooks
}  // namespace voiceengine
