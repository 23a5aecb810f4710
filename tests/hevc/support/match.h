// Decoding a stream row picture by picture and finding where it first
// differs from ffmpeg's decoding of it: the bit-exact tests' common part.
#pragma once

#include "tests/hevc/support/harness.h"

#include <cstdint>
#include <string>
#include <vector>

namespace hevctest {

struct DecodedPicture {
    Picture picture;
    std::vector<uint8_t> yuv;  // cropped planes, rows without padding
};

// Every picture of the stream in output order, one access unit per call
// (`units` from the row's facts), then flushed. Call results other than
// 0 and 1 go to *errors; *ctbLog2 gets the active sequence's CTB size.
std::vector<DecodedPicture> DecodeEveryPicture(const std::vector<uint8_t>& stream,
                                               const std::vector<AccessUnitInfo>& units, IH265D_InitParam params,
                                               int32_t* ctbLog2, std::vector<int32_t>* errors);

// Where our pictures (in display order) first differ from ffmpeg's raw
// decoding of the stream: frame, plane, sample and CTU.
std::string LocateMismatch(const std::string& path, const std::vector<DecodedPicture>& ours, int32_t ctbLog2);

}  // namespace hevctest
