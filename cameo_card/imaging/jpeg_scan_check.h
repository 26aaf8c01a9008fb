#pragma once
// Whether a JPEG's compressed picture data is all there. A file cut short
// and closed again with an end-of-image marker (or just cut) decodes with a
// warning and grey rows in place of the missing ones; the decoder's lenient
// mode and its "fail on truncated" setting both let that through. This
// reads the picture data itself, as cheaply as the format allows (entropy
// decoding in full, the transform at 1/8 scale), and reports the warnings
// that say it ended early. Harmless warnings (stray bytes before a marker,
// a damaged metadata block) do not count.

#include <string_view>

namespace cameo {

// False when the entropy-coded data of a JPEG ends before the image does, or
// the data cannot be decoded at all.
bool jpegPictureDataComplete(std::string_view jpeg);

}  // namespace cameo
