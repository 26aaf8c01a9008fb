#include "intake/base64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace cameo {

namespace {

// Groups are stored as one 32-bit word whose low three bytes come first.
static_assert(std::endian::native == std::endian::little, "base64 decoder assumes a little-endian machine");

constexpr size_t kCharsPerGroup = 4;
constexpr size_t kBytesPerGroup = 3;
// A table entry with this bit set marks a character outside the alphabet; no
// valid group ever sets it, since three decoded bytes fill only bits 0..23.
constexpr uint32_t kInvalidBit = uint32_t{1} << 24;
constexpr uint32_t kInvalidEntry = 0x01FFFFFF;

constexpr int sextetOf(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// One table per position in a group of four characters, each holding the
// character's six bits already moved to where they land among the group's
// three bytes (byte 0 in bits 0..7, byte 1 in bits 8..15, byte 2 in 16..23),
// so a group decodes with four lookups and three ORs, and one test of
// kInvalidBit over the OR of all groups finds any bad character.
using PositionTable = std::array<uint32_t, 256>;

constexpr PositionTable makeTable(int position) {
  PositionTable table{};
  for (int c = 0; c < 256; ++c) {
    const int sextet = sextetOf(static_cast<unsigned char>(c));
    if (sextet < 0) {
      table[c] = kInvalidEntry;
      continue;
    }
    const uint32_t s = uint32_t(sextet);
    switch (position) {
      case 0: table[c] = s << 2; break;                                   // byte 0, high six bits
      case 1: table[c] = (s >> 4) | ((s & 0x0F) << 12); break;            // byte 0 low two, byte 1 high four
      case 2: table[c] = ((s >> 2) << 8) | ((s & 0x03) << 22); break;     // byte 1 low four, byte 2 high two
      default: table[c] = s << 16; break;                                 // byte 2, low six bits
    }
  }
  return table;
}

constexpr PositionTable kTable0 = makeTable(0);
constexpr PositionTable kTable1 = makeTable(1);
constexpr PositionTable kTable2 = makeTable(2);
constexpr PositionTable kTable3 = makeTable(3);

inline uint32_t decodeGroup(const unsigned char* in) {
  return kTable0[in[0]] | kTable1[in[1]] | kTable2[in[2]] | kTable3[in[3]];
}

}  // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.empty() || text.size() % kCharsPerGroup != 0) return std::nullopt;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const size_t groupCount = text.size() / kCharsPerGroup;

  // The last group may carry padding; the padding decides how many of its
  // bytes are real.
  const unsigned char* last = in + (groupCount - 1) * kCharsPerGroup;
  size_t lastGroupBytes = kBytesPerGroup;
  unsigned char lastChars[kCharsPerGroup] = {last[0], last[1], last[2], last[3]};
  if (last[3] == '=') {
    lastGroupBytes = last[2] == '=' ? 1 : 2;
    lastChars[3] = 'A';
    if (last[2] == '=') lastChars[2] = 'A';
  }

  // One spare byte lets every group store four bytes at once.
  std::string decoded((groupCount - 1) * kBytesPerGroup + kBytesPerGroup + 1, '\0');
  auto* out = reinterpret_cast<unsigned char*>(decoded.data());
  uint32_t seen = 0;
  for (size_t g = 0; g + 1 < groupCount; ++g) {
    const uint32_t group = decodeGroup(in + g * kCharsPerGroup);
    seen |= group;
    std::memcpy(out + g * kBytesPerGroup, &group, sizeof group);  // little-endian: bytes 0..2 first
  }
  const uint32_t lastGroup = decodeGroup(lastChars);
  seen |= lastGroup;
  if (seen & kInvalidBit) return std::nullopt;
  std::memcpy(out + (groupCount - 1) * kBytesPerGroup, &lastGroup, sizeof lastGroup);
  decoded.resize((groupCount - 1) * kBytesPerGroup + lastGroupBytes);
  return decoded;
}

std::string encodeBase64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string text((bytes.size() + kBytesPerGroup - 1) / kBytesPerGroup * kCharsPerGroup, '=');
  char* out = text.data();
  size_t i = 0;
  for (; i + kBytesPerGroup <= bytes.size(); i += kBytesPerGroup, out += kCharsPerGroup) {
    const uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = kAlphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    const uint32_t v = uint32_t(in[i]) << 16 | (rest == 2 ? uint32_t(in[i + 1]) << 8 : 0);
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    if (rest == 2) out[2] = kAlphabet[(v >> 6) & 63];
  }
  return text;
}

}  // namespace cameo
