/*
 * Encodes interleaved 16-bit samples to AAC through libavcodec, behind a handle that points to one
 * Encoder. faacEncOpen only checks and stores the parameters; the codec itself is opened by the
 * first faacEncEncode, which also ends the time for configuration. An encode call gathers samples
 * in `pending`, sends a frame once enough are there, collects finished packets into `ready` and
 * hands out the oldest. A call with 0 samples switches the handle to draining for good. Nothing
 * here locks, so calls on one handle must not overlap.
 */
#include "platform/faac/faac.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

namespace {

constexpr uint32_t kFrameSamples = 1024;  // per channel
constexpr uint32_t kAdtsHeaderBytes = 7;
// The most one raw AAC frame may take per channel (6144 bits).
constexpr uint32_t kMaxFrameBytesPerChannel = 6144 / 8;

// The position in this list is the sampling-frequency index written into the ADTS header, so
// entries cannot be reordered or removed: 44100 must stay at index 4.
constexpr uint32_t kAdtsRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                   22050, 16000, 12000, 11025, 8000,  7350};

int RateIndex(uint32_t rate) {
    for (size_t i = 0; i < sizeof kAdtsRates / sizeof kAdtsRates[0]; ++i)
        if (kAdtsRates[i] == rate) return static_cast<int>(i);
    return -1;
}

struct Encoder {
    uint32_t rate = 0;
    uint32_t channels = 0;
    int rateIndex = 0;
    faacEncConfiguration config{};
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Set by the first attempt to open, whether or not it works; `failed` tells the two apart.
    bool opened = false;
    bool failed = false;
    bool draining = false;
    int64_t nextPts = 0;
    // Samples taken but not yet sent: the encoder is given whole frames
    // only (a short frame may only be the last), so input of any length is
    // gathered here first.
    std::vector<int16_t> pending;
    // Finished frames waiting to be handed out: one round of receiving may yield several packets,
    // while a call returns at most one.
    std::deque<std::vector<uint8_t>> ready;

    ~Encoder() {
        // The libavcodec free functions accept null pointers, so this also serves a handle that
        // never encoded or whose open() stopped halfway.
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }

    bool open() {
        if (opened) return !failed;
        opened = true;
        // Failure is assumed until avcodec_open2 succeeds, so each early return leaves `failed`
        // set and later encode calls get -1 without another attempt.
        failed = true;
        // Failures are reported by result; libavcodec prints nothing.
        av_log_set_level(AV_LOG_QUIET);
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!codec) return false;
        context = avcodec_alloc_context3(codec);
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        if (!context || !frame || !packet) return false;
        context->sample_rate = static_cast<int>(rate);
        context->sample_fmt = AV_SAMPLE_FMT_FLTP;
        av_channel_layout_default(&context->ch_layout, static_cast<int>(channels));
        context->time_base = AVRational{1, static_cast<int>(rate)};
        context->profile = FF_PROFILE_AAC_LOW;
        // The setting is per channel but libavcodec takes the total: 64000 with 2 channels gives
        // 128000.
        if (config.bitRate) context->bit_rate = static_cast<int64_t>(config.bitRate) * channels;
        if (config.bandWidth) context->cutoff = static_cast<int>(config.bandWidth);
        av_opt_set_int(context->priv_data, "aac_tns", config.useTns ? 1 : 0, 0);
        if (avcodec_open2(context, codec, nullptr) < 0) return false;
        failed = false;
        return true;
    }

    // Sends one block of interleaved 16-bit samples (at most one frame).
    bool send(const int16_t* samples, uint32_t count) {
        const int perChannel = static_cast<int>(count / channels);
        // Unref also resets the frame's fields, so they are filled in again for each block;
        // av_frame_get_buffer needs the format, sample count and channel layout to size the
        // planes.
        av_frame_unref(frame);
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->nb_samples = perChannel;
        frame->sample_rate = static_cast<int>(rate);
        if (av_channel_layout_copy(&frame->ch_layout, &context->ch_layout) < 0) return false;
        if (av_frame_get_buffer(frame, 0) < 0) return false;
        for (uint32_t c = 0; c < channels; ++c) {
            float* plane = reinterpret_cast<float*>(frame->extended_data[c]);
            // Splits the interleaved input into one float plane per channel, from -1.0 to just
            // under 1.0. With 2 channels, i = 3 of channel 1 comes from samples[7], and a value of
            // 16384 becomes 0.5.
            for (int i = 0; i < perChannel; ++i) plane[i] = samples[static_cast<size_t>(i) * channels + c] / 32768.0f;
        }
        // Time stamps count samples per channel, which matches the time base of 1/rate.
        frame->pts = nextPts;
        nextPts += perChannel;
        return avcodec_send_frame(context, frame) == 0;
    }

    // Moves every packet the encoder has ready into `ready`, as output bytes.
    void collect() {
        // Stops on any nonzero result: more input needed, end of stream or an error. Emptying the
        // encoder after a send keeps it able to take the next frame.
        while (avcodec_receive_packet(context, packet) == 0) {
            std::vector<uint8_t> bytes;
            if (config.outputFormat == FAAC_OUTPUT_ADTS) appendAdtsHeader(&bytes, packet->size);
            bytes.insert(bytes.end(), packet->data, packet->data + packet->size);
            ready.push_back(std::move(bytes));
            av_packet_unref(packet);
        }
    }

    // The length field covers header and payload and is spread over three bytes. For MPEG-4 stereo
    // at 44100 Hz with a 200-byte payload, length is 207 and the header is FF F1 50 80 19 FF FC.
    // The low bits of the last two bytes are the all-ones buffer fullness that marks a variable
    // rate, then a zero for a single AAC frame.
    void appendAdtsHeader(std::vector<uint8_t>* out, int payload) const {
        const uint32_t length = static_cast<uint32_t>(payload) + kAdtsHeaderBytes;
        const uint32_t profile = FAAC_OBJECT_LOW - 1;
        out->push_back(0xFF);
        out->push_back(static_cast<uint8_t>(0xF0 | ((config.mpegVersion & 1) << 3) | 0x01));
        out->push_back(static_cast<uint8_t>((profile << 6) | (rateIndex << 2) | ((channels >> 2) & 1)));
        out->push_back(static_cast<uint8_t>(((channels & 3) << 6) | ((length >> 11) & 3)));
        out->push_back(static_cast<uint8_t>(length >> 3));
        out->push_back(static_cast<uint8_t>(((length & 7) << 5) | 0x1F));
        out->push_back(0xFC);
    }
};

}  // namespace

faacEncHandle faacEncOpen(uint32_t sampleRate, uint32_t channels, uint32_t* inputSamples, uint32_t* maxOutputBytes) {
    const int index = RateIndex(sampleRate);
    if (index < 0 || channels < 1 || channels > 6) return nullptr;
    auto* encoder = new Encoder;
    encoder->rate = sampleRate;
    encoder->channels = channels;
    encoder->rateIndex = index;
    encoder->config.mpegVersion = FAAC_MPEG4;
    encoder->config.aacObjectType = FAAC_OBJECT_LOW;
    encoder->config.jointMode = 1;
    encoder->config.useTns = 0;
    encoder->config.quantqual = 100;
    encoder->config.outputFormat = FAAC_OUTPUT_ADTS;
    encoder->config.inputFormat = FAAC_INPUT_16BIT;
    encoder->config.shortctl = FAAC_SHORTCTL_NORMAL;
    if (inputSamples) *inputSamples = kFrameSamples * channels;
    // The header is counted even if raw output is chosen later; stereo gives 768 * 2 + 7 = 1543.
    if (maxOutputBytes) *maxOutputBytes = kMaxFrameBytesPerChannel * channels + kAdtsHeaderBytes;
    return encoder;
}

// Returns the live settings, not a copy; the pointer is valid until faacEncClose.
faacEncConfiguration* faacEncGetCurrentConfiguration(faacEncHandle handle) {
    return handle ? &static_cast<Encoder*>(handle)->config : nullptr;
}

int faacEncSetConfiguration(faacEncHandle handle, const faacEncConfiguration* configuration) {
    if (!handle || !configuration) return 0;
    auto* encoder = static_cast<Encoder*>(handle);
    if (encoder->opened) return 0;
    const faacEncConfiguration& c = *configuration;
    if (c.aacObjectType != FAAC_OBJECT_LOW || c.inputFormat != FAAC_INPUT_16BIT || c.useLfe != 0 ||
        c.mpegVersion > FAAC_MPEG2 || c.outputFormat > FAAC_OUTPUT_ADTS)
        return 0;
    // The pointer handed out above may come straight back, and then the settings are already in
    // place.
    if (&encoder->config != configuration) encoder->config = c;
    return 1;
}

int faacEncEncode(faacEncHandle handle, int32_t* input, uint32_t samplesInput, uint8_t* output, uint32_t outputSize) {
    if (!handle || !output) return -1;
    auto* encoder = static_cast<Encoder*>(handle);
    if (!encoder->open()) return -1;
    const uint32_t frameCount = kFrameSamples * encoder->channels;
    std::vector<int16_t>& pending = encoder->pending;
    if (samplesInput > 0) {
        if (!input || encoder->draining) return -1;
        const int16_t* samples = reinterpret_cast<const int16_t*>(input);
        // Samples beyond one frame's worth are ignored. As `pending` holds less than a frame
        // before the call, one send is enough: in stereo (2048 per frame), two calls of 1500 make
        // 3000, of which 2048 are sent and 952 stay.
        pending.insert(pending.end(), samples, samples + std::min(samplesInput, frameCount));
        if (pending.size() >= frameCount) {
            if (!encoder->send(pending.data(), frameCount)) return -1;
            pending.erase(pending.begin(), pending.begin() + frameCount);
        }
    } else if (!encoder->draining) {
        encoder->draining = true;
        // Drops an incomplete last sample group: 2001 pending stereo values send 2000, a short
        // final frame of 1000 per channel.
        const uint32_t whole = static_cast<uint32_t>(pending.size()) / encoder->channels * encoder->channels;
        if (whole > 0 && !encoder->send(pending.data(), whole)) return -1;
        pending.clear();
        // A null frame tells the encoder that the input has ended, so it releases what it holds.
        avcodec_send_frame(encoder->context, nullptr);
    }
    encoder->collect();
    if (encoder->ready.empty()) return 0;
    std::vector<uint8_t> bytes = std::move(encoder->ready.front());
    encoder->ready.pop_front();
    // The frame has already left the queue here, so a later call returns the one after it.
    if (bytes.size() > outputSize) return -1;
    std::memcpy(output, bytes.data(), bytes.size());
    return static_cast<int>(bytes.size());
}

int faacEncClose(faacEncHandle handle) {
    delete static_cast<Encoder*>(handle);
    return 0;
}
