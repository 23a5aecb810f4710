#include "platform/avdecode/avdecode.h"
#include "platform/avdecode/testhooks.h"

#include <atomic>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace platform {
namespace avdecode {

namespace {
std::atomic<unsigned> g_refusals{0};

// Takes one refusal when a test asked for some.
bool refuseThisOne() {
    unsigned left = g_refusals.load();
    while (left > 0)
        if (g_refusals.compare_exchange_weak(left, left - 1)) return true;
    return false;
}
}  // namespace

namespace testhooks {
void RefuseDecoders(unsigned count) { g_refusals.store(count); }
}  // namespace testhooks

struct PictureDecoder::State {
    Codec codec = Codec::H264;
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;
    // libavcodec reads up to AV_INPUT_BUFFER_PADDING_SIZE bytes past the end
    // of a packet, so each access unit is copied into a padded buffer first.
    std::vector<uint8_t> input;
    std::vector<uint8_t> planes;

    ~State() {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
};

std::unique_ptr<PictureDecoder> PictureDecoder::Open(Codec codec) {
    if (refuseThisOne()) return nullptr;
    const AVCodec* decoder = avcodec_find_decoder(codec == Codec::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MJPEG);
    // Damaged pictures are reported by result; libavcodec prints nothing.
    av_log_set_level(AV_LOG_QUIET);
    if (!decoder) return nullptr;
    auto state = std::make_unique<State>();
    state->codec = codec;
    state->context = avcodec_alloc_context3(decoder);
    state->packet = av_packet_alloc();
    state->frame = av_frame_alloc();
    if (!state->context || !state->packet || !state->frame) return nullptr;
    // One thread and no reordering delay: a picture leaves in the call that
    // brought its data, as the vendor decoders behaved for camera streams.
    state->context->thread_count = 1;
    state->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(state->context, decoder, nullptr) < 0) return nullptr;
    return std::unique_ptr<PictureDecoder>(new PictureDecoder(std::move(state)));
}

PictureDecoder::PictureDecoder(std::unique_ptr<State> state) : m_state(std::move(state)) {}

PictureDecoder::~PictureDecoder() = default;

namespace {

bool IsPlanar8(AVPixelFormat format, bool* fullChromaRows) {
    switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
        *fullChromaRows = false;
        return true;
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
        *fullChromaRows = true;
        return true;
    default:
        return false;
    }
}

// Copies `rows` rows of `width` bytes from a strided plane into a packed one.
uint8_t* PackPlane(uint8_t* out, const uint8_t* source, int stride, int width, int rows) {
    for (int r = 0; r < rows; ++r) {
        std::memcpy(out, source + static_cast<ptrdiff_t>(r) * stride, static_cast<size_t>(width));
        out += width;
    }
    return out;
}

}  // namespace

DecodeResult PictureDecoder::Decode(const uint8_t* data, int length, PackedPicture* picture) {
    State& s = *m_state;
    if (!data || length <= 0) return DecodeResult::NoPicture;

    s.input.assign(data, data + length);
    s.input.resize(static_cast<size_t>(length) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    av_packet_unref(s.packet);
    s.packet->data = s.input.data();
    s.packet->size = length;
    int sent = avcodec_send_packet(s.context, s.packet);
    s.packet->data = nullptr;
    s.packet->size = 0;

    // Take every picture that is ready and keep the last, so that the next
    // packet is never refused for pictures left unread.
    bool have = false;
    bool damaged = false;
    for (;;) {
        av_frame_unref(s.frame);
        int got = avcodec_receive_frame(s.context, s.frame);
        if (got != 0) break;
        have = true;
        damaged = s.frame->decode_error_flags != 0 || (s.frame->flags & AV_FRAME_FLAG_CORRUPT) != 0;
        if (!damaged) {
            // Keep this one in the planes before the next receive replaces it.
            AVFrame* f = s.frame;
            const int w = f->width;
            const int h = f->height;
            if (w <= 0 || h <= 0) {
                damaged = true;
                continue;
            }
            bool full = false;
            AVPixelFormat format = static_cast<AVPixelFormat>(f->format);
            bool native = IsPlanar8(format, &full) && (s.codec == Codec::MJPEG || !full);
            const int chromaWidth = w / 2;
            const int chromaRows = full ? h : (h + 1) / 2;
            s.planes.resize(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(chromaWidth) * chromaRows);
            uint8_t* y = s.planes.data();
            uint8_t* u = y + static_cast<size_t>(w) * h;
            uint8_t* v = u + static_cast<size_t>(chromaWidth) * chromaRows;
            if (native) {
                PackPlane(y, f->data[0], f->linesize[0], w, h);
                PackPlane(u, f->data[1], f->linesize[1], chromaWidth, chromaRows);
                PackPlane(v, f->data[2], f->linesize[2], chromaWidth, chromaRows);
            } else {
                // Any other layout (4:4:4, grey, deeper samples) is scaled to
                // 4:2:0 into the packed planes.
                full = false;
                s.scaler = sws_getCachedContext(s.scaler, w, h, format, w, h, AV_PIX_FMT_YUV420P, SWS_POINT,
                                                nullptr, nullptr, nullptr);
                if (!s.scaler) {
                    damaged = true;
                    continue;
                }
                // swscale writes whole chroma samples for odd widths, so it
                // goes through a frame of its own and is packed afterwards.
                AVFrame* scaled = av_frame_alloc();
                if (!scaled) {
                    damaged = true;
                    continue;
                }
                scaled->format = AV_PIX_FMT_YUV420P;
                scaled->width = w;
                scaled->height = h;
                bool ok = av_frame_get_buffer(scaled, 0) == 0 &&
                          sws_scale(s.scaler, f->data, f->linesize, 0, h, scaled->data, scaled->linesize) == h;
                if (ok) {
                    PackPlane(y, scaled->data[0], scaled->linesize[0], w, h);
                    PackPlane(u, scaled->data[1], scaled->linesize[1], chromaWidth, chromaRows);
                    PackPlane(v, scaled->data[2], scaled->linesize[2], chromaWidth, chromaRows);
                }
                av_frame_free(&scaled);
                if (!ok) {
                    damaged = true;
                    continue;
                }
            }
            picture->y = y;
            picture->u = u;
            picture->v = v;
            picture->width = w;
            picture->height = h;
            picture->fullChromaRows = full;
        }
    }
    if (have && !damaged) return DecodeResult::Picture;
    if (have || (sent < 0 && sent != AVERROR(EAGAIN))) return DecodeResult::Error;
    return DecodeResult::NoPicture;
}

}  // namespace avdecode
}  // namespace platform
