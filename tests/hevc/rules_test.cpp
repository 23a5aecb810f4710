// The rules of reference sets, picture management and slice headers, on
// small streams of the tests' own writer (tests/tools/hevcwriter.py):
// long-term references and modified lists, the forced eviction of a full
// picture buffer, missing references, leading pictures at a start of
// decoding, end of sequence, and the headers that are refused.
#include "hevc/TestHooks.h"
#include "tests/hevc/support/harness.h"
#include "tests/hevc/support/paramdump.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using hevctest::Decoder;
using hevctest::Feed;
using hevctest::Picture;

struct Fixture {
    std::vector<uint8_t> bytes;
    std::vector<hevctest::AccessUnitInfo> units;
};

// Every fixture of the writer, made by one call.
const Fixture& fixture(const std::string& name) {
    static const std::map<std::string, Fixture> all = [] {
        std::map<std::string, Fixture> m;
        Fixture* current = nullptr;
        for (const std::string& line :
             testsupport::Lines(testsupport::RunPython({testsupport::TestTool("hevcwriter.py"), "fixtures"}))) {
            std::istringstream in(line);
            std::string tag, fixtureName, hex;
            in >> tag;
            hevctest::AccessUnitInfo u;
            if (tag == "fixture" && in >> fixtureName >> hex) {
                current = &m[fixtureName];
                current->bytes = hevctest::FromHex(hex);
            } else if (current && hevctest::ParseAccessUnitLine(line, &u)) {
                current->units.push_back(u);
            }
        }
        return m;
    }();
    return all.at(name);
}

std::vector<Picture> decodeFixture(Decoder& decoder, const std::string& name, Feed feed = Feed::AccessUnits) {
    const Fixture& f = fixture(name);
    return decoder.decode(f.bytes, feed, 1, &f.units);
}

IH265D_InitParam params(int32_t order = IH265D_DECODE_ORDER, int32_t maxRefNum = 4) {
    IH265D_InitParam p = hevctest::DefaultParams(64, 64);
    p.eOutputOrder = order;
    p.iMaxRefNum = maxRefNum;
    return p;
}

std::vector<int32_t> pocsOf(const std::vector<Picture>& pictures) {
    std::vector<int32_t> pocs;
    for (const Picture& p : pictures) pocs.push_back(p.poc);
    return pocs;
}

// The slice headers are read as ffmpeg reads them, and the last slice's
// list 0 holds the long-term picture first.
TEST(HevcRules, LongTermReferencesAndModifiedListsAreReadAndBuilt) {
    struct Case {
        const char* name;
        std::vector<int32_t> listPocs;
        std::vector<int32_t> longTerm;
    };
    for (const Case& c : {Case{"long_term_list_modification", {0, 1}, {1, 0}},
                          Case{"long_term_full_poc", {1, 0}, {0, 1}}}) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t>& stream = fixture(c.name).bytes;
        Decoder decoder(params());
        hevctest::DumpCollector dumps;
        dumps.dec = DecoderInstance(decoder.handle());
        dumps.slices = true;
        SetAcceptedUnitHook(decoder.handle(), hevctest::CollectDumps, &dumps);
        const std::vector<Picture> pictures = decodeFixture(decoder, c.name);
        EXPECT_EQ(pocsOf(pictures), (std::vector<int32_t>{0, 1, 2})) << decoder.state().allMessages();
        EXPECT_TRUE(decoder.results().empty());
        const RefPicList& l0 = DecoderInstance(decoder.handle())->astRefList[0];
        ASSERT_EQ(l0.iNumEntries, 2);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(l0.aiPoc[i], c.listPocs[i]) << i;
            EXPECT_EQ(l0.aucLongTerm[i], c.longTerm[i]) << i;
        }
        testsupport::TempDir dir("velaro-hevc-rules");
        const std::string path =
            testsupport::WriteFileText(dir.file("s.265"), std::string(stream.begin(), stream.end()));
        int status = -1;
        const std::string verdict = testsupport::RunPython(
            {testsupport::TestTool("hevctrace.py"), "compare", path,
             testsupport::WriteFileText(dir.file("dump.txt"), dumps.text)},
            &status);
        EXPECT_EQ(status, 0) << verdict;
    }
}

TEST(HevcRules, AFullBufferGivesUpEntryZeroAloudAndMarksThePicture) {
    Decoder decoder(params(IH265D_DECODE_ORDER, 2));
    const std::vector<Picture> pictures = decodeFixture(decoder, "keeps_four");
    ASSERT_EQ(pocsOf(pictures), (std::vector<int32_t>{0, 1, 2, 3, 4, 5})) << decoder.state().allMessages();
    for (size_t k = 0; k < pictures.size(); ++k) EXPECT_EQ(pictures[k].errorFlag, k == 4 ? 1 : 0) << k;
    EXPECT_TRUE(decoder.state().sawAtLevel(1, "the picture of POC 0 is dropped to make room"))
        << decoder.state().allMessages();
}

TEST(HevcRules, AMissingReferenceIsStoodInForByEntryZero) {
    Decoder decoder(params());
    EXPECT_EQ(pocsOf(decodeFixture(decoder, "missing_reference")), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_TRUE(decoder.results().empty());
    // IH265D_DecodeStream reports it, for the access unit that missed it only.
    Decoder streamCalls(params());
    decodeFixture(streamCalls, "missing_reference", Feed::Stream);
    EXPECT_EQ(streamCalls.results(), std::vector<int32_t>{IH265D_ERR_MISSING_REFERENCE});
}

TEST(HevcRules, PicturesAroundAStartOfDecoding) {
    struct Case {
        const char* name;
        std::vector<int32_t> pocs;
    };
    for (const Case& c : {
             // The leading picture that refers past the CRA is neither decoded nor output.
             Case{"cra_start", {8, 9}},
             // A CRA after an end of sequence drops the pictures still waiting
             // (two of them, with a reorder bound of 2); an IDR keeps them.
             Case{"cra_after_eos", {0, 0}},
             Case{"idr_after_eos", {0, 1, 2, 0}},
         }) {
        SCOPED_TRACE(c.name);
        Decoder decoder(params(IH265D_DISPLAY_ORDER));
        const std::vector<Picture> pictures = decodeFixture(decoder, c.name);
        EXPECT_EQ(pocsOf(pictures), c.pocs) << decoder.state().allMessages();
        EXPECT_TRUE(decoder.results().empty()) << decoder.state().allMessages();
    }
}

// Each refused unit fails alone: decoding goes on, and a picture that
// lost a slice is never output.
TEST(HevcRules, RefusedSliceHeadersAndSlices) {
    struct Case {
        const char* name;
        int32_t code;
        const char* message;
        std::vector<int32_t> pocs;  // output, in decode order
    };
    for (const Case& c : {
             Case{"st_rps_idx_beyond", IH265D_ERR_SLICE_HEADER,
                  "the value of short_term_ref_pic_set_idx is 3, it should be less than num_short_term_ref_pic_sets!",
                  {0}},
             Case{"msb_cycle_too_large", IH265D_ERR_SLICE_HEADER,
                  "the value of delta_poc_msb_cycle_lt is 16777217, it should not be bigger than 16777216!", {0}},
             Case{"collocated_beyond_list", IH265D_ERR_SLICE_HEADER,
                  "the value of collocated_ref_idx is 2, it should be less than the 2 active entries of its list!",
                  {0, 1}},
             Case{"merge_candidates_zero", IH265D_ERR_SLICE_HEADER,
                  "the value of max_num_merge_cand is 0, it should be in the range of 1~5!", {0}},
             Case{"temporal_id_mismatch", IH265D_ERR_SLICE_HEADER,
                  "the value of nuh_temporal_id is 1, it is not equal to firstSliceSegment nuh_temporal_id!", {1}},
             Case{"idr_coded_as_p", IH265D_ERR_SLICE_HEADER, "the value of slice_type is 1, it should be equal to 2!",
                  {1}},
             Case{"entry_points_beyond_rows", IH265D_ERR_SLICE_HEADER,
                  "the value of num_entry_point_offsets is error,it is bigger than pstCurSPS->pic_height_in_ctbs-1",
                  {1}},
             // Codes with 32 prefix ones: too long for any legal value, and
             // refused as such rather than cut to 32 bits.
             Case{"level_too_long", IH265D_ERR_SLICE_DATA,
                  "the value of trans_coeff_level is 2147483647, it should be in the range of -32768~32767!", {0}},
             Case{"qp_delta_too_long", IH265D_ERR_SLICE_DATA,
                  "the value of cu_qp_delta is 2147483647, it should be in the range of 0~26!", {0}},
             Case{"mvd_too_long", IH265D_ERR_SLICE_DATA,
                  "the value of stMvd is 2147483647,it should be in the range of -32768~32767!", {0}},
             // The third slice comes second: it fails, the second still
             // decodes, the picture never completes.
             Case{"slice_out_of_order", IH265D_ERR_SLICE_DATA,
                  "the Curcent iCtbAddrTs is 3,the last decode LcuCnt is 1!", {1}},
         }) {
        SCOPED_TRACE(c.name);
        Decoder decoder(params());
        const std::vector<Picture> pictures = decodeFixture(decoder, c.name);
        EXPECT_EQ(decoder.results(), std::vector<int32_t>{c.code});
        EXPECT_TRUE(decoder.state().sawAtLevel(0, std::string("IH265D_Decode : ") + c.message + "\n"))
            << decoder.state().allMessages();
        EXPECT_EQ(pocsOf(pictures), c.pocs);
    }
}

// A slice whose last CTU does not end it runs past the picture: with one
// sequence parameter set known the picture is taken as it is, marked with
// the missing-reference flag; with two the slice fails and its picture is
// never output.
TEST(HevcRules, ASliceThatRunsPastThePicture) {
    const std::string message = "IH265D_Decode : the iCtbAddrTs is 4,it should not be bigger than 4!\n";
    Decoder decoder(params());
    EXPECT_EQ(pocsOf(decodeFixture(decoder, "no_end_of_slice")), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_TRUE(decoder.results().empty());
    EXPECT_TRUE(decoder.state().sawAtLevel(1, message)) << decoder.state().allMessages();
    Decoder streamCalls(params());
    decodeFixture(streamCalls, "no_end_of_slice", Feed::Stream);
    EXPECT_EQ(streamCalls.results(), std::vector<int32_t>{IH265D_ERR_MISSING_REFERENCE});

    Decoder twoSets(params());
    EXPECT_EQ(pocsOf(decodeFixture(twoSets, "no_end_of_slice_two_sps")), (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(twoSets.results(), std::vector<int32_t>{IH265D_ERR_SLICE_DATA});
    EXPECT_TRUE(twoSets.state().sawAtLevel(0, message)) << twoSets.state().allMessages();
}

// The lists are built before the picture takes its entry; when the entry
// it takes is one they name, the slice fails instead of predicting the
// picture from itself.
TEST(HevcRules, APictureIsNeverItsOwnReference) {
    struct Case {
        const char* name;
        int32_t order;
        int32_t maxRefNum;
        std::vector<int32_t> pocs;
    };
    for (const Case& c : {
             // Entry 0 stands in for a missing picture and is free.
             Case{"own_reference_missing", IH265D_DISPLAY_ORDER, 4, {0, 1, 2, 4}},
             // A full buffer gives up entry 0, which the list uses.
             Case{"evicts_a_reference", IH265D_DECODE_ORDER, 2, {0, 1, 2, 3, 5}},
         }) {
        SCOPED_TRACE(c.name);
        Decoder decoder(params(c.order, c.maxRefNum));
        const std::vector<Picture> pictures = decodeFixture(decoder, c.name);
        EXPECT_EQ(pocsOf(pictures), c.pocs) << decoder.state().allMessages();
        EXPECT_EQ(decoder.results(), std::vector<int32_t>{IH265D_ERR_SLICE_HEADER});
        EXPECT_TRUE(decoder.state().sawAtLevel(0, "IH265D_Decode : some of the refrence frames is not exist!\n"));
    }
}

// A stream can walk its POC past 32 bits (each picture may move the MSB
// by a whole LSB range): the picture that would leave the range is
// refused, not wrapped.
TEST(HevcRules, APictureOrderCountBeyond32BitsIsRefused) {
    const Fixture& f = fixture("missing_reference");
    const auto units = hevctest::SplitAccessUnits(f.bytes, f.units);
    ASSERT_GE(units.size(), 2u);
    Decoder decoder(params());
    auto decodeUnit = [&](const std::vector<uint8_t>& unit) {
        IH265D_InArgs in{};
        in.pStream = unit.data();
        in.iStreamLen = static_cast<int32_t>(unit.size());
        IH265D_OutArgs out{};
        return IH265D_DecodeStream(decoder.handle(), &in, &out);
    };
    EXPECT_EQ(decodeUnit(units[0]), IH265D_OK);
    // As if the IDR had had the POC 2^31 - 2: POC LSBs 1 after LSBs 254
    // step into the next MSB range, 2^31.
    DecoderInstance(decoder.handle())->stPoc.iLastPicPoc = INT32_MAX - 1;
    EXPECT_EQ(decodeUnit(units[1]), IH265D_ERR_SLICE_HEADER);
    EXPECT_TRUE(decoder.state().sawAtLevel(
        0, "IH265D_Decode : the picture order count 2147483649 is out of the range of 32 bits!\n"))
        << decoder.state().allMessages();
}

// The player's settings: two references, decode order. Streams that use
// at most two decode, every picture in stream order with the POC ffmpeg's
// header trace gives it; x265's default of three is refused.
TEST(HevcRules, ThePlayersTwoReferences) {
    struct Case {
        const char* row;
        bool refused;
    };
    for (const Case& c : {Case{"low_delay_p", false}, Case{"ref2", false}, Case{"b_pyramid", true}}) {
        SCOPED_TRACE(c.row);
        std::string skip;
        const hevctest::RowFacts facts = hevctest::StreamFacts(c.row, &skip);
        if (facts.path.empty()) continue;
        Decoder decoder(params(IH265D_DECODE_ORDER, 2));
        const std::vector<Picture> pictures =
            decoder.decode(testsupport::ReadFileBytes(facts.path), Feed::AccessUnits, 1, &facts.units);
        bool sawRefNum = false;
        for (int32_t rc : decoder.results()) sawRefNum |= rc == IH265D_ERR_REF_NUM;
        EXPECT_EQ(sawRefNum, c.refused);
        if (!c.refused) {
            EXPECT_TRUE(decoder.results().empty());
            EXPECT_EQ(pocsOf(pictures), facts.pocs);
        }
        EXPECT_EQ(decoder.state().saw("The value of RefPic is 3, should be less than or equal to 2!"), c.refused);
    }
}

}  // namespace
