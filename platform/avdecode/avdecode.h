// The picture decoder under the stand-ins for the outside H.264 and Motion
// JPEG decoder libraries: libavcodec, single-threaded and low-delay, so that
// one access unit in gives its picture out in the same call. Pictures come
// out as packed 8-bit planes (rows without gaps), which is what the vendor
// libraries handed their callers.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {
namespace avdecode {

enum class Codec { H264, MJPEG };

// One decoded picture in packed planes. Luma rows are `width` bytes apart,
// chroma rows width / 2 bytes apart. With `fullChromaRows` the chroma planes
// have one row per luma row (4:2:2, Motion JPEG only); otherwise one row per
// two luma rows, (height + 1) / 2 of them (4:2:0). The planes stay valid
// until the next Decode or the decoder's end.
struct PackedPicture {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int width = 0;
    int height = 0;
    bool fullChromaRows = false;
};

enum class DecodeResult { Picture, NoPicture, Error };

class PictureDecoder {
public:
    // Null when libavcodec has no such decoder or cannot open it.
    static std::unique_ptr<PictureDecoder> Open(Codec codec);
    ~PictureDecoder();
    PictureDecoder(const PictureDecoder&) = delete;
    PictureDecoder& operator=(const PictureDecoder&) = delete;

    // Decodes one access unit (one JPEG picture). A picture that the
    // decoder marks as damaged is an error, not a picture: callers show
    // nothing rather than a broken picture. The decoder stays usable after
    // an error. A length of 0 or less decodes nothing.
    DecodeResult Decode(const uint8_t* data, int length, PackedPicture* picture);

    struct State;

private:
    explicit PictureDecoder(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// Decodes one unit into a vendor picture record with the plane pointers pY,
// pU, pV and the size dwWidth, dwHeight (the record is cleared first).
// Returns the vendor's code for a picture, for no picture and for an error;
// *fullChromaRows tells the chroma layout of a picture.
template <class Record>
int DecodeIntoRecord(PictureDecoder& decoder, const uint8_t* data, int length, Record* record,
                     bool* fullChromaRows, int picture, int noPicture, int error) {
    PackedPicture planes;
    const DecodeResult result = decoder.Decode(data, length, &planes);
    if (result == DecodeResult::NoPicture) return noPicture;
    if (result == DecodeResult::Error) return error;
    *record = Record{};
    record->pY = const_cast<uint8_t*>(planes.y);
    record->pU = const_cast<uint8_t*>(planes.u);
    record->pV = const_cast<uint8_t*>(planes.v);
    record->dwWidth = static_cast<uint32_t>(planes.width);
    record->dwHeight = static_cast<uint32_t>(planes.height);
    *fullChromaRows = planes.fullChromaRows;
    return picture;
}

}  // namespace avdecode
}  // namespace platform
