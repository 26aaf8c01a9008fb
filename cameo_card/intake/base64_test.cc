/*
 * Checks decodeBase64 by a round trip and by refusals, and encodeBase64 against fixed pairs. The
 * round trip uses an encoder written out below, not encodeBase64, so a mistake shared by the
 * library's two directions could not cancel out.
 */
#include "intake/base64.h"

#include <gtest/gtest.h>

#include <random>

namespace cameo {
namespace {

// A plain encoder to check the decoder against.
std::string referenceEncode(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The uint8_t step matters where char is signed: a byte such as 0xFB would otherwise widen to
    // 0xFFFFFFFB and set bits outside its own eight.
    const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
    // For "foo", v is 0x666F6F and the shifts 18, 12, 6 and 0 give 25, 38, 61 and 47, hence
    // "Zm9v".
    for (int shift = 18; shift >= 0; shift -= 6) text += alphabet[(v >> shift) & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest == 1) {
    const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    text += {alphabet[v >> 18], alphabet[(v >> 12) & 63], '=', '='};
  } else if (rest == 2) {
    const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8;
    text += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
  }
  return text;
}

TEST(Base64, DecodesWhatAPlainEncoderWrites) {
  std::mt19937 random(7);
  // Every length from 1 to 200 covers all three padding forms many times over;
  // random bytes reach every character of the alphabet.
  for (size_t length = 1; length <= 200; ++length) {
    std::string bytes(length, '\0');
    for (char& b : bytes) b = char(random());
    const std::string text = referenceEncode(bytes);
    SCOPED_TRACE(text);
    const std::optional<std::string> decoded = decodeBase64(text);
    // Stops the test on a refusal, since dereferencing the empty optional below would be
    // undefined.
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, bytes);
  }
}

TEST(Base64, EncodesTheStandardTestVectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/"},
  };
  for (const auto& [bytes, text] : vectors) EXPECT_EQ(encodeBase64(bytes), text);
}

TEST(Base64, RefusesAnythingButStrictStandardBase64) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Texts whose length is not a multiple of four are turned away before any table lookup; the
  // space and tab cases have eight characters, so they do reach the tables. The NUL case passes
  // its length explicitly, as a plain literal would end after three characters and be refused for
  // its length instead.
  const Case cases[] = {
      {"empty", ""},
      {"missing padding (1 short)", "QUI"},
      {"missing padding (2 short)", "QQ"},
      {"single character", "Q"},
      {"line feed between groups", "QUJD\nQUJD"},
      {"carriage return and line feed", "QUJD\r\nQUJD"},
      {"trailing line feed", "QUJDQUJD\n"},
      {"space", "QUJD QUJ"},
      {"tab", "QUJD\tQUJ"},
      {"URL-safe minus", "QU-D"},
      {"URL-safe underscore", "QU_D"},
      {"padding in the middle", "QQ==QUJD"},
      {"padding in the middle of a group", "Q=JD"},
      {"three padding characters", "Q==="},
      {"only padding", "===="},
      {"data after padding in the last group", "QU=D"},
      {"non-ASCII letter", "QUJ\xc3\xa9"},
      {"NUL byte", std::string("QUJ\0", 4)},
      {"bad character in the last group only", "QUJDQUJ*"},
      {"bad character in the first of many groups", "*UJDQUJDQUJDQUJD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decodeBase64(c.text).has_value());
  }
}

}  // namespace
}  // namespace cameo
