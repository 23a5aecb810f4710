// Frame records between the store and the card-image tools: records the
// store's frames carry are read by the checker, and records the tools make
// from real H.264 and H.265 streams (with voice frames between) are
// recognised and read by the store.
#include "store/AVPReadWrite/FrameData.h"
#include "store/AVPReadWrite/FrameHead.h"

#include "common/text/guidtext.h"
#include "tests/store/cardtools.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"
#include "tests/support/guidtext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A record: head, stream head, the format block on key frames, coded bytes.
std::vector<uint8_t> record(const GUID& channel, uint64_t time, uint8_t type, bool key, uint8_t kind,
                            const std::string& coded) {
    // Both time fields take the same value, and the coded length counts the coded bytes alone,
    // without the format block.
    StreamFrameHead stream{};
    stream.byFrameType = type;
    stream.dwDataLen = static_cast<uint32_t>(coded.size());
    stream.ullStreamTime8 = stream.ullStreamTime16 = time;
    StreamFormatInfo format{};
    format.wAudioCodec = 1;
    std::memcpy(&format.dwVideoFourCC, "HEVC", 4);
    format.wWidth = 640;
    format.wHeight = 360;
    FrameHead head{};
    head.dwMagic = streamHEADERFLAG;
    head.byFrameKind = kind;
    head.byKeyFrame = key;
    head.ChannelGUID = channel;
    // The payload length counts everything after the FrameHead: stream head, format block on key
    // frames, then coded bytes. It has to match the put calls below, or the record's stated end
    // would miss its real one.
    head.dwPayloadLen = static_cast<uint32_t>(sizeof stream + (key ? sizeof format : 0) + coded.size());
    head.ullFrameTime = time;
    std::vector<uint8_t> bytes;
    // Appends the raw bytes of a structure, so its layout in memory is the layout in the record.
    auto put = [&](const void* data, size_t size) {
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    };
    put(&head, sizeof head);
    put(&stream, sizeof stream);
    if (key) put(&format, sizeof format);
    put(coded.data(), coded.size());
    return bytes;
}

// Each planned record passes through a CFrameData into one dump, back to back. The checker then
// lists the fields it parsed, and these are compared with the values the records were built from.
TEST(FramesOracle, StoreFramesReadByTheChecker) {
    testsupport::TempDir dir;
    const std::string dump = dir.file("frames.bin");
    const GUID a = {0x01020304u, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    const GUID b = {0xFFEEDDCCu, 0xBBAA, 0x9988, {7, 6, 5, 4, 3, 2, 1, 0}};
    // The plan mixes two channels and covers the small sizes: a key frame with one coded byte and
    // a plain frame with none, whose payload is the stream head alone.
    struct Plan {
        GUID channel;
        uint8_t type;
        bool key;
        uint8_t kind;
        uint32_t coded;
    } plan[] = {{a, 0, true, 2, 3000}, {a, 1, false, 0, 160}, {b, 0, true, 6, 1}, {a, 0, false, 0, 0}, {b, 4, false, 0, 77}};
    std::ofstream out(dump, std::ios::binary);
    std::vector<std::string> expectedChannel, expectedKey, expectedKind, expectedType, expectedTime, expectedLen;
    uint64_t time = 133500000000000000ull;
    for (const Plan& p : plan) {
        std::vector<uint8_t> bytes = record(p.channel, time, p.type, p.key, p.kind, std::string(p.coded, 'c'));
        // Through a frame object, as the store carries it.
        CFrameData* frame = new CFrameData(bytes.data(), static_cast<int32_t>(bytes.size()));
        frame->AddRef();
        // One write takes head and payload together, which relies on the frame holding them in one
        // contiguous run from GetFrameHead.
        out.write(reinterpret_cast<const char*>(frame->GetFrameHead()), frame->GetLength());
        expectedChannel.push_back(testsupport::GuidText(p.channel));
        expectedKey.push_back(p.key ? "true" : "false");
        expectedKind.push_back(std::to_string(p.kind));
        expectedType.push_back(std::to_string(p.type));
        expectedTime.push_back(std::to_string(time));
        // Taken from the frame object's length, not from the plan, so the payload length in the
        // head is held against what the frame really carries.
        expectedLen.push_back(std::to_string(frame->GetLength() - FRAME_HEAD_LEN));
        frame->Release();
        // In file time units of 100 ns this is 40 ms, so each record has its own time and a
        // swapped pair would show.
        time += 400000;
    }
    // Closing flushes the stream; without it the checker could read a dump that lacks its last
    // records.
    out.close();
    int status = -1;
    std::vector<std::string> got = testsupport::Lines(cardtools::Run(
        "cardcheck.py", "frames " + testsupport::Quote(dump) +
                            cardtools::Gets({"*.channel", "*.key", "*.kind", "*.handed_type", "*.filetime", "*.payload_len"}),
        &status));
    EXPECT_EQ(status, 0);
    std::vector<std::string> expected;
    // The checker's output is grouped by field, not by record: five channels, then five key flags,
    // and so on to 30 lines. The order of this list must stay that of the Gets call.
    for (auto* list : {&expectedChannel, &expectedKey, &expectedKind, &expectedType, &expectedTime, &expectedLen})
        expected.insert(expected.end(), list->begin(), list->end());
    EXPECT_EQ(got, expected);
}

// The script writes the records to the dump and prints one line for each. The loop walks both in
// step, so a record read wrongly fails with its listing line in the trace.
TEST(FramesOracle, ToolFramesFromRealStreamsAreRecognised) {
    testsupport::TempDir dir;
    const std::string dump = dir.file("frames.bin");
    int status = -1;
    std::string listing = testsupport::RunPython(
        {std::string(VELARO_SOURCE_DIR) + "/tests/store/AVPReadWrite/stream_frames.py", dump, VELARO_TEST_TOOLS},
        &status);
    ASSERT_EQ(status, 0);
    std::vector<std::string> lines = testsupport::Lines(listing);
    // Keeps a short or empty listing from passing because the loop had little to check.
    ASSERT_GT(lines.size(), 20u);

    std::vector<uint8_t> bytes = testsupport::ReadFileBytes(dump);
    size_t offset = 0, keys = 0, audio = 0;
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        std::istringstream fields(line);
        std::string channel, fourcc;
        uint32_t key, kind, type, payload, width, height;
        fields >> channel >> key >> kind >> type >> payload >> fourcc >> width >> height;
        // This is all that remains of the dump, not just this record, so a whole record must be
        // recognised with others behind it.
        const uint32_t available = static_cast<uint32_t>(bytes.size() - offset);
        ASSERT_TRUE(IsWholeFrameRecord(bytes.data() + offset, available));
        // One byte less than head plus payload must be refused: the record is then cut short.
        ASSERT_FALSE(IsWholeFrameRecord(bytes.data() + offset, FRAME_HEAD_LEN + payload - 1));
        CFrameData* frame = new CFrameData(bytes.data() + offset, static_cast<int32_t>(FRAME_HEAD_LEN + payload));
        frame->AddRef();
        EXPECT_EQ(frame->IsKeyFrame(), key != 0);
        EXPECT_EQ(frame->GetFrameKind(), kind);
        GUID g;
        frame->GetChannel(&g);
        EXPECT_EQ(testsupport::GuidText(g), channel);
        const uint8_t* p = frame->GetPayload();
        ASSERT_NE(p, nullptr);
        StreamFrameHead stream;
        // Copied out because the payload pointer carries no promise of the structure's alignment.
        std::memcpy(&stream, p, sizeof stream);
        EXPECT_EQ(stream.byFrameType, type);
        // Only key frames have a format block, so the coded length is the payload less the stream
        // head and, on key frames, less this block too.
        const uint32_t formatLen = key ? sizeof(StreamFormatInfo) : 0;
        EXPECT_EQ(stream.dwDataLen, payload - sizeof stream - formatLen);
        if (key) {
            StreamFormatInfo format;
            std::memcpy(&format, p + sizeof stream, sizeof format);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(&format.dwVideoFourCC), 4), fourcc);
            EXPECT_EQ(format.wWidth, width);
            EXPECT_EQ(format.wHeight, height);
            ++keys;
        }
        audio += type == STREAM_FRAME_AUDIO;
        frame->Release();
        offset += FRAME_HEAD_LEN + payload;
    }
    // Ending exactly at the dump's size shows that the listed records cover it with no bytes left
    // over.
    EXPECT_EQ(offset, bytes.size());
    EXPECT_GE(keys, 4u);  // two per channel at least (one picture group each half second)
    EXPECT_GT(audio, 0u);
}

}  // namespace
