#include "hevc/SliceHeader.h"

#include "hevc/BitReader.h"
#include "hevc/DecObj.h"
#include "hevc/Log.h"

namespace {

// slice_pic_parameter_set_id and the sets it activates.
int32_t activateParameterSets(DecObj* dec, uint32_t ppsId) {
    if (ppsId > static_cast<uint32_t>(dec->iMaxPPSNum - 1)) {
        DEC_ERROR(dec, "the value of slice_pic_parameter_set_id is %d, it should be in the range of 0~(iMaxPPSNum - 1)!",
                  static_cast<int32_t>(ppsId));
        return IH265D_ERR_SLICE_HEADER;
    }
    PpsRecord* pps = &dec->pPpsTable[ppsId];
    if (!pps->bValid) {
        DEC_ERROR(dec, "The ID of PPS that current SliceHeader refered is %d, which is not exist!",
                  static_cast<int32_t>(ppsId));
        return IH265D_ERR_SLICE_HEADER;
    }
    dec->pActivePps = pps;
    SpsRecord* sps = &dec->pSpsTable[pps->pps_seq_parameter_set_id];
    if (!sps->bValid) {
        DEC_ERROR(dec, "The ID of SPS that current Slice refered is %d, which is not exist!",
                  pps->pps_seq_parameter_set_id);
        return IH265D_ERR_SLICE_HEADER;
    }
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

}  // namespace

int32_t DecodeSliceHeader(DecObj* dec, BitReader* br, SliceHeader* sh) {
    const NalHeader* nal = &dec->stNal;
    const int32_t type = nal->iNalUnitType;
    PicGeometry* g = &dec->stGeometry;
    const int32_t first = static_cast<int32_t>(ReadBit(br));
    if (first) {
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
    const int32_t rc = activateParameterSets(dec, ppsId);
    if (rc != 0) return rc;
    sh->slice_pic_parameter_set_id = static_cast<int32_t>(ppsId);
    const SpsRecord* sps = dec->pActiveSps;
    const PpsRecord* pps = dec->pActivePps;

    if (first) {
        sh->dependent_slice_segment_flag = 0;
        sh->slice_segment_address = 0;
        dec->iSliceAddrRs = 0;
        dec->bIndependentHeaderDone = 0;
    } else {
        sh->dependent_slice_segment_flag =
            pps->dependent_slice_segments_enabled_flag ? static_cast<int32_t>(ReadBit(br)) : 0;
        const uint32_t address = ReadBits(br, CeilLog2(static_cast<uint32_t>(sps->PicSizeInCtbsY)));
        if (address >= static_cast<uint32_t>(sps->PicSizeInCtbsY)) {
            DEC_ERROR(dec, "the value of slice_segment_address is %d, it should be less than PicSizeInCtbsY,whose value is %d !",
                      static_cast<int32_t>(address), sps->PicSizeInCtbsY);
            return IH265D_ERR_SLICE_HEADER;
        }
        sh->slice_segment_address = static_cast<int32_t>(address);
        if (!sh->dependent_slice_segment_flag) {
            dec->iSliceAddrRs = sh->slice_segment_address;
            dec->bIndependentHeaderDone = 0;
        } else if (!dec->bIndependentHeaderDone) {
            DEC_ERROR(dec, "the independent slice segment header is invalid !");
            return IH265D_ERR_SLICE_HEADER;
        }
    }

    int32_t poc = dec->pCurPic ? dec->pCurPic->iPoc : 0;
    if (!sh->dependent_slice_segment_flag) {
        SkipBits(br, pps->num_extra_slice_header_bits);
        const uint32_t sliceType = ReadUe(br);
        if (sliceType > 2) {
            DEC_ERROR(dec, "the value of slice_type is %d, it should be in the range of 0~2!", static_cast<int32_t>(sliceType));
            return IH265D_ERR_SLICE_HEADER;
        }
        const int32_t tid = nal->iTemporalId < MAX_SUB_LAYERS ? nal->iTemporalId : MAX_SUB_LAYERS - 1;
        if (nal->iLayerId == 0 && (IsIrap(type) || sps->sps_max_dec_pic_buffering[tid] == 1) && sliceType != SLICE_I) {
            DEC_ERROR(dec, "the value of slice_type is %d, it should be equal to 2!", static_cast<int32_t>(sliceType));
            return IH265D_ERR_SLICE_HEADER;
        }
        sh->slice_type = static_cast<int32_t>(sliceType);
        sh->pic_output_flag = pps->output_flag_present_flag ? static_cast<int32_t>(ReadBit(br)) : 1;
        sh->colour_plane_id = 0;
        if (first) PreparePocState(dec, type);
        if (IsIdr(type)) {
            sh->slice_pic_order_cnt_lsb = 0;
            poc = 0;
        } else {
            sh->slice_pic_order_cnt_lsb = static_cast<int32_t>(ReadBits(br, sps->log2_max_pic_order_cnt_lsb));
            if (first) {
                const int32_t noRasl = (IsIrap(type) || dec->bAfterEndOfSequence)
                                           ? (dec->bAfterEndOfSequence || (type >= NAL_BLA_W_LP && type <= NAL_IDR_N_LP))
                                           : 0;
                poc = DerivePoc(dec, sh->slice_pic_order_cnt_lsb, sps->log2_max_pic_order_cnt_lsb, noRasl);
            } else if (!g->bFirstSliceSeen) {
                DEC_ERROR(dec, "the first slice segment in pic is not valid, can't get the poc!");
                return IH265D_ERR_SLICE_HEADER;
            }
        }
        // The rest of the independent header (reference sets, lists,
        // weights, QP and filter controls) is not read yet.
        dec->bIndependentHeaderDone = 1;
    }

    if (first) {
        g->bFirstSliceSeen = 1;
        g->iFirstSliceTemporalId = nal->iTemporalId;
        const int32_t sizeRc = CheckPictureSize(dec, g);
        if (sizeRc != 0) return sizeRc;
        if (StartPicture(dec, poc) != 0) {
            DEC_ERROR(dec, "failed to allocate DPB!");
            return IH265D_ERR_SLICE_HEADER;
        }
    } else if (!dec->pCurPic) {
        DEC_ERROR(dec, "it's not first slice segment and failed to allocate DPB before!");
        return IH265D_ERR_SLICE_HEADER;
    }
    if (sh->slice_type < dec->pCurPic->iMinSliceType) dec->pCurPic->iMinSliceType = sh->slice_type;
    return 0;
}
