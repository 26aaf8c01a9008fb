#pragma once
// Request intake: reads <jobFolder>/request.json, decodes the photograph it
// carries and checks the texts and the size, in a fixed order, so that a
// request breaking several rules is always refused with the same code.
//
// Errors: IntroError "PERSON_IMAGE_INVALID" (shape of the document, the
// photograph, its size) or "PERSON_TITLE_INVALID" (title, subtitle);
// RequestReadError when the file cannot be read or is not a JSON object or
// array (reported by the driver as "PERSON_PROCESSING_FAILED").

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/canvas.h"
#include "imaging/image.h"
#include "intake/request_read_error.h"

namespace cameo {

constexpr int64_t kMaxTitleCharacters = 80;
constexpr int64_t kMaxSubtitleCharacters = 120;
// The photograph's base64 text; bounds the decoded file at about 75 MB.
constexpr int64_t kMaxPhotoDataCharacters = 99'999'999;
// The largest request.json read at all: the photograph's text with every
// character written as a six-byte \u escape, plus room for the texts, other
// keys and whitespace. Anything larger cannot be a valid request.
constexpr int64_t kMaxRequestFileBytes = 6 * kMaxPhotoDataCharacters + (int64_t{64} << 20);

struct ValidatedRequest {
  std::string title;      // trimmed, 1..80 characters
  std::string subtitle;   // trimmed, 0..120 characters
  Canvas canvas;          // the photograph's size
  Image photograph;       // the photograph, its extent beginning at (0, 0)
};

ValidatedRequest readRequest(const std::filesystem::path& jobFolder);

}  // namespace cameo
