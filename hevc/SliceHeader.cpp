/*
 * Parses slice segment headers into a SliceHeader and prepares the decoder for the slice's data.
 * DecodeSliceHeader runs the steps in bitstream order: DecodeSliceHeaderStart activates the
 * parameter sets and places the segment, decodeIndependentRest reads what an independent segment
 * carries, and decodeSegmentTail reads what every segment carries. The order matters because
 * parameter sets and earlier elements decide which later elements are present and how wide they
 * are. A dependent segment leaves the independent fields of the SliceHeader untouched and so
 * inherits them, which means the same SliceHeader has to be passed in again. The picture is
 * started only once its first header has parsed completely.
 */
#include "hevc/SliceHeader.h"

#include "hevc/BitReader.h"
#include "hevc/DecObj.h"
#include "hevc/Log.h"
#include "hevc/ParamSetParse.h"

#include <algorithm>
#include <climits>

namespace {

// Clamps a wide value into the range of %d for the messages: an unsigned 4294967295 is printed as
// 2147483647 instead of -1.
int32_t printable(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

// slice_pic_parameter_set_id and the sets it activates.
int32_t activateParameterSets(DecObj* dec, uint32_t ppsId) {
    // The id comes straight from the stream as an unsigned value, so it is checked before it
    // indexes the table.
    if (ppsId > static_cast<uint32_t>(dec->iMaxPPSNum - 1)) {
        DEC_ERROR(dec, "the value of slice_pic_parameter_set_id is %d, it should be in the range of 0~(iMaxPPSNum - 1)!",
                  printable(ppsId));
        return IH265D_ERR_SLICE_HEADER;
    }
    PpsRecord* pps = &dec->pPpsTable[ppsId];
    if (!pps->bValid) {
        DEC_ERROR(dec, "The ID of PPS that current SliceHeader refered is %d, which is not exist!",
                  static_cast<int32_t>(ppsId));
        return IH265D_ERR_SLICE_HEADER;
    }
    // The active pointers change one at a time as each check passes. They belong together only
    // after a return of 0; after an error, pActivePps may be new while pActiveSps and pActiveVps
    // are still those of an earlier slice.
    dec->pActivePps = pps;
    SpsRecord* sps = &dec->pSpsTable[pps->pps_seq_parameter_set_id];
    if (!sps->bValid) {
        DEC_ERROR(dec, "The ID of SPS that current Slice refered is %d, which is not exist!",
                  pps->pps_seq_parameter_set_id);
        return IH265D_ERR_SLICE_HEADER;
    }
    // A PPS's tile tables describe the picture of the SPS it was parsed
    // with. After an SPS of another size under the same id they would send
    // the slice data (and the row workers, which take a row's place from
    // them) to CTBs of another picture: the PPS must come again first.
    if (pps->iTablesWidthInCtbs != sps->PicWidthInCtbsY || pps->iTablesHeightInCtbs != sps->PicHeightInCtbsY ||
        pps->iTablesCtbLog2Size != sps->CtbLog2SizeY) {
        DEC_ERROR(dec, "The PPS %d was parsed for a picture of %dx%d CTBs of %d, its SPS now has %dx%d CTBs of %d!",
                  static_cast<int32_t>(ppsId), pps->iTablesWidthInCtbs, pps->iTablesHeightInCtbs,
                  1 << pps->iTablesCtbLog2Size, sps->PicWidthInCtbsY, sps->PicHeightInCtbsY, sps->CtbSizeY);
        return IH265D_ERR_SLICE_HEADER;
    }
    // Set only after the size check, so the active SPS agrees with the tile tables of the active
    // PPS.
    dec->pActiveSps = sps;
    VpsRecord* vps = &dec->pVpsTable[sps->sps_video_parameter_set_id];
    if (!vps->bValid) {
        DEC_ERROR(dec, "The ID of VPS that current Slice refered is %d, which is not exist!",
                  sps->sps_video_parameter_set_id);
        return IH265D_ERR_SLICE_HEADER;
    }
    dec->pActiveVps = vps;
    dec->iHighestTid = sps->sps_max_sub_layers_minus1;
    return 0;
}

// The short-term set: the slice's own, parsed into the SPS's spare slot,
// or one of the SPS's candidates.
int32_t decodeShortTermChoice(DecObj* dec, BitReader* br, SliceHeader* sh) {
    // On success sh->pStRps points at the chosen set. Slots 0 to num-1 of stRps are the SPS's
    // candidates and slot num is the spare one, so the array needs room for one entry more than
    // the largest candidate count.
    SpsRecord* sps = dec->pActiveSps;
    const int32_t num = sps->num_short_term_ref_pic_sets;
    sh->short_term_ref_pic_set_sps_flag = static_cast<int32_t>(ReadBit(br));
    if (sh->short_term_ref_pic_set_sps_flag && num == 0) {
        // The decoder has always named the wrong element here.
        DEC_ERROR(dec, "the value of colour_plane_id is %d, it should be equal to 0 when num_short_term_ref_pic_sets is equal to 0!",
                  sh->short_term_ref_pic_set_sps_flag);
        return IH265D_ERR_SLICE_HEADER;
    }
    if (!sh->short_term_ref_pic_set_sps_flag) {
        // Passing num as the set's index makes it land in the spare slot. With 4 candidates the
        // slice's own set is number 4, and short_term_ref_pic_set_idx then says 4 as well.
        if (DecodeShortTermRps(dec, br, sps, num) != 0) return IH265D_ERR_SLICE_HEADER;
        sh->short_term_ref_pic_set_idx = num;
    } else {
        // The index has just enough bits for the candidates: 5 candidates take 3 bits, which can
        // also spell 5, 6 and 7, and those are refused below. A single candidate takes no bits.
        const uint32_t idx = ReadBits(br, CeilLog2(static_cast<uint32_t>(num)));
        // A longer index than the candidates would pick the spare slot or
        // beyond.
        if (idx >= static_cast<uint32_t>(num)) {
            DEC_ERROR(dec, "the value of short_term_ref_pic_set_idx is %d, it should be less than num_short_term_ref_pic_sets!",
                      printable(idx));
            return IH265D_ERR_SLICE_HEADER;
        }
        sh->short_term_ref_pic_set_idx = static_cast<int32_t>(idx);
    }
    // This points into the SPS and is no copy. The next slice that brings its own set under this
    // SPS reuses the spare slot, so the pointer describes the current slice only.
    sh->pStRps = &sps->stRps[sh->short_term_ref_pic_set_idx];
    return 0;
}

// The long-term entries and their POCs, for a picture of POC `poc`.
int32_t decodeLongTerm(DecObj* dec, BitReader* br, SliceHeader* sh, int32_t poc) {
    const SpsRecord* sps = dec->pActiveSps;
    // Cleared before the early return, so that an SPS without long-term references leaves no
    // entries from an earlier slice.
    sh->num_long_term_sps = 0;
    sh->num_long_term_pics = 0;
    if (!sps->long_term_ref_pics_present_flag) return 0;
    // The SPS field holds the buffer size itself, one more than the syntax element, and the
    // current picture needs one entry. A buffer of 5 leaves at most 4 long-term pictures.
    const int32_t maxPics = sps->sps_max_dec_pic_buffering[sps->sps_max_sub_layers_minus1] - 1;
    uint32_t fromSps = 0;
    // num_long_term_sps is in the stream only when the SPS lists candidates; otherwise it stays 0
    // and each entry is spelled out in the slice.
    if (sps->num_long_term_ref_pics_sps > 0) {
        fromSps = ReadUe(br);
        if (fromSps > static_cast<uint32_t>(sps->num_long_term_ref_pics_sps)) {
            DEC_ERROR(dec, "the value of num_long_term_sps is %d, it should be in the range of 0~num_long_term_ref_pics_sps!",
                      printable(fromSps));
            return IH265D_ERR_SLICE_HEADER;
        }
    }
    const uint32_t pics = ReadUe(br);
    // Checked alone before the sum below, which is a 32-bit unsigned addition: pics of 4294967295
    // with fromSps of 1 would wrap to 0 and pass.
    if (pics > static_cast<uint32_t>(maxPics)) {
        DEC_ERROR(dec,
                  "the value of num_long_term_pics is %d, it should not be bigger than "
                  "sps_max_dec_pic_buffering_minus1[sps_max_sub_layers_minus1]!",
                  printable(pics));
        return IH265D_ERR_SLICE_HEADER;
    }
    if (fromSps + pics > static_cast<uint32_t>(maxPics)) {
        DEC_ERROR(dec,
                  "the value of uiNumLtRps is %d, it should not be bigger than "
                  "sps_max_dec_pic_buffering_minus1[sps_max_sub_layers_minus1]!",
                  printable(int64_t{fromSps} + pics));
        return IH265D_ERR_SLICE_HEADER;
    }
    // Stored only after both limits hold, because these counts bound the writes into the per-entry
    // arrays below.
    sh->num_long_term_sps = static_cast<int32_t>(fromSps);
    sh->num_long_term_pics = static_cast<int32_t>(pics);
    const int32_t log2MaxLsb = sps->log2_max_pic_order_cnt_lsb;
    // The number of POC values in one LSB cycle: 8 LSB bits give 256.
    const int64_t maxLsb = int64_t{1} << log2MaxLsb;
    // Above this the MSB cycles alone leave the 32-bit POC range.
    const uint32_t maxCycle = static_cast<uint32_t>((int64_t{1} << (32 - log2MaxLsb)));
    // The running sum is 64 bits wide because its product with maxLsb can leave 32 bits: with
    // 8-bit LSBs, a single cycle count of 2^24 already makes 2^32.
    int64_t cycles = 0;
    const int32_t total = sh->num_long_term_sps + sh->num_long_term_pics;
    for (int32_t i = 0; i < total; ++i) {
        if (i < sh->num_long_term_sps) {
            // With exactly one SPS candidate the stream carries no index, and 0 names it.
            uint32_t idx = 0;
            if (sps->num_long_term_ref_pics_sps > 1)
                idx = ReadBits(br, CeilLog2(static_cast<uint32_t>(sps->num_long_term_ref_pics_sps)));
            // The index is as wide as the candidate count needs, rounded up to whole bits, so it
            // can exceed the last candidate: 3 candidates take 2 bits, and the value 3 is refused.
            if (idx >= static_cast<uint32_t>(sps->num_long_term_ref_pics_sps)) {
                DEC_ERROR(dec, "the value of lt_idx_sps is %d, it should be in the range of 0~num_long_term_ref_pics_sps-1!",
                          printable(idx));
                return IH265D_ERR_SLICE_HEADER;
            }
            sh->lt_idx_sps[i] = static_cast<int32_t>(idx);
            sh->PocLsbLt[i] = static_cast<int32_t>(sps->lt_ref_pic_poc_lsb_sps[idx]);
            sh->UsedByCurrPicLt[i] = sps->used_by_curr_pic_lt_sps_flag[idx];
        } else {
            // Entries written out in the slice have no SPS index; 0 is a filler here, and i >=
            // num_long_term_sps tells them apart.
            sh->lt_idx_sps[i] = 0;
            sh->PocLsbLt[i] = static_cast<int32_t>(ReadBits(br, log2MaxLsb));
            sh->UsedByCurrPicLt[i] = static_cast<int32_t>(ReadBit(br));
        }
        sh->delta_poc_msb_present_flag[i] = static_cast<int32_t>(ReadBit(br));
        // An absent cycle counts as 0, so the running sum carries over unchanged to the entries
        // after it.
        sh->delta_poc_msb_cycle_lt[i] = 0;
        if (sh->delta_poc_msb_present_flag[i]) {
            const uint32_t cycle = ReadUe(br);
            if (cycle > maxCycle) {
                DEC_ERROR(dec, "the value of delta_poc_msb_cycle_lt is %u, it should not be bigger than %u!", cycle,
                          maxCycle);
                return IH265D_ERR_SLICE_HEADER;
            }
            sh->delta_poc_msb_cycle_lt[i] = cycle;
        }
        // The cycles add up within the SPS entries and within the slice's.
        if (i == 0 || i == sh->num_long_term_sps)
            cycles = sh->delta_poc_msb_cycle_lt[i];
        else
            cycles += sh->delta_poc_msb_cycle_lt[i];
        // Removes the current picture's LSBs, steps back whole cycles and adds the entry's LSBs.
        // With poc 300, maxLsb 256, LSBs 40 and 1 cycle: 40 + 300 - 256 - 44 = 40. With 0 cycles
        // the result is 296.
        if (sh->delta_poc_msb_present_flag[i]) {
            const int64_t pocLt = int64_t{sh->PocLsbLt[i]} + poc - cycles * maxLsb - (poc & (maxLsb - 1));
            if (pocLt < INT32_MIN || pocLt > INT32_MAX) {
                DEC_ERROR(dec, "the long-term reference POC %lld is out of the range of 32 bits!",
                          static_cast<long long>(pocLt));
                return IH265D_ERR_SLICE_HEADER;
            }
            sh->PocLt[i] = static_cast<int32_t>(pocLt);
        } else {
            // Without MSB information this is only the LSB part and no full POC.
            // delta_poc_msb_present_flag tells which of the two PocLt holds, so both must be read
            // together.
            sh->PocLt[i] = sh->PocLsbLt[i];
        }
    }
    return 0;
}

// Sets how many entries of each reference list the slice uses: the PPS defaults, or the slice's
// own counts when it overrides them. It needs slice_type to be set, since list 1 has entries only
// in a B slice. The counts then bound the loops of decodeListModification and
// DecodePredWeightTable.
int32_t decodeRefIdxActive(DecObj* dec, BitReader* br, SliceHeader* sh) {
    const PpsRecord* pps = dec->pActivePps;
    sh->num_ref_idx_active_override_flag = static_cast<int32_t>(ReadBit(br));
    sh->num_ref_idx_l0_active = pps->num_ref_idx_l0_default_active;
    sh->num_ref_idx_l1_active = sh->slice_type == SLICE_B ? pps->num_ref_idx_l1_default_active : 0;
    if (!sh->num_ref_idx_active_override_flag) return 0;
    const uint32_t l0 = ReadUe(br);
    // The stream codes the count minus one, so 14 stands for 15 entries. The test is made on the
    // raw unsigned value, before adding 1 could wrap it.
    if (l0 > 14) {
        DEC_ERROR(dec, "the value of num_ref_idx_l0_active is %d, it should be in the range of 1~15!", printable(int64_t{l0} + 1));
        return IH265D_ERR_SLICE_HEADER;
    }
    sh->num_ref_idx_l0_active = static_cast<int32_t>(l0) + 1;
    if (sh->slice_type == SLICE_B) {
        const uint32_t l1 = ReadUe(br);
        if (l1 > 14) {
            DEC_ERROR(dec, "the value of num_ref_idx_l1_active is %d, it should be in the range of 1~15!",
                      printable(int64_t{l1} + 1));
            return IH265D_ERR_SLICE_HEADER;
        }
        sh->num_ref_idx_l1_active = static_cast<int32_t>(l1) + 1;
    }
    return 0;
}

// Reads the explicit order of the reference lists. It needs NumPicTotalCurr and the active counts,
// so it runs after decodeRefIdxActive and before BuildRefPicLists, which works from its result.
int32_t decodeListModification(DecObj* dec, BitReader* br, SliceHeader* sh) {
    sh->ref_pic_list_modification_flag_l0 = 0;
    sh->ref_pic_list_modification_flag_l1 = 0;
    // With one candidate picture or none there is nothing to reorder, and the stream carries no
    // flags; both stay 0.
    if (!dec->pActivePps->lists_modification_present_flag || sh->NumPicTotalCurr <= 1) return 0;
    // Each entry is an index among the candidate pictures. With 3 candidates it takes 2 bits, so a
    // read of 3 is possible and is refused below.
    const int32_t bits = CeilLog2(static_cast<uint32_t>(sh->NumPicTotalCurr));
    for (int32_t x = 0; x < (sh->slice_type == SLICE_B ? 2 : 1); ++x) {
        int32_t* flag = x == 0 ? &sh->ref_pic_list_modification_flag_l0 : &sh->ref_pic_list_modification_flag_l1;
        int32_t* entries = x == 0 ? sh->list_entry_l0 : sh->list_entry_l1;
        const int32_t active = x == 0 ? sh->num_ref_idx_l0_active : sh->num_ref_idx_l1_active;
        *flag = static_cast<int32_t>(ReadBit(br));
        // The entries of this list keep their old contents here, so they mean something only while
        // the list's flag is 1.
        if (!*flag) continue;
        for (int32_t i = 0; i < active; ++i) {
            const int32_t e = static_cast<int32_t>(ReadBits(br, bits));
            if (e >= sh->NumPicTotalCurr) {
                if (x == 0)
                    DEC_ERROR(dec, "the value of pstSliceHeader->list_entry_l0[i] is %d, it should be in the range of 0~iNumPocTotalCurr -1!", e);
                else
                    DEC_ERROR(dec, "the value of pstSliceHeader->list_entry_l1[i] is %d, it should be in the range of 0~iNumPocTotalCurr -1!", e);
                return IH265D_ERR_SLICE_HEADER;
            }
            entries[i] = e;
        }
    }
    return 0;
}

// mvd_l1_zero_flag, cabac_init_flag, the collocated picture.
int32_t decodeInterControls(DecObj* dec, BitReader* br, SliceHeader* sh) {
    // Runs after the active counts are known, because they decide whether a collocated index is
    // present and how large it may be.
    const PpsRecord* pps = dec->pActivePps;
    sh->mvd_l1_zero_flag = sh->slice_type == SLICE_B ? static_cast<int32_t>(ReadBit(br)) : 0;
    sh->cabac_init_flag = pps->cabac_init_present_flag ? static_cast<int32_t>(ReadBit(br)) : 0;
    // These defaults, entry 0 of list 0, stand when temporal motion prediction is off, and the
    // list choice also stands for P slices, which have no list 1.
    sh->collocated_from_l0_flag = 1;
    sh->collocated_ref_idx = 0;
    if (!sh->slice_temporal_mvp_enabled_flag) return 0;
    if (sh->slice_type == SLICE_B) sh->collocated_from_l0_flag = static_cast<int32_t>(ReadBit(br));
    // The limit comes from the list chosen just above, so the list flag has to be read first. A
    // list with a single active entry carries no index, and 0 is kept.
    const int32_t active = sh->collocated_from_l0_flag ? sh->num_ref_idx_l0_active : sh->num_ref_idx_l1_active;
    if (active > 1) {
        const uint32_t idx = ReadUe(br);
        if (idx > 14) {
            DEC_ERROR(dec, "the value of collocated_ref_idx is %d, it should be in the range of 0~14!", printable(idx));
            return IH265D_ERR_SLICE_HEADER;
        }
        // Beyond the list's active entries it would name a stale entry.
        if (static_cast<int32_t>(idx) >= active) {
            DEC_ERROR(dec, "the value of collocated_ref_idx is %d, it should be less than the %d active entries of its list!",
                      static_cast<int32_t>(idx), active);
            return IH265D_ERR_SLICE_HEADER;
        }
        sh->collocated_ref_idx = static_cast<int32_t>(idx);
    }
    return 0;
}

// QP offsets, deblocking and loop-filter controls.
int32_t decodeQpAndFilters(DecObj* dec, BitReader* br, SliceHeader* sh) {
    // Relies on slice_sao_luma_flag and slice_sao_chroma_flag having been read: they help decide
    // whether the last flag is in the stream.
    const PpsRecord* pps = dec->pActivePps;
    // Taken without a range check here. DecodeSliceHeader checks the sum with the PPS's initial
    // QP, since only that sum has a fixed range.
    sh->slice_qp_delta = ReadSe(br);
    sh->slice_cb_qp_offset = 0;
    sh->slice_cr_qp_offset = 0;
    if (pps->pps_slice_chroma_qp_offsets_present_flag) {
        sh->slice_cb_qp_offset = ReadSe(br);
        if (sh->slice_cb_qp_offset < -12 || sh->slice_cb_qp_offset > 12) {
            DEC_ERROR(dec, "the value of slice_cb_qp_offset is %d, it should be in the range of -12~12!", sh->slice_cb_qp_offset);
            return IH265D_ERR_SLICE_HEADER;
        }
        sh->slice_cr_qp_offset = ReadSe(br);
        if (sh->slice_cr_qp_offset < -12 || sh->slice_cr_qp_offset > 12) {
            DEC_ERROR(dec, "the value of slice_cr_qp_offset is %d, it should be in the range of -12~12!", sh->slice_cr_qp_offset);
            return IH265D_ERR_SLICE_HEADER;
        }
    }
    // cu_chroma_qp_offset_enabled_flag: read to keep the header's bits in
    // step; chroma QP offset lists are not decoded.
    if (pps->chroma_qp_offset_list_enabled_flag) SkipBits(br, 1);
    // The slice starts from the PPS's deblocking settings, and only an override, which the PPS
    // must permit, replaces them.
    sh->deblocking_filter_override_flag = 0;
    sh->slice_deblocking_filter_disabled_flag = pps->pps_deblocking_filter_disabled_flag;
    sh->slice_beta_offset = pps->pps_beta_offset;
    sh->slice_tc_offset = pps->pps_tc_offset;
    if (pps->deblocking_filter_override_enabled_flag) sh->deblocking_filter_override_flag = static_cast<int32_t>(ReadBit(br));
    if (sh->deblocking_filter_override_flag) {
        sh->slice_deblocking_filter_disabled_flag = static_cast<int32_t>(ReadBit(br));
        if (!sh->slice_deblocking_filter_disabled_flag) {
            // The stream carries half the offset: -6 gives -12, while 7 gives 14 and is refused.
            // The doubling is done in 64 bits because the coded value may be close to the 32-bit
            // limits.
            const int64_t beta = int64_t{ReadSe(br)} * 2;
            if (beta < -12 || beta > 12) {
                DEC_ERROR(dec, "the value of slice_beta_offset is %d, it should be in the range of -12~12!", printable(beta));
                return IH265D_ERR_SLICE_HEADER;
            }
            const int64_t tc = int64_t{ReadSe(br)} * 2;
            if (tc < -12 || tc > 12) {
                DEC_ERROR(dec, "the value of slice_tc_offset is %d, it should be in the range of -12~12!", printable(tc));
                return IH265D_ERR_SLICE_HEADER;
            }
            // Both offsets are stored together once both are valid. If the override switches
            // deblocking off, they are not in the stream and the PPS's values remain.
            sh->slice_beta_offset = static_cast<int32_t>(beta);
            sh->slice_tc_offset = static_cast<int32_t>(tc);
        }
    }
    // The slice's own flag is sent only when the PPS allows filtering across slices and SAO or
    // deblocking is active for this slice. Otherwise the PPS's value stands, so a PPS value of 0
    // can't be turned on by a slice.
    sh->slice_loop_filter_across_slices_enabled_flag = pps->pps_loop_filter_across_slices_enabled_flag;
    if (pps->pps_loop_filter_across_slices_enabled_flag &&
        (sh->slice_sao_luma_flag || sh->slice_sao_chroma_flag || !sh->slice_deblocking_filter_disabled_flag))
        sh->slice_loop_filter_across_slices_enabled_flag = static_cast<int32_t>(ReadBit(br));
    return 0;
}

// Entry points and the header extension: parts of every segment's header.
int32_t decodeSegmentTail(DecObj* dec, BitReader* br, SliceHeader* sh) {
    // Runs for dependent segments too, so the fields are cleared first: the SliceHeader still
    // holds the entry points of the segment before.
    const PpsRecord* pps = dec->pActivePps;
    const SpsRecord* sps = dec->pActiveSps;
    sh->num_entry_point_offsets = 0;
    sh->offset_len = 0;
    sh->llEntryPointBitPos = 0;
    if (pps->tiles_enabled_flag || pps->entropy_coding_sync_enabled_flag) {
        // Each tile or row after the first can have an entry point, hence the minus one in the
        // limits. With tiles alone, 4 columns by 2 rows allow 7; with row synchronisation alone,
        // 17 CTB rows allow 16.
        const uint32_t n = ReadUe(br);
        if (pps->tiles_enabled_flag &&
            int64_t{n} > int64_t{pps->num_tile_columns} * pps->num_tile_rows - 1) {
            DEC_ERROR(dec, "the value of num_entry_point_offsets is error,it is bigger than pstCurPPS->num_tile_columns * pstCurPPS->num_tile_rows-1");
            return IH265D_ERR_SLICE_HEADER;
        }
        if (pps->entropy_coding_sync_enabled_flag && int64_t{n} > int64_t{sps->PicHeightInCtbsY} - 1) {
            DEC_ERROR(dec, "the value of num_entry_point_offsets is error,it is bigger than pstCurSPS->pic_height_in_ctbs-1");
            return IH265D_ERR_SLICE_HEADER;
        }
        sh->num_entry_point_offsets = static_cast<int32_t>(n);
        if (n > 0) {
            // The width of the offsets is present only when there is at least one offset;
            // otherwise offset_len and llEntryPointBitPos stay 0.
            const uint32_t lenMinus1 = ReadUe(br);
            if (lenMinus1 > 31) {
                DEC_ERROR(dec, "the value of offset_len is %d, it should be in the range of 1~32!", printable(int64_t{lenMinus1} + 1));
                return IH265D_ERR_SLICE_HEADER;
            }
            sh->offset_len = static_cast<int32_t>(lenMinus1) + 1;
            // One thread finds the substreams by decoding in order and
            // steps over the offsets; the row workers read them from here
            // to start WPP rows at once.
            sh->llEntryPointBitPos = br->llBitPos;
            // The product is formed in 64 bits. 16 offsets of 12 bits each move the reader on by
            // 192 bits.
            SkipBits(br, int64_t{sh->offset_len} * n);
        }
    }
    sh->slice_segment_header_extension_length = 0;
    if (pps->slice_segment_header_extension_present_flag) {
        const uint32_t length = ReadUe(br);
        // The length counts bytes, and the contents are stepped over unread. The step is still
        // needed, since the header continues right behind them.
        if (length > 256) {
            DEC_ERROR(dec, "the value of slice_segment_header_extension_length is %d, it should be in the range of 0~256!",
                      printable(length));
            return IH265D_ERR_SLICE_HEADER;
        }
        sh->slice_segment_header_extension_length = static_cast<int32_t>(length);
        SkipBits(br, int64_t{length} * 8);
    }
    return 0;
}

}  // namespace

// Fills sh->pwt with the explicit weights and offsets of each active reference. slice_type and the
// active counts must be set before. It returns -1 on a bad value, which decodeIndependentRest
// turns into the slice header error; the table is then only partly written and must not be used.
int32_t DecodePredWeightTable(DecObj* dec, BitReader* br, SliceHeader* sh) {
    PredWeightTable* w = &sh->pwt;
    const uint32_t denom = ReadUe(br);
    if (denom > 7) {
        DEC_ERROR(dec, "the value of luma_log2_weight_denom is %d, it should be in the range of 0~7!", printable(denom));
        return -1;
    }
    w->luma_log2_weight_denom = static_cast<int32_t>(denom);
    // The chroma denominator is coded as a difference from luma: 6 with a difference of -1 gives
    // 5. The sum is 64 bits wide because the difference may be any 32-bit value.
    const int64_t chromaDenom = int64_t{denom} + ReadSe(br);
    if (chromaDenom < 0 || chromaDenom > 7) {
        DEC_ERROR(dec, "the value of chroma_log2_weight_denom is %d, it should be in the range of 0~7!", printable(chromaDenom));
        return -1;
    }
    w->ChromaLog2WeightDenom = static_cast<int32_t>(chromaDenom);
    for (int32_t x = 0; x < (sh->slice_type == SLICE_B ? 2 : 1); ++x) {
        const int32_t active = x == 0 ? sh->num_ref_idx_l0_active : sh->num_ref_idx_l1_active;
        // The stream groups the flags: all luma flags of the list, then all its chroma flags, then
        // the weights. The loops can't be merged without losing step with the bits.
        for (int32_t i = 0; i < active; ++i) w->luma_weight_flag[x][i] = static_cast<uint8_t>(ReadBit(br));
        for (int32_t i = 0; i < active; ++i) w->chroma_weight_flag[x][i] = static_cast<uint8_t>(ReadBit(br));
        for (int32_t i = 0; i < active; ++i) {
            // The default is a weight of one in fixed point, 64 for a denominator of 6, with no
            // offset. Entries whose flag is 0 thus hold usable values as well.
            w->LumaWeight[x][i] = static_cast<int16_t>(1 << w->luma_log2_weight_denom);
            w->LumaOffset[x][i] = 0;
            if (w->luma_weight_flag[x][i]) {
                const int32_t dw = ReadSe(br);
                if (dw < -128 || dw > 127) {
                    if (x == 0)
                        DEC_ERROR(dec, "the value of delta_luma_weight_l0 is %d, when luma_weight_l0_flag is 1, delta_luma_weight_l0 should be in the range of -128~127!", dw);
                    else
                        DEC_ERROR(dec, "the value of delta_luma_weight_l1 is %d, when luma_weight_l1_flag is 1, delta_luma_weight_l1 should be in the range of -128~127!", dw);
                    return -1;
                }
                const int32_t off = ReadSe(br);
                if (off < -128 || off > 127) {
                    if (x == 0)
                        DEC_ERROR(dec, "the value of asLumaOffsetL0 is %d, when luma_weight_l0_flag is 1, asLumaOffsetL0 should be in the range of -128~127!", off);
                    else
                        DEC_ERROR(dec, "the value of asLumaOffsetL1 is %d, when luma_weight_l1_flag is 1, asLumaOffsetL1 should be in the range of -128~127!", off);
                    return -1;
                }
                // The coded value is the distance from the default: denominator 6 and a difference
                // of -10 give 54. With the limits above the result lies between -127 and 255,
                // which fits 16 bits.
                w->LumaWeight[x][i] = static_cast<int16_t>((1 << w->luma_log2_weight_denom) + dw);
                w->LumaOffset[x][i] = static_cast<int16_t>(off);
            }
            // Both chroma components get their defaults before the flag is tested, so skipping an
            // entry leaves no values from an earlier slice.
            for (int32_t j = 0; j < 2; ++j) {
                w->ChromaWeight[x][i][j] = static_cast<int16_t>(1 << w->ChromaLog2WeightDenom);
                w->ChromaOffset[x][i][j] = 0;
            }
            if (!w->chroma_weight_flag[x][i]) continue;
            for (int32_t j = 0; j < 2; ++j) {
                const int32_t dw = ReadSe(br);
                if (dw < -128 || dw > 127) {
                    if (x == 0)
                        DEC_ERROR(dec, "the value of delta_chroma_weight_l0 is %d, when chroma_weight_l0_flag is 1, delta_chroma_weight_l0 should be in the range of -128~127!", dw);
                    else
                        DEC_ERROR(dec, "the value of delta_chroma_weight_l1 is %d, when chroma_weight_l0_flag is 1, delta_chroma_weight_l1 should be in the range of -128~127!", dw);
                    return -1;
                }
                const int32_t doff = ReadSe(br);
                if (doff < -512 || doff > 511) {
                    if (x == 0)
                        DEC_ERROR(dec, "the value of delta_chroma_offset_l0 is %d, delta_chroma_offset_l0 should be in the range of -512~511!", doff);
                    else
                        DEC_ERROR(dec, "the value of delta_chroma_offset_l1 is %d, delta_chroma_offset_l1 should be in the range of -512~511!", doff);
                    return -1;
                }
                const int32_t weight = (1 << w->ChromaLog2WeightDenom) + dw;
                // The offset is coded against a prediction that keeps mid-grey 128 in place under
                // the weight. With denominator 6 and weight 80, 128 * 80 >> 6 is 160, so a coded
                // 40 gives 40 - 160 + 128 = 8.
                const int32_t offset = doff - ((128 * weight) >> w->ChromaLog2WeightDenom) + 128;
                w->ChromaWeight[x][i][j] = static_cast<int16_t>(weight);
                // The result may lie far outside the range even for valid input, and it is
                // clamped, not refused: weight 64 at denominator 6 with a coded 511 gives 511,
                // stored as 127.
                w->ChromaOffset[x][i][j] = static_cast<int16_t>(std::clamp(offset, -128, 127));
            }
        }
    }
    return 0;
}

namespace {

// The part of an independent segment's header after its type and output
// flag; `poc` is the picture's (derived at the first slice).
int32_t decodeIndependentRest(DecObj* dec, BitReader* br, SliceHeader* sh, int32_t first, int32_t poc) {
    // Fields that the stream may omit are reset before each conditional read, since the
    // SliceHeader still holds the previous slice's values.
    const SpsRecord* sps = dec->pActiveSps;
    const PpsRecord* pps = dec->pActivePps;
    const int32_t type = dec->stNal.iNalUnitType;
    sh->pStRps = nullptr;
    sh->num_long_term_sps = sh->num_long_term_pics = 0;
    sh->slice_temporal_mvp_enabled_flag = 0;
    // An IDR picture refers to no earlier picture, so its header has none of these elements; the
    // cleared values above then stand for empty sets.
    if (!IsIdr(type)) {
        int32_t rc = decodeShortTermChoice(dec, br, sh);
        if (rc == 0) rc = decodeLongTerm(dec, br, sh, poc);
        if (rc != 0) return rc;
        if (sps->sps_temporal_mvp_enabled_flag) sh->slice_temporal_mvp_enabled_flag = static_cast<int32_t>(ReadBit(br));
    }
    // The reference sets of the picture, found at its first slice.
    if (first) DeriveRps(dec, poc, sh, &dec->stRps);
    sh->slice_sao_luma_flag = sh->slice_sao_chroma_flag = 0;
    if (sps->sample_adaptive_offset_enabled_flag) {
        sh->slice_sao_luma_flag = static_cast<int32_t>(ReadBit(br));
        sh->slice_sao_chroma_flag = static_cast<int32_t>(ReadBit(br));
    }
    sh->num_ref_idx_l0_active = sh->num_ref_idx_l1_active = 0;
    sh->NumPicTotalCurr = 0;
    sh->ref_pic_list_modification_flag_l0 = sh->ref_pic_list_modification_flag_l1 = 0;
    sh->mvd_l1_zero_flag = sh->cabac_init_flag = 0;
    sh->collocated_from_l0_flag = 1;
    sh->collocated_ref_idx = 0;
    if (sh->slice_type != SLICE_I) {
        // A negative total is an error code and is passed on; otherwise it is the number of
        // pictures this slice may refer to. Later slices of a picture use the dec->stRps derived
        // at its first slice.
        const int32_t total = CheckNumPicTotalCurr(dec, &dec->stRps);
        if (total < 0) return total;
        if (total < 1) {
            DEC_ERROR(dec, "the value of NumPocTotalCurr is %d, it should be greater than or equal to 1!", total);
            return IH265D_ERR_SLICE_HEADER;
        }
        // Must be set before decodeListModification, which takes both the presence and the width
        // of its entries from it.
        sh->NumPicTotalCurr = total;
        int32_t rc = decodeRefIdxActive(dec, br, sh);
        if (rc == 0) rc = decodeListModification(dec, br, sh);
        if (rc != 0) return rc;
        // The lists are built in the middle of parsing, once the counts and the modifications are
        // known. A failure also marks the picture in bMissingReference, which tells this case from
        // a plain syntax error.
        if (BuildRefPicLists(dec, &dec->stRps, sh, dec->astRefList, poc) != 0) {
            DEC_ERROR(dec, "some of the refrence frames is not exist!");
            dec->bMissingReference = 1;
            return IH265D_ERR_SLICE_HEADER;
        }
        rc = decodeInterControls(dec, br, sh);
        if (rc != 0) return rc;
        // The PPS has a separate switch for each slice type: weighted_pred_flag counts for P
        // slices only and weighted_bipred_flag for B slices only.
        if ((pps->weighted_pred_flag && sh->slice_type == SLICE_P) ||
            (pps->weighted_bipred_flag && sh->slice_type == SLICE_B)) {
            if (DecodePredWeightTable(dec, br, sh) != 0) return IH265D_ERR_SLICE_HEADER;
        }
        // The stream codes five minus the count: 3 means 2 merge candidates. A value above 4 would
        // leave none.
        const uint32_t fiveMinus = ReadUe(br);
        if (fiveMinus > 4) {
            DEC_ERROR(dec, "the value of max_num_merge_cand is %d, it should be in the range of 1~5!",
                      printable(5 - int64_t{fiveMinus}));
            return IH265D_ERR_SLICE_HEADER;
        }
        sh->MaxNumMergeCand = 5 - static_cast<int32_t>(fiveMinus);
    } else {
        // An intra slice has no references, so both lists are emptied and the entries of an
        // earlier slice can't be taken for its own.
        dec->astRefList[0].iNumEntries = dec->astRefList[1].iNumEntries = 0;
    }
    return decodeQpAndFilters(dec, br, sh);
}

}  // namespace

// Reads the header up to the segment address. It returns the dependent flag, 0 or 1, or an error,
// so callers must test for a negative value and not for non-zero. It changes decoder state as it
// goes: the active parameter sets, iSliceAddrRs and the flags that guard later segments.
int32_t DecodeSliceHeaderStart(DecObj* dec, BitReader* br, SliceHeader* sh) {
    const NalHeader* nal = &dec->stNal;
    const int32_t type = nal->iNalUnitType;
    PicGeometry* g = &dec->stGeometry;
    const int32_t first = static_cast<int32_t>(ReadBit(br));
    if (first) {
        // Cleared at the start of a picture and set again only when its whole first header has
        // parsed. If that fails, later independent segments of a picture that isn't IDR are
        // refused, as their POC is unknown.
        g->bFirstSliceSeen = 0;
        dec->bMissingReference = 0;
    } else if (g->bFirstSliceSeen && nal->iTemporalId != g->iFirstSliceTemporalId) {
        DEC_ERROR(dec, "the value of nuh_temporal_id is %d, it is not equal to firstSliceSegment nuh_temporal_id!",
                  nal->iTemporalId);
        return IH265D_ERR_SLICE_HEADER;
    }
    sh->first_slice_segment_in_pic_flag = first;
    sh->no_output_of_prior_pics_flag = IsIrap(type) ? static_cast<int32_t>(ReadBit(br)) : 0;
    const uint32_t ppsId = ReadUe(br);
    // Has to come before the rest: the dependent flag depends on the PPS and the width of the
    // address on the SPS.
    int32_t rc = activateParameterSets(dec, ppsId);
    if (rc != 0) return rc;
    sh->slice_pic_parameter_set_id = static_cast<int32_t>(ppsId);
    const SpsRecord* sps = dec->pActiveSps;
    const PpsRecord* pps = dec->pActivePps;

    if (first) {
        // The first segment is by definition independent and starts at CTB 0, so neither element
        // is in the stream.
        sh->dependent_slice_segment_flag = 0;
        sh->slice_segment_address = 0;
        dec->iSliceAddrRs = 0;
        dec->bIndependentHeaderDone = 0;
    } else {
        sh->dependent_slice_segment_flag =
            pps->dependent_slice_segments_enabled_flag ? static_cast<int32_t>(ReadBit(br)) : 0;
        // The address is as wide as the picture's CTB count needs: 510 CTBs take 9 bits, so 510
        // and 511 can be read and are refused.
        const uint32_t address = ReadBits(br, CeilLog2(static_cast<uint32_t>(sps->PicSizeInCtbsY)));
        if (address >= static_cast<uint32_t>(sps->PicSizeInCtbsY)) {
            DEC_ERROR(dec, "the value of slice_segment_address is %d, it should be less than PicSizeInCtbsY,whose value is %d !",
                      static_cast<int32_t>(address), sps->PicSizeInCtbsY);
            return IH265D_ERR_SLICE_HEADER;
        }
        sh->slice_segment_address = static_cast<int32_t>(address);
        if (!sh->dependent_slice_segment_flag) {
            // Only an independent segment moves iSliceAddrRs. Dependent segments keep it, so it
            // holds the address where the whole slice began.
            dec->iSliceAddrRs = sh->slice_segment_address;
            dec->bIndependentHeaderDone = 0;
        } else if (!dec->bIndependentHeaderDone) {
            DEC_ERROR(dec, "the independent slice segment header is invalid !");
            return IH265D_ERR_SLICE_HEADER;
        }
    }
    return sh->dependent_slice_segment_flag;
}

// Decodes a whole segment header and, for the first segment of a picture, starts that picture. On
// 0 the active sets, the reference lists and dec->pCurPic are ready for the slice data.
int32_t DecodeSliceHeader(DecObj* dec, BitReader* br, SliceHeader* sh) {
    const NalHeader* nal = &dec->stNal;
    const int32_t type = nal->iNalUnitType;
    PicGeometry* g = &dec->stGeometry;
    int32_t rc = DecodeSliceHeaderStart(dec, br, sh);
    // A result of 1 is no error here: it means a dependent segment.
    if (rc < 0) return rc;
    const int32_t first = sh->first_slice_segment_in_pic_flag;
    const SpsRecord* sps = dec->pActiveSps;
    const PpsRecord* pps = dec->pActivePps;

    // Later slices take the POC of the picture being decoded; for the first slice it is replaced
    // below. The 0 without a picture goes no further than this header, as such a segment is
    // refused near the end.
    int32_t poc = dec->pCurPic ? dec->pCurPic->iPoc : 0;
    if (!sh->dependent_slice_segment_flag) {
        // These bits have no meaning to this decoder but must be passed to reach slice_type.
        SkipBits(br, pps->num_extra_slice_header_bits);
        const uint32_t sliceType = ReadUe(br);
        if (sliceType > 2) {
            DEC_ERROR(dec, "the value of slice_type is %d, it should be in the range of 0~2!", printable(sliceType));
            return IH265D_ERR_SLICE_HEADER;
        }
        // Keeps the index inside the per-sub-layer table, whatever temporal id the NAL header
        // carries.
        const int32_t tid = nal->iTemporalId < MAX_SUB_LAYERS ? nal->iTemporalId : MAX_SUB_LAYERS - 1;
        // In the base layer, a random access picture, or one whose buffer holds just the picture
        // itself, has nothing to refer to, so only intra slices are valid.
        if (nal->iLayerId == 0 && (IsIrap(type) || sps->sps_max_dec_pic_buffering[tid] == 1) && sliceType != SLICE_I) {
            DEC_ERROR(dec, "the value of slice_type is %d, it should be equal to 2!", static_cast<int32_t>(sliceType));
            return IH265D_ERR_SLICE_HEADER;
        }
        sh->slice_type = static_cast<int32_t>(sliceType);
        sh->pic_output_flag = pps->output_flag_present_flag ? static_cast<int32_t>(ReadBit(br)) : 1;
        sh->colour_plane_id = 0;
        // Done once per picture, also for IDR, and ahead of DerivePoc.
        if (first) PreparePocState(dec, type);
        if (IsIdr(type)) {
            sh->slice_pic_order_cnt_lsb = 0;
            poc = 0;
        } else {
            // Read in every slice of a picture that isn't IDR to stay in step with the bits, but
            // only the first slice derives the POC from it.
            sh->slice_pic_order_cnt_lsb = static_cast<int32_t>(ReadBits(br, sps->log2_max_pic_order_cnt_lsb));
            if (first) {
                // IDR was handled above, so this is 1 for a BLA picture or for whatever picture
                // follows an end of sequence, and 0 otherwise. A CRA in mid-sequence gives 0; the
                // same CRA after an end of sequence gives 1.
                const int32_t noRasl = (IsIrap(type) || dec->bAfterEndOfSequence)
                                           ? (dec->bAfterEndOfSequence || (type >= NAL_BLA_W_LP && type <= NAL_IDR_N_LP))
                                           : 0;
                const int64_t derived =
                    DerivePoc(dec, sh->slice_pic_order_cnt_lsb, sps->log2_max_pic_order_cnt_lsb, noRasl);
                if (derived < INT32_MIN || derived > INT32_MAX) {
                    DEC_ERROR(dec, "the picture order count %lld is out of the range of 32 bits!",
                              static_cast<long long>(derived));
                    return IH265D_ERR_SLICE_HEADER;
                }
                poc = static_cast<int32_t>(derived);
            } else if (!g->bFirstSliceSeen) {
                DEC_ERROR(dec, "the first slice segment in pic is not valid, can't get the poc!");
                return IH265D_ERR_SLICE_HEADER;
            }
        }
        rc = decodeIndependentRest(dec, br, sh, first, poc);
        if (rc != 0) return rc;
    }
    rc = decodeSegmentTail(dec, br, sh);
    if (rc != 0) return rc;
    // slice_qp_delta can be any 32-bit value.
    const int64_t sliceQp = int64_t{26} + pps->init_qp_minus26 + sh->slice_qp_delta;
    // With init_qp_minus26 of 4 and a delta of -10 the slice QP is 20. A dependent segment is
    // checked too, using the delta kept from its independent segment.
    if (sliceQp < -12 || sliceQp > 51) {
        DEC_ERROR(dec, "the value of slice_qp is %d, it should be in the range of -12~51!", printable(sliceQp));
        return IH265D_ERR_SLICE_HEADER;
    }
    sh->SliceQpY = static_cast<int32_t>(sliceQp);

    if (first) {
        g->bFirstSliceSeen = 1;
        g->iFirstSliceTemporalId = nal->iTemporalId;
        // The size is checked before StartPicture, and both come after all parsing, so a malformed
        // header takes no entry in the picture buffer.
        const int32_t sizeRc = CheckPictureSize(dec, g);
        if (sizeRc != 0) return sizeRc;
        if (StartPicture(dec, poc) != 0) {
            DEC_ERROR(dec, "failed to allocate DPB!");
            return IH265D_ERR_SLICE_HEADER;
        }
        // The lists were built before the picture took its entry; the
        // entry it took may be one they name (entry 0 standing in for a
        // missing picture, or given up by a full buffer), and a picture is
        // never its own reference.
        if (sh->slice_type != SLICE_I && !RefPicListsUsable(dec, dec->astRefList, poc)) {
            DEC_ERROR(dec, "some of the refrence frames is not exist!");
            dec->bMissingReference = 1;
            return IH265D_ERR_SLICE_HEADER;
        }
    } else if (!dec->pCurPic) {
        // The first segment may have parsed while its picture could not be started; without a
        // current picture the writes below would have no target.
        DEC_ERROR(dec, "it's not first slice segment and failed to allocate DPB before!");
        return IH265D_ERR_SLICE_HEADER;
    }
    // Set last, so that a header refused anywhere above can't be inherited by a dependent segment.
    if (!sh->dependent_slice_segment_flag) dec->bIndependentHeaderDone = 1;
    if (sh->slice_type < dec->pCurPic->iMinSliceType) dec->pCurPic->iMinSliceType = sh->slice_type;
    ReportAcceptedUnit(dec, type, sh);
    return 0;
}
