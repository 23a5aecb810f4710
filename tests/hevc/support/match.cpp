/*
 * Decodes a stream into pictures with their samples kept, and finds the first sample that differs
 * from ffmpeg's output. The first function feeds one access unit per call, then flushes, and packs
 * the planes of each picture without row padding. The second runs ffmpeg to get its raw 4:2:0
 * frames as one string and walks both in step. The two fit together because the packed layout is
 * the same: Y, Cb, Cr, picture after picture.
 */
#include "tests/hevc/support/match.h"

#include "hevc/TestHooks.h"
#include "tests/support/command.h"

namespace hevctest {

std::vector<DecodedPicture> DecodeEveryPicture(const std::vector<uint8_t>& stream,
                                               const std::vector<AccessUnitInfo>& info, IH265D_InitParam params,
                                               int32_t* ctbLog2, std::vector<int32_t>* errors) {
    Decoder decoder(params);
    std::vector<DecodedPicture> outputs;
    // Without an instance nothing is fed: the code goes to *errors and *ctbLog2 keeps the caller's
    // value.
    if (decoder.createResult() != IH265D_OK) {
        errors->push_back(decoder.createResult());
        return outputs;
    }
    auto keep = [&](const IH265D_OutArgs& out) {
        DecodedPicture o;
        o.picture = PictureOf(out);
        for (int plane = 0; plane < 3; ++plane) {
            const uint8_t* row = plane == 0 ? out.pLuma : plane == 1 ? out.pCb : out.pCr;
            const int stride = plane == 0 ? out.iLumaStride : out.iChromaStride;
            const int w = plane == 0 ? out.iDisplayWidth : out.iDisplayWidth / 2;
            const int h = plane == 0 ? out.iDisplayHeight : out.iDisplayHeight / 2;
            // Rows are packed without gaps, which LocateMismatch relies on when it uses one
            // running index for both sides.
            for (int y = 0; y < h; ++y, row += stride) o.yuv.insert(o.yuv.end(), row, row + w);
        }
        outputs.push_back(std::move(o));
    };
    const auto units = SplitAccessUnits(stream, info);
    for (size_t i = 0; i < units.size(); ++i) {
        IH265D_OutArgs out{};
        const int32_t rc =
            decoder.call(units[i].data(), static_cast<int32_t>(units[i].size()), &out, static_cast<uint32_t>(i));
        if (rc == IH265D_OK && out.eDecodeStatus == IH265D_PICTURE_OUTPUT)
            keep(out);
        else if (rc != IH265D_OK && rc != IH265D_NEED_MORE)
            errors->push_back(rc);
        // Asked after each call, as a sequence becomes active only while units are decoded. The
        // last active one wins.
        if (DecoderInstance(decoder.handle())->pActiveSps)
            *ctbLog2 = DecoderInstance(decoder.handle())->pActiveSps->CtbLog2SizeY;
    }
    // A unit that fails during the flush ends that call only: the units
    // behind it are still held and the next flush calls decode them.
    for (int guard = 0; guard < 1000; ++guard) {
        IH265D_InArgs in{};
        in.eDecodeMode = IH265D_DECODE_FLUSH;
        IH265D_OutArgs out{};
        const int32_t rc = IH265D_DecodeFrame(decoder.handle(), &in, &out);
        if (rc != IH265D_OK) {
            errors->push_back(rc);
            continue;
        }
        if (out.eDecodeStatus == IH265D_NO_PICTURE) break;
        keep(out);
    }
    return outputs;
}

std::string LocateMismatch(const std::string& path, const std::vector<DecodedPicture>& ours, int32_t ctbLog2) {
    int status = -1;
    const std::string raw = testsupport::RunCommand(
        "ffmpeg -nostdin -v error -threads 1 -flags unaligned -i '" + path +
            "' -f rawvideo -pix_fmt yuv420p -fps_mode passthrough - 2>/dev/null",
        &status);
    // Start of the current picture in ffmpeg's output; `at` counts samples inside the picture.
    size_t offset = 0;
    for (size_t f = 0; f < ours.size(); ++f) {
        const DecodedPicture& o = ours[f];
        const int w = o.picture.width, h = o.picture.height;
        const int planeW[3] = {w, w / 2, w / 2}, planeH[3] = {h, h / 2, h / 2};
        size_t at = 0;
        for (int plane = 0; plane < 3; ++plane)
            for (int y = 0; y < planeH[plane]; ++y)
                for (int x = 0; x < planeW[plane]; ++x, ++at) {
                    if (offset + at >= raw.size()) return "ffmpeg gave fewer samples";
                    const uint8_t theirs = static_cast<uint8_t>(raw[offset + at]);
                    if (o.yuv[at] == theirs) continue;
                    // A CTU covers half as many chroma samples each way, hence one bit less: with
                    // ctbLog2 6, luma x 130 and chroma x 65 both give CTU column 2.
                    const int shift = plane ? ctbLog2 - 1 : ctbLog2;
                    return "frame " + std::to_string(f) + " (POC " + std::to_string(o.picture.poc) + ") plane " +
                           std::to_string(plane) + " sample (" + std::to_string(x) + ", " + std::to_string(y) +
                           "): ours " + std::to_string(o.yuv[at]) + ", ffmpeg " + std::to_string(theirs) +
                           "; CTU (" + std::to_string(x >> shift) + ", " + std::to_string(y >> shift) + ")";
                }
        // By now `at` is the size of the whole picture: 152064 bytes for 352x288.
        offset += at;
    }
    // Only our pictures are walked, so further frames from ffmpeg end up here too.
    return "no differing sample";
}

}  // namespace hevctest
