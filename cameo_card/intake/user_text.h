#pragma once
// The request's texts as people see them: trimmed of whitespace and line
// breaks at both ends, and measured in user-perceived characters (Unicode
// extended grapheme clusters), so "é" written as e + combining accent, or a
// flag made of two regional indicators, counts once.
//
// Texts are UTF-8. The whitespace-and-newline set is Unicode general category
// Z (Zs, Zl, Zp), the controls U+0009..U+000D and U+0085. Characters inside a
// text are never touched.

#include <cstdint>
#include <string>
#include <string_view>

namespace cameo {

// The text without its leading and trailing whitespace and newlines. Bytes
// that are not well-formed UTF-8 count as text, not whitespace.
std::string trimWhitespaceAndNewlines(std::string_view text);

// The number of extended grapheme clusters in text, but at most limit + 1:
// counting stops as soon as the text is known to be longer than limit, so
// checking a huge text against a small limit stays cheap.
// Throws std::runtime_error when the Unicode library cannot be set up.
int64_t countCharactersUpTo(std::string_view text, int64_t limit);

}  // namespace cameo
