// The configuration text: defaults, the player's own text with its traces,
// units and their overflow, layering of a second text, the best-quality map
// and the read-only setting.
#include "store/StoreManager/AVPParameter.h"

#include "tests/store/storeconfig.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using storeconfig::kPlayerText;

// `body` is inserted without escaping, so it has to be well-formed XML itself or the whole text
// will not parse.
std::string params(const std::string& body) {
    return "<CorvaneConfig><AVPParamer>" + body + "</AVPParamer></CorvaneConfig>";
}

// Parses into `config` and returns what was printed.
std::string parse(CAVPParameter* config, const std::string& text, bool* result = nullptr) {
    // The capture has to be closed by GetCapturedStdout before another one starts, so each call
    // here opens and closes its own. Text printed outside this pair is not part of the returned
    // string.
    testing::internal::CaptureStdout();
    bool ok = config->Parse(text.data(), static_cast<uint32_t>(text.size()));
    if (result) *result = ok;
    return testing::internal::GetCapturedStdout();
}

// Shared by the test of a fresh object and by those whose text must change nothing. It does not
// look at the best-quality map, which has its own checks.
void expectDefaults(const CAVPParameter& c) {
    EXPECT_EQ(c.GetMaxWriteBlockNumber(), 0xFFFFFFFFu);
    EXPECT_EQ(c.GetMaxReadBlockNumber(), 96u);
    EXPECT_EQ(c.GetChBlockNumber(), 4u);
    EXPECT_EQ(c.GetTaskBlockNumber(), 5u);
    EXPECT_EQ(c.GetBlockSize(), 524288u);
    EXPECT_EQ(c.GetMaxTaskNumber(), 16u);
    EXPECT_EQ(c.GetFileSectionLen(), 8ull << 30);
    EXPECT_EQ(c.GetMaxHDRemainderLen(), 32ull << 20);
    EXPECT_EQ(c.GetMinHDLen(), 1ull << 30);
    EXPECT_EQ(c.GetWriteBlockNumber(), 16u);
    EXPECT_EQ(c.GetMaxStreamBufLen(), 32ull << 20);
    EXPECT_EQ(c.GetKeyframeDensity(), 16384u);
    EXPECT_EQ(c.GetPictureIndexVersion(), 1u);
    EXPECT_FALSE(c.IsReadOnly());
}

TEST(AVPParameter, DefaultsBeforeAnyText) {
    CAVPParameter config;
    expectDefaults(config);
    // The key holds the height in the upper 16 bits and the width in the lower 16: 0x0438 is 1080
    // and 0x0780 is 1920. With no entry in the map the answer is 4096.
    EXPECT_EQ(config.GetRECBestQuality(0x04380780), 4096u);
}

TEST(AVPParameter, PlayerTextSetsItsValuesAndPrintsEachInTableOrder) {
    // The fixture is well formed by an outside parser too.
    testsupport::TempDir dir;
    // xmllint reads the fixture from a file, so the text is written to the temporary directory
    // first. The test needs xmllint to be installed; `status` starts at -1 so that a command that
    // never reports a status fails the check.
    const std::string configFile = testsupport::WriteFileText(dir.file("config.xml"), kPlayerText);
    int status = -1;
    testsupport::RunCommand("xmllint --noout " + testsupport::Quote(configFile), &status);
    EXPECT_EQ(status, 0);

    CAVPParameter config;
    bool ok = false;
    std::string out = parse(&config, kPlayerText, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(config.GetMaxWriteBlockNumber(), 1024u);
    EXPECT_EQ(config.GetMaxReadBlockNumber(), 96u);
    EXPECT_EQ(config.GetChBlockNumber(), 8u);
    EXPECT_EQ(config.GetTaskBlockNumber(), 5u);
    EXPECT_EQ(config.GetBlockSize(), 262144u);
    EXPECT_EQ(config.GetMaxTaskNumber(), 16u);
    EXPECT_EQ(config.GetFileSectionLen(), 134217728ull);
    EXPECT_EQ(config.GetMaxHDRemainderLen(), 67108864ull);
    EXPECT_EQ(config.GetMinHDLen(), 1073741824ull);
    EXPECT_EQ(config.GetWriteBlockNumber(), 16u);
    EXPECT_EQ(config.GetMaxStreamBufLen(), 11ull << 20);
    EXPECT_EQ(config.GetKeyframeDensity(), 16384u);
    EXPECT_EQ(config.GetPictureIndexVersion(), 1u);
    EXPECT_FALSE(config.IsReadOnly());
    const std::string p = "CAVPParameter::ExplainAVPParameter ";
    // The whole output is compared, so an extra, missing or reordered line fails. MaxTaskNumber
    // and PictureIndexVersion have no line here. Sizes with a byte count show the conversion:
    // 256KB is 256 * 1024 = 262144, and 128MB is 128 << 20 = 134217728.
    EXPECT_EQ(out, p + "MaxWriteBlockNumber = 1024\n" + p + "MaxReadBlockNumber = 96\n" + p + "ChBlockNumber = 8\n" +
                       p + "TaskBlockNumber = 5\n" + p + "BlockSize = 256KB(262144)\n" + p +
                       "FileSectionLen = 128MB(134217728)\n" + p + "MaxHDRemainderLen = 64MB(67108864)\n" + p +
                       "MinHDLen = 1024MB(1073741824)\n" + p + "WriteBlockNumber = 16\n" + p +
                       "MaxStreamBufLen = 11MB\n" + p + "KeyframeDensity = 16KB\n");
}

TEST(AVPParameter, OnlyValuesThatAreNotZeroReplaceAndUnitsDoNotWrap) {
    // Each row is the content of AVPParamer and the three values expected after it. BlockSize and
    // KeyframeDensity are given in KiB, FileSectionLen in MiB. Zero, empty and non-numeric
    // contents leave the default, and the unit attribute in the second row does not alter the
    // result.
    struct Case {
        const char* body;
        // The largest KiB value that fits is 4194303, which gives 4294966272 bytes; one more would
        // be exactly 2^32.
        uint32_t blockSize;
        // Held in 64 bits, so 4096 MiB is kept as 4294967296, and even the largest 32-bit count of
        // MiB is shifted without loss.
        uint64_t fileSectionLen;
        uint32_t keyframeDensity;
    } cases[] = {
        {"<BlockSize>0</BlockSize>", 524288, 8ull << 30, 16384},
        {"<BlockSize unit=\"KB\">256</BlockSize>", 262144, 8ull << 30, 16384},
        {"<BlockSize></BlockSize><FileSectionLen>abc</FileSectionLen>", 524288, 8ull << 30, 16384},
        {"<FileSectionLen>128</FileSectionLen>", 524288, 134217728ull, 16384},
        {"<FileSectionLen>4096</FileSectionLen>", 524288, 4294967296ull, 16384},
        {"<FileSectionLen>4294967295</FileSectionLen>", 524288, 4294967295ull << 20, 16384},
        // KiB values whose bytes do not fit in 32 bits are refused, not
        // wrapped (4194304 KiB would wrap to a block size of 0).
        {"<BlockSize>4194304</BlockSize><KeyframeDensity>4194304</KeyframeDensity>", 524288, 8ull << 30, 16384},
        {"<BlockSize>4194303</BlockSize>", 4194303u << 10, 8ull << 30, 16384},
    };
    // A new object per row keeps a value set by one row from passing as the default in the next.
    for (const Case& c : cases) {
        CAVPParameter config;
        parse(&config, params(c.body));
        EXPECT_EQ(config.GetBlockSize(), c.blockSize) << c.body;
        EXPECT_EQ(config.GetFileSectionLen(), c.fileSectionLen) << c.body;
        EXPECT_EQ(config.GetKeyframeDensity(), c.keyframeDensity) << c.body;
    }
}

TEST(AVPParameter, TextsThatDoNotApplyChangeNothingAndPrintNothing) {
    const char* texts[] = {
        "<Other><AVPParamer><BlockSize>256</BlockSize><ChBlockNumber>8</ChBlockNumber></AVPParamer>"
        "<ReadOnly>1</ReadOnly></Other>",
        // The keys only count under the root itself.
        "<Other><CorvaneConfig><AVPParamer><BlockSize>256</BlockSize></AVPParamer></CorvaneConfig></Other>",
        "<CorvaneConfig><AVPParamer><BlockSize>256</BlockSize></AVPParamer>",  // does not parse
        "<CorvaneConfig><Other><BlockSize>256</BlockSize></Other></CorvaneConfig>",
        "",
    };
    for (const char* text : texts) {
        CAVPParameter config;
        bool ok = false;
        EXPECT_EQ(parse(&config, text, &ok), "") << text;
        // Parse gives true even for a text that does not parse or has another root, so true does
        // not mean that a setting was applied.
        EXPECT_TRUE(ok);
        expectDefaults(config);
    }
    CAVPParameter config;
    // A null pointer with a length that is not zero is the case here that gives false.
    EXPECT_FALSE(config.Parse(nullptr, 10));
}

TEST(AVPParameter, LengthBoundsTheText) {
    // Only the given length is read, so an unterminated buffer is safe and a
    // cut text does not parse.
    std::string text = params("<ChBlockNumber>8</ChBlockNumber>");
    CAVPParameter config;
    // The length passed includes the trailing words, so the text as a whole does not parse and
    // ChBlockNumber keeps its default of 4, although the element itself is complete.
    parse(&config, text + "garbage that is not XML", nullptr);
    EXPECT_EQ(config.GetChBlockNumber(), 4u);
    testing::internal::CaptureStdout();
    // The same object now gets the text at its exact length and takes the 8, so the failed attempt
    // does not block a later one.
    config.Parse(text.data(), static_cast<uint32_t>(text.size()));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(config.GetChBlockNumber(), 8u);
}

TEST(AVPParameter, SecondTextIsLaidOverTheFirst) {
    CAVPParameter config;
    parse(&config, kPlayerText);
    parse(&config, params("<ChBlockNumber>3</ChBlockNumber><PictureIndexVersion>2</PictureIndexVersion>"
                          "<MaxTaskNumber>0</MaxTaskNumber>"));
    EXPECT_EQ(config.GetChBlockNumber(), 3u);
    EXPECT_EQ(config.GetPictureIndexVersion(), 2u);
    // The second text holds 0 for this key, which counts as not given, so 16 stays.
    EXPECT_EQ(config.GetMaxTaskNumber(), 16u);
    // Missing from the second text: the first text's values, not defaults.
    EXPECT_EQ(config.GetBlockSize(), 262144u);
    EXPECT_EQ(config.GetFileSectionLen(), 134217728ull);
}

TEST(AVPParameter, BestQualityLimitsFillTheMapInOrder) {
    CAVPParameter config;
    std::string out = parse(&config,
                            "<CorvaneConfig><recBestQualityLimits>"
                            "<item resolution=\"1920x1080\" quality=\"4096\"/>"
                            "<item resolution=\"1280x720\" quality=\"2048\"/>"
                            "<other resolution=\"640x480\" quality=\"512\"/>"
                            "<item resolution=\"1280x720\" quality=\"1500\"/>"
                            "<item resolution=\"bad\"/>"
                            "<item resolution=\"70000x2\" quality=\"7\"/>"
                            "</recBestQualityLimits></CorvaneConfig>");
    // The key is built as height << 16 | width, the same packing as in the lookups below.
    EXPECT_EQ(config.GetRECBestQuality(0x04380780), 4096u);
    EXPECT_EQ(config.GetRECBestQuality((720u << 16) | 1280u), 1500u);  // the later item replaces
    EXPECT_EQ(config.GetRECBestQuality((480u << 16) | 640u), 4096u);   // not an item: absent
    // The item with resolution "bad" and no quality is still stored, under key 0 with quality 0.
    // Without that entry the lookup would give 4096, as it does for 640x480 above.
    EXPECT_EQ(config.GetRECBestQuality(0), 0u);                        // unscanned: 0x0, quality 0
    // The width is cut to 16 bits in the key: 70000 - 65536 = 4464, so the entry is found under
    // 4464x2, while the trace below still prints 70000.
    EXPECT_EQ(config.GetRECBestQuality((2u << 16) | (70000u & 0xFFFF)), 7u);
    const std::string p = "CAVPParameter::ExplainRECBestQuality ";
    // One line is printed per item in document order, including the 1280x720 item that is later
    // replaced and the one that could not be scanned. The `other` element prints nothing.
    EXPECT_EQ(out, p + "dwWidth = 1920, dwHeight = 1080, dwQuality = 4096Kbps\n" + p +
                       "dwWidth = 1280, dwHeight = 720, dwQuality = 2048Kbps\n" + p +
                       "dwWidth = 1280, dwHeight = 720, dwQuality = 1500Kbps\n" + p +
                       "dwWidth = 0, dwHeight = 0, dwQuality = 0Kbps\n" + p +
                       "dwWidth = 70000, dwHeight = 2, dwQuality = 7Kbps\n");
    // The map only grows.
    parse(&config, "<CorvaneConfig><recBestQualityLimits/></CorvaneConfig>");
    EXPECT_EQ(config.GetRECBestQuality(0x04380780), 4096u);
}

// The rows show that the element name is matched without regard to case, and that 1, 0, true,
// false, yes and no are accepted in any case with blanks around them. Two such elements in one
// text are refused, even when each would be valid alone.
TEST(AVPParameter, ReadOnlySettingFollowsTheElementWhenPresentAndRefusesWhatItCannotRead) {
    // Each step is parsed over the one before; `accepted` is Parse's answer.
    struct Step {
        const char* text;
        bool accepted;
        // The mode after this step. For a refused text, or one without the element, it repeats the
        // mode of the row before, so rows cannot be moved or removed on their own.
        bool readOnly;
    } steps[] = {
        {"<CorvaneConfig/>", true, false},
        {"<CorvaneConfig><ReadOnly>1</ReadOnly></CorvaneConfig>", true, true},
        {"<CorvaneConfig><AVPParamer/></CorvaneConfig>", true, true},  // absent: unchanged
        {"<CorvaneConfig><ReadOnly>0</ReadOnly></CorvaneConfig>", true, false},
        {"<CorvaneConfig><ReadOnly>true</ReadOnly></CorvaneConfig>", true, true},
        {"<CorvaneConfig><ReadOnly>No</ReadOnly></CorvaneConfig>", true, false},
        {"<CorvaneConfig><readonly>1</readonly></CorvaneConfig>", true, true},
        {"<CorvaneConfig><READONLY> FALSE </READONLY></CorvaneConfig>", true, false},
        {"<CorvaneConfig><ReadOnly>YES</ReadOnly></CorvaneConfig>", true, true},
        {"<CorvaneConfig><ReadOnly>false</ReadOnly></CorvaneConfig>", true, false},
        // Anything else is refused and the mode stays as it was.
        {"<CorvaneConfig><ReadOnly>2</ReadOnly></CorvaneConfig>", false, false},
        {"<CorvaneConfig><ReadOnly>on</ReadOnly></CorvaneConfig>", false, false},
        {"<CorvaneConfig><ReadOnly/></CorvaneConfig>", false, false},
        {"<CorvaneConfig><ReadOnly>tru</ReadOnly></CorvaneConfig>", false, false},
        {"<CorvaneConfig><ReadOnly>1</ReadOnly><readonly>0</readonly></CorvaneConfig>", false, false},
        {"<CorvaneConfig><ReadOnly>yes</ReadOnly></CorvaneConfig>", true, true},
        {"<CorvaneConfig><ReadOnly>-1</ReadOnly></CorvaneConfig>", false, true},
        {"<CorvaneConfig><ReadOnly>0x0</ReadOnly></CorvaneConfig>", false, true},
        {"<CorvaneConfig><ReadOnly>0</ReadOnly></CorvaneConfig>", true, false},
        {"<CorvaneConfig><AVPParamer><ReadOnly>1</ReadOnly></AVPParamer></CorvaneConfig>", true, false},  // wrong place
    };
    // One object serves all steps, because what is tested is how each text changes the mode left
    // by the earlier ones.
    CAVPParameter config;
    for (const Step& s : steps) {
        // Starts as the opposite of the expected answer, so the check fails if parse does not
        // write it.
        bool accepted = !s.accepted;
        parse(&config, s.text, &accepted);
        EXPECT_EQ(accepted, s.accepted) << s.text;
        EXPECT_EQ(config.IsReadOnly(), s.readOnly) << s.text;
    }
    std::string out = parse(&config, storeconfig::WithReadOnly(kPlayerText, true));
    EXPECT_TRUE(config.IsReadOnly());
    EXPECT_EQ(config.GetBlockSize(), 262144u);
    // Only this line is searched for, since the settings of the player text print their own traces
    // into the same output.
    EXPECT_NE(out.find("CAVPParameter::ExplainReadOnly ReadOnly = 1\n"), std::string::npos);

    // A refused text applies nothing of itself.
    CAVPParameter fresh;
    bool accepted = true;
    std::string refusedText = kPlayerText;
    // The element goes in directly before AVPParamer, so the bad value sits ahead of settings that
    // are valid. If the fixture had no such tag, find would give npos and insert would throw
    // std::out_of_range.
    refusedText.insert(refusedText.find("<AVPParamer>"), "<ReadOnly>maybe</ReadOnly>");
    out = parse(&fresh, refusedText, &accepted);
    EXPECT_FALSE(accepted);
    // The valid block size and the other settings in the same text are not taken either, and no
    // trace is printed, so a refusal leaves neither changed values nor output behind.
    expectDefaults(fresh);
    EXPECT_EQ(out, "");
}

TEST(AVPParameter, ProcessWideInstanceIsOne) {
    // Compares addresses, so two separate objects with equal settings would fail.
    EXPECT_EQ(&CAVPParameter::GetInstance(), &CAVPParameter::GetInstance());
}

}  // namespace
