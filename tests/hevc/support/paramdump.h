// The test hook's view of what the decoder accepted: each parameter set
// and SEI state as "name=value" lines under "@VPS", "@SPS", "@PPS" or
// "@SEI", with the syntax elements under their standard names (values of
// "_minus1" elements as coded) and the derived variables (reference sets,
// scaling lists and factors, tile boundaries and scan) capitalised, as
// tests/tools/hevctrace.py compares them with ffmpeg's reading.
#pragma once

#include "hevc/DecObj.h"

#include <string>
#include <vector>

namespace hevctest {

std::string DumpVps(const VpsRecord& vps);
std::string DumpSps(const SpsRecord& sps);
std::string DumpPps(const PpsRecord& pps, const SpsRecord& sps);
std::string DumpSei(const SeiRecord& sei);
// A slice segment header's syntax elements as the stream carries them, and
// for a picture's first slice the POC derived for it (PicOrderCntVal).
std::string DumpSlice(const SliceHeader& header, const DecObj& dec);

// Collects the dumps of every accepted unit: an AcceptedUnitHook whose
// context is a DumpCollector.
struct DumpCollector {
    const DecObj* dec = nullptr;
    bool slices = false;  // slice segment headers too, as "@SLICE"
    std::string text;
    std::vector<SliceDataReport> sliceData;
};
void CollectDumps(void* context, int32_t nalType, const void* record);

}  // namespace hevctest
