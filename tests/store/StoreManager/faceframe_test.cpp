// Snapshot frames built by the Python tool, parsed and matched by
// CFaceFrame: the entries and the match copies must be what the tool's own
// reading of the frame gives, also for frames that are malformed in the
// ways a card or a caller can make them.
#include "store/StoreManager/FaceFrame.h"
#include "tests/store/StoreManager/snapshottest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace {

using namespace snapshottest;

// Each case: "case NAME HEX PARSED IDS..." then, per probe, "match NAME
// TIME ID EXT ITEMS" or "nomatch NAME TIME ID".
const char* const kCases = R"PY(
def img(n, s):
    return bytes((i * 7 + s) & 0xFF for i in range(n))
T = int(args[0])
big = item(9, bytes(0x10000), 0x10000, 0x10001)
cases = [
    ("head-only", frame(T, b"")),
    ("two-faces", frame(T, [face(11, img(300, 1)), face(12, img(500, 2))], words=(5, 6),
                        record_words=(7, 8, 9), extension=b"extension")),
    ("face-other-image", frame(T, [item(3, face(21, img(40, 3))[12:60], 48, 1), item(2, b"other", 5, 1),
                                   item(1, img(40, 3))])),
    ("vehicle", frame(T, vehicle(31, img(1000, 4)))),
    ("mixed", frame(T, [vehicle(41, img(70, 5)), face(42, img(80, 6)), item(7, b"xyz")])),
    ("cut-last", frame(T, [face(51, img(60, 7)), face(52, img(60, 8)),
                           ITEM_HEAD.pack(type=3, size=48, count=1) + b"short"])),
    ("short-record", frame(T, [item(3, (61).to_bytes(4, "little") + bytes(16), 20, 1), face(62, img(30, 9))])),
    ("image-length", frame(T, [item(3, face(71, img(100, 1))[12:60], 48, 1), item(1, img(99, 1))])),
    ("wrapping-size", frame(T, [big, face(77, img(10, 2))])),
    ("vehicle-image-between", frame(T, [item(3, face(81, img(20, 3))[12:60], 48, 1), item(5, img(9, 1)),
                                        item(1, img(20, 3))])),
    ("too-short", frame(T, b"")[:30]),
    ("extension-too-long", frame(T, b"")[:32] + (100).to_bytes(4, "little") + bytes(50)),
]
for name, data in cases:
    p = parse_frame(data)
    print("case", name, data.hex() or "-", 1 if p else 0, *(p["ids"] if p else []))
    probes = [(T, i) for i in (p["ids"] if p else [])] + [(T, 999)]
    if p and p["ids"]:
        probes.append((T + 1, p["ids"][0]))
    for t, i in probes:
        m = match_frame(data, t, i)
        if m:
            print("match", name, t, i, m[0].hex() or "-", m[1].hex() or "-")
        else:
            print("nomatch", name, t, i)
)PY";

struct Case {
    Bytes frame;
    bool parses = false;
    std::vector<uint32_t> ids;
};

TEST(FaceFrame, ParseAndMatchAgreeWithTheToolsReading) {
    const std::string out = SnapshotProgram(kCases, {std::to_string(US0 + 123456)});
    std::map<std::string, Case> cases;
    int matches = 0;
    for (const std::string& line : testsupport::Lines(out)) {
        const std::vector<std::string> w = Words(line);
        if (w.empty()) continue;
        if (w[0] == "case") {
            Case& c = cases[w[1]];
            c.frame = Unhex(w[2]);
            c.parses = w[3] == "1";
            for (size_t i = 4; i < w.size(); ++i) c.ids.push_back(static_cast<uint32_t>(std::stoul(w[i])));

            CFaceFrame parser;
            EXPECT_EQ(parser.ParseFrame(c.frame.data(), static_cast<uint32_t>(c.frame.size()), false), c.parses)
                << w[1];
            std::vector<SnapFaceIndex> entries;
            parser.MoveEntries(&entries);
            ASSERT_EQ(entries.size(), c.ids.size()) << w[1];
            for (size_t i = 0; i < entries.size(); ++i) {
                EXPECT_EQ(entries[i].dwRecordID, c.ids[i]) << w[1];
                EXPECT_EQ(entries[i].ullSnapTime, US0 + 123456) << w[1];
                EXPECT_EQ(entries[i].byValid, 1) << w[1];
                EXPECT_EQ(entries[i].byJoined, 0) << w[1];
                EXPECT_EQ(entries[i].wBlock, 0) << w[1];
            }
            // Joined parses mark their entries, in memory only.
            CFaceFrame joined;
            joined.ParseFrame(c.frame.data(), static_cast<uint32_t>(c.frame.size()), true);
            for (const SnapFaceIndex& e : joined.Entries()) EXPECT_EQ(e.byJoined, 1) << w[1];
            continue;
        }
        const Case& c = cases[w[1]];
        const uint64_t time = std::stoull(w[2]);
        const uint32_t id = static_cast<uint32_t>(std::stoul(w[3]));
        CFaceFrame matcher;
        const bool found = matcher.MatchFrame(c.frame.data(), static_cast<uint32_t>(c.frame.size()),
                                              static_cast<uint32_t>(time), static_cast<uint32_t>(time >> 32), id);
        EXPECT_EQ(found, w[0] == "match") << line;
        if (!found || w[0] != "match") continue;
        ++matches;
        SnapFaceFrameHead head;
        uint8_t words[16];
        const uint8_t* extension = nullptr;
        const uint8_t* items = nullptr;
        uint32_t itemsLength = 0;
        matcher.GetResult(&head, words, &extension, &items, &itemsLength);
        EXPECT_EQ(uint64_t(head.ullSnapTime), time);
        EXPECT_EQ(std::memcmp(words, c.frame.data() + 20, 16), 0) << line;
        uint32_t extensionLength;
        std::memcpy(&extensionLength, words + 12, 4);
        EXPECT_EQ(Hex(extension, extensionLength), w[4]) << line;
        EXPECT_EQ(Hex(items, itemsLength), w[5]) << line;
    }
    EXPECT_EQ(cases.size(), 12u);
    // Both faces, the face past the other item, the vehicle, both mixed
    // records, the two whole faces of the cut frame, the face after the
    // short record, the face past the vehicle image.
    EXPECT_EQ(matches, 10);
    EXPECT_TRUE(cases["wrapping-size"].ids.empty()) << "the wrapped size would reach the face behind";
}

TEST(FaceFrame, AFrameInAMemoryBlockOfManyNodesParsesAsOnePiece) {
    const std::string out = SnapshotProgram(
        "print(frame(int(args[0]), [face(5, bytes(range(256)) * 3), vehicle(6, b'v' * 777)]).hex())",
        {std::to_string(US0)});
    const Bytes bytes = Unhex(testsupport::Lines(out).at(0));
    for (size_t piece : {size_t(0), size_t(1), size_t(7), size_t(37), size_t(500)}) {
        Block block(bytes, piece);
        CFaceFrame frame;
        EXPECT_TRUE(frame.ParseFrameBlock(block.get(), static_cast<uint32_t>(bytes.size()))) << piece;
        ASSERT_EQ(frame.Entries().size(), 2u) << piece;
        EXPECT_EQ(frame.Entries()[0].dwRecordID, 5u);
        EXPECT_EQ(frame.Entries()[1].dwRecordID, 6u);
        // A length past the block's bytes is refused, not read.
        CFaceFrame longer;
        EXPECT_FALSE(longer.ParseFrameBlock(block.get(), static_cast<uint32_t>(bytes.size() + 1)));
        EXPECT_TRUE(longer.Entries().empty());
    }
    CFaceFrame none;
    EXPECT_FALSE(none.ParseFrameBlock(nullptr, 100));
}

TEST(FaceFrame, TheAssemblyBufferTakesExactlyItsLength) {
    const uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    CFaceFrame frame;
    EXPECT_FALSE(frame.HasAssembly());
    EXPECT_FALSE(frame.AppendAssembly(bytes, 1)) << "no buffer";
    frame.AllocAssembly(10);
    EXPECT_TRUE(frame.HasAssembly());
    EXPECT_EQ(frame.AssemblyRemaining(), 10u);
    EXPECT_FALSE(frame.AppendAssembly(nullptr, 1));
    EXPECT_FALSE(frame.AppendAssembly(bytes, 0));
    EXPECT_TRUE(frame.AppendAssembly(bytes, 6));
    EXPECT_FALSE(frame.AppendAssembly(bytes, 5)) << "more than the room left";
    EXPECT_EQ(frame.AssemblyRemaining(), 4u);
    // Not full: nothing is parsed and the buffer stays.
    frame.ParseAssembly();
    EXPECT_TRUE(frame.HasAssembly());
    EXPECT_TRUE(frame.AppendAssembly(bytes, 4));
    EXPECT_EQ(frame.AssemblyRemaining(), 0u);
    // Full: parsed (ten bytes are no frame) and freed.
    frame.ParseAssembly();
    EXPECT_FALSE(frame.HasAssembly());
    EXPECT_TRUE(frame.Entries().empty());
    EXPECT_FALSE(frame.MatchAssembly(0, 0, 0));
}

}  // namespace
