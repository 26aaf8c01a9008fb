#pragma once
// Strict decoding of the standard base64 alphabet (A-Z a-z 0-9 + /).
//
// Refused, with nullopt: the empty text; any character outside the alphabet,
// whitespace and line breaks included (nothing is skipped); the URL-safe
// letters "-" and "_"; a length that is not a multiple of four, so text whose
// trailing "=" padding was left off is refused too; "=" anywhere but in the
// last one or two places. Bits left over in the last group beyond the decoded
// bytes are ignored, as most decoders do.
//
// Performance-critical: it decodes photographs of up to ~75 MB; please
// benchmark changes (bench/intake).

#include <optional>
#include <string>
#include <string_view>

namespace cameo {

std::optional<std::string> decodeBase64(std::string_view text);

// Standard base64 with "=" padding and no line breaks; for building requests
// in tests and benchmarks.
std::string encodeBase64(std::string_view bytes);

}  // namespace cameo
