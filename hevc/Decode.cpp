// The decode operations: input bytes into the stream buffer, NAL units out
// of it, and pictures out through the output record.
#include "hevc/DecObj.h"
#include "hevc/Dispatch.h"
#include "hevc/IH265D.h"
#include "hevc/Log.h"
#include "hevc/Memory.h"

#include <cstring>

namespace {

int32_t CheckDecodeArgs(IH265D_HANDLE h, const IH265D_InArgs* in, const IH265D_OutArgs* out) {
    if (!h) return IH265D_INVALID_ARGUMENT;
    DecObj* dec = static_cast<DecObj*>(h);
    if (dec->uiValidMark != DEC_VALID_MARK) return IH265D_DECODER_NOT_CREATE;
    if (!in) {
        DEC_ERROR(dec, "pstInArgs is NULL !");
        return IH265D_INVALID_ARGUMENT;
    }
    if (!out) {
        DEC_ERROR(dec, "pstOutArgs is NULL !");
        return IH265D_INVALID_ARGUMENT;
    }
    if (in->eDecodeMode == IH265D_DECODE_NORMAL && !in->pStream) {
        DEC_ERROR(dec, "pstInArgs->pStream is NULL !");
        return IH265D_ERR_NULL_STREAM;
    }
    if (in->eDecodeMode != IH265D_DECODE_NORMAL && in->eDecodeMode != IH265D_DECODE_FLUSH) {
        DEC_ERROR(dec, "DecodeMode input is error !");
        return IH265D_INVALID_ARGUMENT;
    }
    return IH265D_OK;
}

// The delay line that gives each picture the time stamp of the call that
// brought its bytes: a picture starts when the next picture's first unit
// has arrived, two calls later. Row threads hold a picture back once more
// in their list; the list keeps with each first slice the stamp it would
// have taken here, so both modes give a picture the same stamp.
void updateTimeStamps(DecObj* dec, const IH265D_InArgs* in) {
    uint32_t(*p)[2] = dec->auiTimeStamp;
    if (p[0][0] == 0xFFFFFFFFu && p[0][1] == 0xFFFFFFFFu) {
        for (int i = 0; i < 4; ++i) {
            p[i][0] = in->uiTimeStampLow;
            p[i][1] = in->uiTimeStampHigh;
        }
        return;
    }
    p[0][0] = p[2][0];
    p[0][1] = p[2][1];
    // A flush brings no new bytes, but the pictures it starts are still one
    // step further down the line: without this step the last picture
    // would carry the stamp of the one before it.
    p[2][0] = p[1][0];
    p[2][1] = p[1][1];
    if (in->eDecodeMode == IH265D_DECODE_NORMAL) {
        p[1][0] = in->uiTimeStampLow;
        p[1][1] = in->uiTimeStampHigh;
    }
}

// Keeps the bytes from `from` on at the front of the buffer; the next
// search starts afresh.
void keepFrom(StreamBuffer* sb, int64_t from) {
    const int64_t n = sb->llHeld - from;
    if (n > 0 && from > 0) std::memmove(sb->pBuf, sb->pBuf + from, static_cast<size_t>(n));
    sb->llHeld = n > 0 ? n : 0;
    sb->llSearchFrom = 0;
}

// A full buffer that cannot hold a whole unit keeps only its last three
// bytes: the start of a start code that may be split there.
void keepTail(StreamBuffer* sb) { keepFrom(sb, sb->llHeld - 3); }

// After a search to the end of the held bytes found nothing: a start code
// not seen yet can begin only in their last three bytes (its third or
// fourth byte still to come), so the next search goes on there.
void searchedToEnd(StreamBuffer* sb) { sb->llSearchFrom = sb->llHeld > 3 ? sb->llHeld - 3 : 0; }

// The held bytes' first start code: the one at their front (the unit the
// last call left waiting), else the first one behind where the last call's
// search stopped.
bool firstHeldStartCode(const StreamBuffer* sb, int64_t* position, int32_t* codeLength) {
    const int64_t front = sb->llHeld < 4 ? sb->llHeld : 4;
    if (FindStartCode(sb->pBuf, front, position, codeLength) && *position == 0) return true;
    const int64_t from = sb->llSearchFrom;
    if (!FindStartCode(sb->pBuf + from, sb->llHeld - from, position, codeLength)) return false;
    *position += from;
    return true;
}

// Decodes every unit of the buffer whose end is known. A unit that starts
// a picture first gives the previous picture its output opportunity. True
// when the call ends now with *result: a picture was output (0), or a unit
// failed (its code; the unit is dropped). False when more bytes are needed.
bool walkUnits(DecObj* dec, IH265D_OutArgs* out, int32_t forced, int32_t* result) {
    StreamBuffer* sb = &dec->stStream;
    int64_t pos = 0;
    int32_t codeLength = 0;
    if (!firstHeldStartCode(sb, &pos, &codeLength)) {
        if (sb->llHeld == sb->llSize) keepTail(sb);
        searchedToEnd(sb);
        return false;
    }
    // Held bytes that begin with a start code were searched behind it up
    // to llSearchFrom by the last call.
    int64_t searched = pos == 0 ? sb->llSearchFrom : 0;
    for (;;) {
        const int64_t unitStart = pos + codeLength;
        const int64_t from = unitStart > searched ? unitStart : searched;
        int64_t next = 0;
        int32_t nextLength = 0;
        if (!FindStartCode(sb->pBuf + from, sb->llHeld - from, &next, &nextLength)) {
            // The last unit waits for the start code behind it.
            if (pos == 0 && sb->llHeld == sb->llSize)
                keepTail(sb);
            else
                keepFrom(sb, pos);
            searchedToEnd(sb);
            return false;
        }
        next += from;
        searched = 0;
        const int32_t length = static_cast<int32_t>(next - unitStart);
        if (length > 0) {
            int32_t rc = DecodeNalu(dec, sb->pBuf + unitStart, length, nextLength);
            if (rc == NALU_PICTURE_BOUNDARY) {
                if (OutputPicture(dec, forced, out) == 0) {
                    keepFrom(sb, pos);
                    *result = IH265D_OK;
                    return true;
                }
                rc = DecodeNalu(dec, sb->pBuf + unitStart, length, nextLength);
            }
            if (rc != 0) {
                keepFrom(sb, next);
                *result = rc;
                return true;
            }
        }
        pos = next;
        codeLength = nextLength;
    }
}

// The unit no start code follows, at a flush.
int32_t finalUnit(DecObj* dec, uint8_t* unit, int32_t length) {
    if (dec->iThreadMode == IH265D_ROW_THREADS) return FlushNalList(dec, unit, length);
    return length > 0 ? DecodeNalu(dec, unit, length, 0) : 0;
}

// Draining: the units still held are decoded (with their output
// opportunities, one picture per call), then the last one, which no start
// code will follow, and then any waiting picture leaves.
int32_t flush(DecObj* dec, IH265D_OutArgs* out) {
    StreamBuffer* sb = &dec->stStream;
    int32_t result = IH265D_OK;
    if (TakePendingError(dec, &result)) return result;
    if (walkUnits(dec, out, dec->eOutputOrder == IH265D_DECODE_ORDER, &result)) return result;
    int64_t pos = 0;
    int32_t codeLength = 0;
    if (sb->llHeld > 0 && FindStartCode(sb->pBuf, sb->llHeld, &pos, &codeLength)) {
        // Everything behind the remaining start code is the final unit.
        const int64_t unitStart = pos + codeLength;
        const int32_t length = static_cast<int32_t>(sb->llHeld - unitStart);
        int32_t rc = finalUnit(dec, sb->pBuf + unitStart, length);
        if (rc == NALU_PICTURE_BOUNDARY) {
            if (OutputPicture(dec, 1, out) == 0) {
                keepFrom(sb, pos);  // decoded by the next flush
                return IH265D_OK;
            }
            // Nothing left to output before it (its predecessor was not
            // to be output): the unit is decoded now, or it would be lost.
            rc = finalUnit(dec, sb->pBuf + unitStart, length);
        }
        keepFrom(sb, sb->llHeld);
        if (rc != 0) return rc;
    } else {
        keepFrom(sb, sb->llHeld);
        // Units a threaded instance still holds make the last picture.
        if (dec->iThreadMode == IH265D_ROW_THREADS) {
            const int32_t rc = FlushNalList(dec, nullptr, 0);
            if (rc != 0) return rc;
        }
    }
    out->eDecodeStatus = OutputPicture(dec, 1, out) == 0 ? IH265D_PICTURE_OUTPUT : IH265D_NO_PICTURE;
    return IH265D_OK;
}

}  // namespace

int32_t IH265D_DecodeFrame(IH265D_HANDLE h, IH265D_InArgs* in, IH265D_OutArgs* out) {
    const int32_t check = CheckDecodeArgs(h, in, out);
    if (check != IH265D_OK) return check;
    DecObj* dec = static_cast<DecObj*>(h);
    updateTimeStamps(dec, in);
    out->uiUserData = dec->uiUserData;
    out->eDecodeStatus = IH265D_DECODING;
    out->iBytesUsed = 0;
    if (in->eDecodeMode == IH265D_DECODE_FLUSH) return flush(dec, out);

    const int32_t forced = dec->eOutputOrder == IH265D_DECODE_ORDER;
    StreamBuffer* sb = &dec->stStream;
    const uint8_t* src = in->pStream;
    int64_t remaining = in->iStreamLen > 0 ? in->iStreamLen : 0;
    do {
        const int64_t room = sb->llSize - sb->llHeld;
        const int64_t n = remaining < room ? remaining : room;
        if (n > 0) {
            SafeMemcpy(sb->pBuf + sb->llHeld, room, src, n);
            sb->llHeld += n;
            src += n;
            remaining -= n;
            out->iBytesUsed += static_cast<int32_t>(n);
        }
        int32_t result = IH265D_OK;
        // A unit the last list decode failed behind its first failure
        // ends this call, as it would on one thread.
        if (TakePendingError(dec, &result)) return result;
        if (walkUnits(dec, out, forced, &result)) return result;
    } while (remaining > 0);
    out->eDecodeStatus = IH265D_NEED_MORE_INPUT;
    return IH265D_NEED_MORE;
}

int32_t IH265D_DecodeStream(IH265D_HANDLE h, IH265D_InArgs* in, IH265D_OutArgs* out) {
    const int32_t check = CheckDecodeArgs(h, in, out);
    if (check != IH265D_OK) return check;
    DecObj* dec = static_cast<DecObj*>(h);
    dec->bStreamMode = 1;
    out->uiUserData = dec->uiUserData;
    out->eDecodeStatus = IH265D_NO_PICTURE;
    out->iBytesUsed = 0;
    in->eDecodeMode = IH265D_DECODE_NORMAL;
    dec->auiTimeStamp[0][0] = in->uiTimeStampLow;
    dec->auiTimeStamp[0][1] = in->uiTimeStampHigh;

    // The units are decoded where they lie: the caller's buffer is copied
    // unit by unit into the stream buffer, which emulation-prevention
    // removal may change.
    const uint8_t* bytes = in->pStream;
    const int64_t length = in->iStreamLen > 0 ? in->iStreamLen : 0;
    int64_t pos = 0;
    int32_t codeLength = 0;
    if (!FindStartCode(bytes, length, &pos, &codeLength)) {
        dec->bStreamMode = 0;
        return IH265D_INVALID_ARGUMENT;
    }
    int32_t rc = IH265D_OK;
    bool sawVcl = false;
    StreamBuffer* sb = &dec->stStream;
    for (;;) {
        const int64_t unitStart = pos + codeLength;
        int64_t next = 0;
        int32_t nextLength = 0;
        const bool last = !FindStartCode(bytes + unitStart, length - unitStart, &next, &nextLength);
        next = last ? length : next + unitStart;
        if (last) nextLength = 0;
        dec->bLastNal = last;
        const int64_t unitLength = next - unitStart;
        if (unitLength > sb->llSize) {
            rc = IH265D_INVALID_ARGUMENT;
            break;
        }
        if (unitLength > 0) {
            SafeMemcpy(sb->pBuf, sb->llSize, bytes + unitStart, unitLength);
            keepFrom(sb, sb->llHeld);
            dec->bPictureBoundaryPending = 1;
            rc = DecodeNalu(dec, sb->pBuf, static_cast<int32_t>(unitLength), nextLength);
            if (rc != IH265D_OK) break;
            if (IsDecodedVcl(dec->stNal.iNalUnitType)) sawVcl = true;
        }
        if (last) break;
        pos = next;
        codeLength = nextLength;
    }
    out->iBytesUsed = static_cast<int32_t>(length);
    if (rc == IH265D_OK && (sawVcl || dec->bPictureDecoded)) {
        if (OutputPicture(dec, 1, out) != 0)
            DEC_WARN(dec, "The NAL type is NAL_RASL,which is not display and not used as reference pictures !");
    }
    dec->bStreamMode = 0;
    if (rc != IH265D_OK) return rc;
    return dec->bMissingReference ? IH265D_ERR_MISSING_REFERENCE : IH265D_OK;
}
