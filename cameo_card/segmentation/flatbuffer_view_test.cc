#include "segmentation/flatbuffer_view.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace cameo::flatbuffer {
namespace {

// A hand-laid buffer: root offset, a vtable of two fields, a table holding
// int32 42 and an offset to the vector {7, -3}.
//   0: root -> 12        4: vtable {size 8, table 12 bytes, field0 @4, field1 @8}
//  12: table {soffset 8 -> vtable at 4, 42, uoffset 4 -> 24}   24: vector {2: 7, -3}
std::vector<uint8_t> sampleBuffer() {
  std::vector<uint8_t> bytes(36);
  auto put32 = [&](size_t at, int32_t v) { std::memcpy(&bytes[at], &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&bytes[at], &v, 2); };
  put32(0, 12);
  put16(4, 8), put16(6, 12), put16(8, 4), put16(10, 8);
  put32(12, 8), put32(16, 42), put32(20, 4);
  put32(24, 2), put32(28, 7), put32(32, -3);
  return bytes;
}

TEST(FlatbufferView, ReadsFieldsDefaultsAndVectors) {
  std::vector<uint8_t> bytes = sampleBuffer();
  Table root = Table::root(bytes);
  EXPECT_EQ(root.int32Field(0, 0), 42);
  EXPECT_EQ(root.int32Field(2, 99), 99);  // beyond the vtable: absent
  Vector vector = root.vectorField(1, 4);
  ASSERT_EQ(vector.size(), 2u);
  EXPECT_EQ(vector.int32At(0), 7);
  EXPECT_EQ(vector.int32At(1), -3);
  EXPECT_THROW(vector.int32At(2), FlatbufferError);
}

TEST(FlatbufferView, RejectsEveryOutOfRangeReference) {
  struct Case {
    const char* name;
    size_t at;      // where to patch
    int64_t value;  // 32-bit value written there (or 16-bit when small16)
    bool small16;
    size_t keepBytes;
  };
  const Case cases[] = {
      {"root offset past the end", 0, 1000, false, 36},
      {"vtable before the buffer", 12, 100, false, 36},
      {"vtable size odd", 4, 7, true, 36},
      {"table size past the end", 6, 400, true, 36},
      {"field outside its table", 8, 40, true, 36},
      {"vector count too large", 24, 1 << 30, false, 36},
      {"vector cut short", 0, 12, false, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = sampleBuffer();
    if (c.small16) {
      uint16_t v = uint16_t(c.value);
      std::memcpy(&bytes[c.at], &v, 2);
    } else {
      int32_t v = int32_t(c.value);
      std::memcpy(&bytes[c.at], &v, 4);
    }
    bytes.resize(c.keepBytes);
    EXPECT_THROW(
        {
          Table root = Table::root(bytes);
          root.int32Field(0, 0);
          root.vectorField(1, 4).int32At(1);
        },
        FlatbufferError);
  }
}

}  // namespace
}  // namespace cameo::flatbuffer
