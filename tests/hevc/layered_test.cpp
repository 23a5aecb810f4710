// Layered streams: a layered instance parses the VPS extension and the
// second layer's sets (which take their format from the VPS) and decodes
// the base layer; a single-layer instance passes the second layer over.
#include "hevc/TestHooks.h"
#include "tests/hevc/support/harness.h"
#include "tests/support/command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Accepted {
    std::vector<std::string> units;  // "SPS 1 128x96": kind, layer, size
};

void collect(void* context, int32_t nalType, const void* record) {
    auto* a = static_cast<Accepted*>(context);
    if (nalType == NAL_SPS) {
        const auto* sps = static_cast<const SpsRecord*>(record);
        a->units.push_back("SPS " + std::to_string(sps->iLayerId) + " " + std::to_string(sps->pic_width_in_luma_samples) +
                           "x" + std::to_string(sps->pic_height_in_luma_samples));
    } else if (nalType == NAL_VPS) {
        a->units.push_back("VPS " + std::to_string(static_cast<const VpsRecord*>(record)->vps_max_layers_minus1 + 1));
    } else if (nalType == NAL_PPS) {
        a->units.push_back("PPS " + std::to_string(static_cast<const PpsRecord*>(record)->pps_pic_parameter_set_id));
    }
}

std::vector<uint8_t> layeredStream(int width, int height) {
    return hevctest::FromHex(testsupport::RunPython(
        {testsupport::TestTool("hevcsets.py"), "layered", std::to_string(width), std::to_string(height)}));
}

struct Case {
    const char* name;
    int32_t multiLayer;
    int repWidth;
    std::vector<std::string> accepted;
    int32_t result;
};

TEST(HevcLayered, SecondLayerSetsParsedOnlyByLayeredInstancesAndOnlyTheBaseLayerDecoded) {
    const Case cases[] = {
        {"layered instance", 1, 128, {"VPS 2", "SPS 0 64x64", "SPS 1 128x96", "PPS 0", "PPS 1"}, IH265D_OK},
        {"single-layer instance", 0, 128, {"VPS 2", "SPS 0 64x64", "PPS 0"}, IH265D_OK},
        // The second layer's format is checked against the maximum too (the
        // call ends at the refused set).
        {"second layer beyond the maximum", 1, 256, {"VPS 2", "SPS 0 64x64"}, IH265D_ERR_MAX_WIDTH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IH265D_InitParam p = hevctest::DefaultParams(128, 128);
        p.iMultiLayer = c.multiLayer;
        hevctest::Decoder decoder(p);
        ASSERT_EQ(decoder.createResult(), IH265D_OK);
        Accepted accepted;
        SetAcceptedUnitHook(decoder.handle(), collect, &accepted);
        const std::vector<uint8_t> stream = layeredStream(c.repWidth, 96);
        ASSERT_FALSE(stream.empty());
        IH265D_InArgs in{};
        in.pStream = stream.data();
        in.iStreamLen = static_cast<int32_t>(stream.size());
        IH265D_OutArgs out{};
        EXPECT_EQ(IH265D_DecodeStream(decoder.handle(), &in, &out), c.result) << decoder.state().allMessages();
        EXPECT_EQ(accepted.units, c.accepted);
        if (c.result != IH265D_OK) continue;
        // The base layer's picture.
        EXPECT_EQ(out.eDecodeStatus, IH265D_PICTURE_OUTPUT);
        EXPECT_EQ(out.iLayerId, 0);
        EXPECT_EQ(out.iDisplayWidth, 64);
        EXPECT_FALSE(decoder.state().saw("IH265D_Decode : ")) << decoder.state().allMessages();
    }
}

}  // namespace
