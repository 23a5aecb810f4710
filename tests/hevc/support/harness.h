// The decoder test bench: instances with counted memory and captured
// messages, the ways a caller feeds a stream (an access unit per call as
// the player does, random chunks that honour iBytesUsed, or
// IH265D_DecodeStream), the pictures that come out, and the test streams
// made by tests/tools/hevcstreams.py.
#pragma once

#include "hevc/IH265D.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace hevctest {

// What the callbacks of one instance saw; the instance's uiUserData picks
// it. An allocation fails when its (1-based) number is failAt; with
// CountedPages in force the pool's page blocks are numbered among them.
struct CallbackState {
    int64_t allocations = 0;
    int64_t failAt = -1;
    uint64_t mallocBytes = 0;  // asked of the callback
    uint64_t pageBytes = 0;    // asked of the page source
    std::set<void*> live;
    std::vector<std::pair<int, std::string>> messages;  // level, text

    bool saw(const std::string& text) const;
    bool sawAtLevel(int level, const std::string& text) const;
    std::string allMessages() const;
};

// A fresh state and its user value.
uint32_t NewCallbackState();
CallbackState& StateOf(uint32_t user);

void* CountingMalloc(uint32_t user, uint32_t bytes);
void CountingFree(uint32_t user, void* p);
void CapturingLog(uint32_t user, int32_t level, const char* format, ...);

// While one exists, new instances take their page regions through the
// counting callbacks' state (real zero pages, counted, refused at failAt);
// with regionPerBlock every page block is a region, and so a counted
// allocation, of its own.
class CountedPages {
public:
    explicit CountedPages(bool regionPerBlock = false);
    ~CountedPages();
    CountedPages(const CountedPages&) = delete;
    CountedPages& operator=(const CountedPages&) = delete;
};

// An instance's parameters with the counting callbacks of a new state:
// decode order, single thread, 8 bits.
IH265D_InitParam DefaultParams(int width = 352, int height = 288);

// One output picture, as the output record gave it, with the MD5 of its
// cropped planes (Y, then Cb, then Cr, rows without their padding).
struct Picture {
    int32_t poc = 0;
    int32_t picType = 0;
    uint32_t timeLow = 0;
    uint32_t timeHigh = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t lumaStride = 0;
    int32_t chromaStride = 0;
    int32_t bitDepthLuma = 0;
    int32_t codedBytes = 0;
    int32_t errorFlag = 0;
    int32_t layerId = 0;
    int32_t aspectRatioIdc = 0;
    int32_t sarWidth = 0;
    int32_t sarHeight = 0;
    uint32_t numUnitsInTick = 0;
    uint32_t timeScale = 0;
    uint32_t primariesX[3] = {};
    uint32_t primariesY[3] = {};
    uint32_t whitePointX = 0;
    uint32_t whitePointY = 0;
    uint32_t maxLuminance = 0;
    uint32_t minLuminance = 0;
    uint32_t maxContentLight = 0;
    uint32_t maxPicAverageLight = 0;
    std::vector<uint8_t> userData;
    uint32_t stats[18] = {};
    std::string md5;
};

Picture PictureOf(const IH265D_OutArgs& out);

enum class Feed {
    AccessUnits,  // one access unit per IH265D_DecodeFrame call
    Chunks,       // random chunks of 1 byte to 64 KiB, re-offering what was not taken
    Stream,       // one access unit per IH265D_DecodeStream call
};

// Byte ranges of a stream's access units, as the tests' own tools group them.
struct AccessUnitInfo {
    int64_t offset = 0;
    int64_t length = 0;
    int64_t vclBytes = 0;  // slice units with the start code behind each
    int firstType = 0;
};

// One decoder instance for the length of a test.
class Decoder {
public:
    explicit Decoder(IH265D_InitParam params);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    int32_t createResult() const { return m_create; }
    IH265D_HANDLE handle() const { return m_handle; }
    CallbackState& state() const { return StateOf(m_params.uiUserData); }

    // Feeds the stream the given way (access unit i carries time stamp i,
    // high word i + 1000), then flushes until no picture is left. Every
    // picture is returned in output order; calls' results other than 0
    // and 1 are kept in results(). `units`, when given, are the stream's
    // access units (else the tools are asked for them).
    std::vector<Picture> decode(const std::vector<uint8_t>& stream, Feed feed, uint32_t seed = 1,
                                const std::vector<AccessUnitInfo>* units = nullptr);
    // Flush calls until the status says no picture is left.
    std::vector<Picture> flush();
    // One IH265D_DecodeFrame call with these bytes.
    int32_t call(const uint8_t* data, int32_t length, IH265D_OutArgs* out, uint32_t timeStamp = 0);

    const std::vector<int32_t>& results() const { return m_results; }

private:
    IH265D_InitParam m_params;
    IH265D_HANDLE m_handle = nullptr;
    int32_t m_create = 0;
    std::vector<int32_t> m_results;
};

std::vector<AccessUnitInfo> AccessUnitsOf(const std::vector<uint8_t>& stream);
// One "au OFFSET LENGTH VCL_BYTES FIRST_TYPE" line of the tools.
bool ParseAccessUnitLine(const std::string& line, AccessUnitInfo* u);
std::vector<std::vector<uint8_t>> SplitAccessUnits(const std::vector<uint8_t>& stream);
// The same with the access units already known.
std::vector<std::vector<uint8_t>> SplitAccessUnits(const std::vector<uint8_t>& stream,
                                                   const std::vector<AccessUnitInfo>& units);

// ffmpeg's MD5s of a stream's output pictures (tests/tools/hevcframes.py):
// the oracle the pictures' own MD5s are compared with. Empty when ffmpeg
// cannot decode it.
std::vector<std::string> FfmpegFrameMd5s(const std::string& stream);
// The same for raw 4:2:0 pictures of the given size.
std::vector<std::string> FfmpegRawFrameMd5s(const std::string& raw, int width, int height);

// Bytes from hexadecimal text, as the Python tools print them.
std::vector<uint8_t> FromHex(const std::string& hex);

// The path of a test stream row, made and cached in the build folder; an
// empty path with the reason in *skip when this machine cannot make it.
std::string StreamPath(const std::string& row, std::string* skip);
// The rows' names (listed at build time).
std::vector<std::string> StreamRows();

// A stream row with what tests compare it with, from one call of
// tests/tools/hevcstreams.py facts (kept beside the cached stream): its
// access units as the tools group them, ffprobe's output order (access
// unit and picture type, 'I', 'P' or 'B', of each output picture) and the
// POC of each picture in decoding order, derived from ffmpeg's header
// trace. An empty path with the reason in *skip when this machine cannot
// make the row.
struct RowFacts {
    std::string path;
    std::vector<AccessUnitInfo> units;
    std::vector<std::pair<uint32_t, char>> order;
    std::vector<int32_t> pocs;
};
RowFacts StreamFacts(const std::string& row, std::string* skip);

}  // namespace hevctest
