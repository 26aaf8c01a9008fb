#include "imaging/pixel_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace cameo {
namespace {

// Small stores live on the heap and large ones are mapped; both start
// zeroed, take writes to their last byte, and move without copying, and a
// taken-over vector keeps its bytes.
TEST(PixelBuffer, ZeroedWritableAndMovedWhateverTheSize) {
  for (size_t size : {size_t(0), size_t(100), size_t(1) << 20, (size_t(1) << 20) + 12345, size_t(48) << 20}) {
    SCOPED_TRACE(size);
    PixelBuffer buffer(size);
    ASSERT_EQ(buffer.size(), size);
    if (size == 0) continue;
    EXPECT_TRUE(std::all_of(buffer.data(), buffer.data() + size, [](uint8_t byte) { return byte == 0; }));
    buffer.data()[0] = 7;
    buffer.data()[size - 1] = 9;
    const uint8_t* where = buffer.data();

    PixelBuffer moved(std::move(buffer));
    EXPECT_EQ(moved.data(), where);
    EXPECT_EQ(buffer.size(), 0u);
    PixelBuffer assigned(16);
    assigned = std::move(moved);
    ASSERT_EQ(assigned.data(), where);
    EXPECT_EQ(assigned.data()[0], 7);
    EXPECT_EQ(assigned.data()[size - 1], 9);
  }
  std::vector<uint8_t> bytes = {1, 2, 3};
  const uint8_t* where = bytes.data();
  PixelBuffer taken(std::move(bytes));
  EXPECT_EQ(taken.data(), where);
  EXPECT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken.data()[2], 3);
}

}  // namespace
}  // namespace cameo
