/*
 * Turns AAC into 16-bit PCM through a faad2 handle (AACDec) and PCM into AAC through a FAAC handle
 * (AACEnc). In both classes an opening call makes and configures the handle, then the work call
 * walks its input buffer to the end, adding what it writes to *outBytes. m_bInitialised gates that
 * walk: the decoder sets it from the first data it can read, the encoder only at the end of a
 * successful Init. Close frees the handle for the destructor and before every new opening, and may
 * be called repeatedly.
 */
#include "player/Common/avcodec/AACDec.h"

#include "common/log/logcall.h"
#include "platform/faac/faac.h"
#include "player/Common/avcodec/LogThrottle.h"

#include <neaacdec.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// One throttle per kind of failure, shared by every AACDec object, so one message does not use up
// another's allowance.
LogThrottle g_openFailed;
LogThrottle g_configFailed;
LogThrottle g_initFailed;
LogThrottle g_decodeFailed;
LogThrottle g_outputFull;

// The class keeps its handle as void*, so its header does without neaacdec.h; the type comes back
// here.
NeAACDecHandle Faad(void* handle) { return static_cast<NeAACDecHandle>(handle); }

}  // namespace

AACDec::~AACDec() { Close(); }

// Closing first frees the handle of an earlier call and clears m_bInitialised, so the next Decoder
// call reads the configuration of the new stream.
int AACDec::InitAACDecoder(uint32_t sampleRate, uint32_t channels) {
    Close();
    m_nSampleRate = sampleRate;
    m_nChannels = channels;
    m_hDecoder = NeAACDecOpen();
    if (!m_hDecoder) {
        if (g_openFailed.Allow()) KYR_LOG_ERROR("NeAACDecOpen failed");
        return 0;
    }
    NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(Faad(m_hDecoder));
    if (!config) {
        if (g_configFailed.Allow()) KYR_LOG_ERROR("NeAACDecGetCurrentConfiguration failed");
        Close();
        return 0;
    }
    config->defObjectType = LC;
    config->defSampleRate = sampleRate;
    config->outputFormat = FAAD_FMT_16BIT;
    config->dontUpSampleImplicitSBR = 1;
    NeAACDecSetConfiguration(Faad(m_hDecoder), config);
    return 1;
}

int AACDec::Decoder(const BYTE* data, unsigned length, BYTE* out, int* outBytes) {
    if (!m_hDecoder || !data) return 0;
    // This buffer only sets up faad2 and *outBytes stays as it came; its frames are decoded only
    // if the caller passes it again. The stream's own rate and channel count replace the kept
    // ones. On failure the flag stays 0, so the next call tries again.
    if (!m_bInitialised) {
        unsigned long rate = 0;
        unsigned char channels = 0;
        if (NeAACDecInit(Faad(m_hDecoder), const_cast<BYTE*>(data), length, &rate, &channels) < 0) {
            if (g_initFailed.Allow()) KYR_LOG_ERROR("NeAACDecInit failed");
        } else {
            m_nSampleRate = static_cast<uint32_t>(rate);
            m_nChannels = channels;
            m_bInitialised = 1;
        }
        return 0;
    }
    if (!outBytes || !out) return 0;
    const int capacity = *outBytes;
    *outBytes = 0;
    int16_t* output = reinterpret_cast<int16_t*>(out);
    while (length != 0) {
        NeAACDecFrameInfo info;
        std::memset(&info, 0, sizeof info);
        const int16_t* block = static_cast<const int16_t*>(
            NeAACDecDecode(Faad(m_hDecoder), &info, const_cast<BYTE*>(data), length));
        // A frame that takes no bytes (or claims more than there are) would
        // leave the walk where it is: that counts as an error too.
        const bool stuck = info.bytesconsumed == 0 || info.bytesconsumed > length;
        if (info.error != 0 || stuck || (info.samples != 0 && (!block || info.channels == 0))) {
            if (g_decodeFailed.Allow())
                KYR_LOG_ERROR("NeAACDecDecode failed %d, %s", info.error, NeAACDecGetErrorMessage(info.error));
            return 0;
        }
        // faad2 counts samples over all channels: 2048 samples in 2 channels are 1024 frames,
        // which take 2048 bytes of output.
        if (info.samples != 0) {
            // One output sample per sample frame: its first channel.
            const unsigned long frames = info.samples / info.channels;
            const int bytes = static_cast<int>(frames * 2);
            if (bytes > capacity - *outBytes) {
                if (g_outputFull.Allow())
                    KYR_LOG_ERROR("the remaining buffer is insufficient, can not complete the encoding");
                return 0;
            }
            for (unsigned long i = 0; i < frames; ++i) output[i] = block[i * info.channels];
            output += frames;
            *outBytes += bytes;
        }
        data += info.bytesconsumed;
        length -= static_cast<unsigned>(info.bytesconsumed);
    }
    return 1;
}

void AACDec::Close() {
    if (m_hDecoder) {
        NeAACDecClose(Faad(m_hDecoder));
        m_hDecoder = nullptr;
    }
    m_bInitialised = 0;
}

// Leaves the handle open and the kept values alone; they change when the next Decoder call reads
// the stream.
int AACDec::CheckParam(uint32_t sampleRate, uint32_t channels) {
    if (sampleRate != m_nSampleRate || channels != m_nChannels) m_bInitialised = 0;
    return 1;
}

AACEnc::~AACEnc() { Close(); }

// The values are kept before anything can fail, so after a refused Init CheckParam compares with
// the refused ones, while Encode returns 0 for want of a handle.
int AACEnc::Init(uint32_t sampleRate, uint32_t channels, uint32_t bits) {
    Close();
    m_nSampleRate = sampleRate;
    m_nChannels = channels;
    m_nBitsPerSample = bits;
    if (bits != 16) return -1;
    uint32_t inputSamples = 0;
    uint32_t maxOutputBytes = 0;
    m_hEncoder = faacEncOpen(sampleRate, channels, &inputSamples, &maxOutputBytes);
    if (!m_hEncoder) {
        std::printf("[ERROR] Failed to call faacEncOpen()\n");
        std::fflush(stdout);
        return -1;
    }
    m_nInputSamples = inputSamples;
    m_nMaxOutputBytes = maxOutputBytes;
    m_nInputBytes = inputSamples * bits / 8;
    faacEncConfiguration* config = faacEncGetCurrentConfiguration(m_hEncoder);
    config->aacObjectType = FAAC_OBJECT_LOW;
    config->useLfe = 0;
    config->useTns = 1;
    config->bitRate = 0;
    config->bandWidth = 0;
    config->quantqual = 100;
    config->outputFormat = FAAC_OUTPUT_ADTS;
    config->inputFormat = FAAC_INPUT_16BIT;
    config->shortctl = FAAC_SHORTCTL_NORMAL;
    if (!faacEncSetConfiguration(m_hEncoder, config)) {
        Close();
        return -1;
    }
    m_bInitialised = 1;
    return 1;
}

int AACEnc::Encode(const BYTE* pcm, unsigned length, BYTE* out, int* outBytes) {
    if (!m_bInitialised || !m_hEncoder || !outBytes) return 0;
    const int capacity = *outBytes;
    *outBytes = 0;
    if (length != 0 && (!pcm || !out)) return 0;
    // The encoder writes here, with room for its largest output, so the caller's buffer need only
    // hold the bytes really produced.
    std::vector<uint8_t> scratch(m_nMaxOutputBytes);
    const uint32_t bytesPerSample = m_nBitsPerSample / 8;
    // A tail shorter than one sample is not encoded.
    while (length >= bytesPerSample) {
        const int produced = faacEncEncode(m_hEncoder, reinterpret_cast<int32_t*>(const_cast<BYTE*>(pcm)),
                                           length / bytesPerSample, scratch.data(), m_nMaxOutputBytes);
        if (produced < 0) return 0;
        if (produced > capacity - *outBytes) return 0;
        std::memcpy(out + *outBytes, scratch.data(), static_cast<size_t>(produced));
        *outBytes += produced;
        // The encoder takes its input whether or not a frame came out (it
        // holds one back), so the input moves on after every call.
        const unsigned taken = length < m_nInputBytes ? length : m_nInputBytes;
        // With m_nInputBytes at 4096, an input of 10000 bytes is passed in steps of 4096, 4096 and
        // 1808.
        pcm += taken;
        length -= taken;
    }
    return 1;
}

void AACEnc::Close() {
    if (m_hEncoder) {
        faacEncClose(m_hEncoder);
        m_hEncoder = nullptr;
    }
    m_bInitialised = 0;
}

// Clears only the flag: Encode then returns 0 until Init succeeds, even if a later check matches
// the kept values again.
int AACEnc::CheckParam(uint32_t sampleRate, uint32_t channels, uint32_t bits) {
    if (sampleRate != m_nSampleRate || channels != m_nChannels || bits != m_nBitsPerSample) m_bInitialised = 0;
    return 1;
}
