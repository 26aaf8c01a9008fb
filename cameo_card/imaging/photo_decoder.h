#pragma once
// Everything the imaging layer asks of libvips: reading photographs (with
// their colour profiles, pixel formats and shrink-on-load) and resizing
// small RGB buffers. Nothing else in the program includes libvips; the
// public entry points (initImaging, resampleRgb8) are declared in image.h.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/render_node.h"

namespace cameo {

// Reads the header of an encoded photograph in one of the accepted formats
// (JPEG, PNG, WebP, HEIF/AVIF, TIFF, GIF, JPEG 2000, JPEG XL); returns
// nullptr when the bytes are not such an image, or are a JPEG whose picture
// data ends early (checked here, in full: see jpeg_scan_check.h; other
// formats are checked as they decode). The node decodes its pixels
// on first use into 8-bit sRGB RGBA (profiles applied, grey, palette, CMYK and
// 16-bit converted), and answers shrunk RGB renders by shrinking while it
// decodes where the format allows. Decode failures throw ImagingError.
// *orientation, when given, gets the orientation the file records (EXIF's
// 1 to 8, 1 when it records none); the pixels are never turned by it.
RenderNodePtr decodePhotoNode(std::shared_ptr<const std::string> encodedBytes, int* orientation = nullptr);

// Resizes straight RGBA (width x height, top row first) to newWidth x
// newHeight and drops alpha. Throws ImagingError.
std::vector<uint8_t> resizeRgbaToRgb8(std::vector<uint8_t> rgba, int64_t width, int64_t height, int newWidth,
                                      int newHeight);

}  // namespace cameo
