// What the playback framework's tests share: scripted codecs that stand in
// for the real decoders, a tick count driven by the test, and the log read
// back from a folder of the test's own.
#pragma once

#include "platform/log/ILog.h"
#include "platform/win/testhooks.h"
#include "player/Common/avcodec/DecodeBase.h"
#include "player/Common/avcodec/FrameInfo.h"
#include "player/Common/avplayer/FrameworkDecoder.h"
#include "tests/player/Common/avcodec/mediastreams.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace frameworktest {

// What the scripted codecs did, in order: "make 3", "begin 3 64x48",
// "end 0", "decode 3".
class CodecJournal {
public:
    void add(const std::string& line) {
        std::lock_guard<std::mutex> g(m_lock);
        m_lines.push_back(line);
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> g(m_lock);
        std::vector<std::string> out;
        out.swap(m_lines);
        return out;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

inline CodecJournal& Journal() {
    static CodecJournal j;
    return j;
}

// A codec of the given type that "decodes" a packet into a YUY2 picture of
// the input size whose every byte is the packet's first byte; a packet
// starting with 0xEE fails.
class ScriptedCodec : public CDecodeBase {
public:
    static constexpr BYTE kFail = 0xEE;
    explicit ScriptedCodec(int type) : m_type(type) { Journal().add("make " + std::to_string(type)); }
    int decGetFormat(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) override {
        *out = DeriveYuy2Format(*in);
        return 0;
    }
    int decSetParam(int, void*) override { return 0; }
    int decBegin(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) override {
        m_in = *in;
        m_out = *out;
        Journal().add("begin " + std::to_string(m_type) + " " + std::to_string(out->biWidth) + "x" +
                      std::to_string(out->biHeight));
        return 0;
    }
    int decDecode(const BYTE* data, int length, BYTE* picture, int* pictureLength, int) override {
        *pictureLength = FormatPictureBytes(m_out);
        Journal().add("decode " + std::to_string(m_type));
        if (length < 1 || data[0] == kFail) return -1;
        std::memset(picture, data[0], static_cast<size_t>(*pictureLength));
        return 0;
    }
    BITMAPINFOHEADER* decGetOutputFormat(BITMAPINFOHEADER* dst) override {
        *dst = m_out;
        return dst;
    }
    BITMAPINFOHEADER* decGetInputFormat(BITMAPINFOHEADER* dst) override {
        *dst = m_in;
        return dst;
    }
    int decEnd() override {
        Journal().add("end " + std::to_string(m_type));
        return 0;
    }
    int decYUY2ToRGB24(BITMAPINFOHEADER, const BYTE*, int, BYTE*, int) override { return 0; }

private:
    int m_type;
    BITMAPINFOHEADER m_in{};
    BITMAPINFOHEADER m_out{};
};

// Scripted codecs for every video decoder while the object lives.
struct ScriptedCodecs {
    ScriptedCodecs() {
        Journal().take();
        kyr::VideoDecoder::SetCodecFactory([](int type) { return new ScriptedCodec(type); });
    }
    ~ScriptedCodecs() { kyr::VideoDecoder::SetCodecFactory(nullptr); }
};

// The tick count, moved by the test, while the object lives.
struct Ticks {
    std::atomic<uint64_t> now{1000000};
    Ticks() {
        platform::testhooks::SetTickSource([this] { return now.load(); });
    }
    ~Ticks() { platform::testhooks::SetTickSource(nullptr); }
};

// The log written into a folder of the test's own.
struct LogFolder {
    testsupport::TempDir dir{"framework-log"};
    LogFolder() {
        const std::string folder = dir.file("logs");
        std::wstring wide(folder.begin(), folder.end());
        GetLogInstance()->SetLogPath(wide.c_str());
    }
    // Lines of the log holding `text`.
    std::vector<std::string> Lines(const std::string& text) const {
        std::vector<std::string> found;
        for (const std::string& f : testsupport::FilesIn(dir.file("logs")))
            for (const std::string& line : testsupport::ReadLines(f))
                if (line.find(text) != std::string::npos) found.push_back(line);
        return found;
    }
};

// A packet as the facade queues it; the payload is the caller's. Passes
// as the record or as a pointer to it (for the length of the call).
struct PacketArg {
    _encode_frame_info p;
    operator const _encode_frame_info*() const { return &p; }
    operator _encode_frame_info() const { return p; }
};
inline PacketArg Packet(uint8_t kind, bool key, const std::vector<BYTE>& payload, uint32_t codec = 0,
                                 uint8_t channel = 0) {
    _encode_frame_info p;
    p.byChannel = channel;
    p.byFrameType = kind;
    p.byKeyFrame = key ? 1 : 0;
    p.nLength = static_cast<uint32_t>(payload.size());
    p.nCodecType = codec;
    p.pData = const_cast<BYTE*>(payload.data());
    return PacketArg{p};
}

// The input format the facade gives a channel from its first packet.
inline BITMAPINFOHEADER H264Format(int width, int height) { return mediatest::StreamFormat(width, height); }

}  // namespace frameworktest
