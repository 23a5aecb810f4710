// A seam that lets tests make the outside decoder libraries refuse to make
// a decoder, as a library short of memory or of a codec would. In normal
// use it is not set.
#pragma once

namespace platform {
namespace avdecode {
namespace testhooks {

// The next `count` decoders asked for are refused (PictureDecoder::Open
// gives null); 0 ends the refusals.
void RefuseDecoders(unsigned count);

}  // namespace testhooks
}  // namespace avdecode
}  // namespace platform
