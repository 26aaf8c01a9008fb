#pragma once
// The canvas of a run: the photograph's size in whole pixels. Every layer
// covers exactly (0, 0, width, height) in canvas coordinates, and the result
// document reports this size.

#include <cstdint>

namespace cameo {

struct Canvas {
  int64_t width = 0;
  int64_t height = 0;
  bool operator==(const Canvas&) const = default;
};

}  // namespace cameo
