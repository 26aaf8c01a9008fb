// Helpers shared by the segmentation tests and benchmark: reading the small
// committed portrait (binary PPM) and making synthetic images.
#pragma once

#include <filesystem>

#include "segmentation/person_mask.h"

namespace cameo::testing {

// Reads a binary PPM (P6, maxval 255). Throws std::runtime_error.
RgbImage readPpm(const std::filesystem::path& file);

// The committed 256 x 256 portrait (testdata/astronaut_256.ppm).
RgbImage portrait256();

RgbImage uniformImage(int64_t width, int64_t height, uint8_t grey);

// Bilinear enlargement of an RGB image (for guides larger than a sample).
RgbImage resizeRgb(const RgbImage& source, int64_t width, int64_t height);

}  // namespace cameo::testing
