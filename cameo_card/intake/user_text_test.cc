/*
 * Checks trimming and character counting on small tables of UTF-8 texts, without files or images.
 * Each row is independent and carries its own name for the failure trace; the counting rows also
 * carry the limit they are counted against.
 */
#include "intake/user_text.h"

#include <gtest/gtest.h>

namespace cameo {
namespace {

std::string repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(UserText, TrimsWhitespaceAndNewlinesAtBothEndsOnly) {
  struct Case {
    const char* name;
    std::string text;
    std::string trimmed;
  };
  // In the last row the malformed bytes are outermost, so trimming stops at once from both ends
  // and the spaces next to them stay.
  const Case cases[] = {
      {"nothing to trim", "Ada", "Ada"},
      {"ASCII controls U+0009..U+000D", "\t\n\v\f\r Ada \r\n\t", "Ada"},
      {"no-break space U+00A0", "\u00a0Ada\u00a0", "Ada"},
      {"next line U+0085", "\u0085Ada\u0085", "Ada"},
      {"line separator U+2028, paragraph separator U+2029", "\u2028Ada\u2029", "Ada"},
      {"ideographic space U+3000, em space U+2003", "\u3000\u2003Ada\u3000", "Ada"},
      {"inner whitespace kept", " Ada \t Lovelace\n", "Ada \t Lovelace"},
      {"zero-width space is not whitespace", "\u200bAda\u200b", "\u200bAda\u200b"},
      {"only whitespace", " \t\r\n\u00a0\u2028\u3000", ""},
      {"empty", "", ""},
      {"accent at the end kept", "Ade\u0301 ", "Ade\u0301"},
      {"malformed bytes count as text", "\xff Ada \xfe", "\xff Ada \xfe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trimWhitespaceAndNewlines(c.text), c.trimmed);
  }
}

TEST(UserText, CountsUserPerceivedCharacters) {
  struct Case {
    const char* name;
    std::string text;
    int64_t limit;
    int64_t count;
  };
  // The ZWJ row joins three emoji with two joiners, five code points that count as 1. The last row
  // has 10,000 letters but yields 81, limit + 1, which tells a caller only that the text is too
  // long.
  const Case cases[] = {
      {"empty", "", 80, 0},
      {"ASCII", repeated("a", 80), 80, 80},
      {"letter with combining accent counts once", repeated("e\u0301", 80), 80, 80},
      {"letter with two combining marks", repeated("a\u0308\u0304", 5), 80, 5},
      {"flag of two regional indicators counts once", repeated("\U0001F1EB\U0001F1F7", 80), 80, 80},
      {"emoji ZWJ sequence counts once", "\U0001F469\u200D\U0001F469\u200D\U0001F467", 80, 1},
      {"CR LF counts once", "a\r\nb", 80, 3},
      {"Hangul syllable from jamo", "\u1100\u1161\u11a8", 80, 1},
      {"counting stops one past the limit", repeated("ab", 5000), 80, 81},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(countCharactersUpTo(c.text, c.limit), c.count);
  }
}

}  // namespace
}  // namespace cameo
