#pragma once
// An immutable, lazily evaluated image in canvas coordinates (origin at the
// bottom-left corner, y up). Operations only describe new images; pixels are
// computed when an image is rendered (writePng, renderRgb8). Colour is held
// premultiplied by alpha; everything outside an image's extent is transparent.
//
// Each Image is a node of a recipe (render_node.h). A render streams the
// whole recipe in strips of rows on every core, fused per strip, without
// materialising intermediate layers. libvips decodes the photographs and
// shrinks them on load; the per-pixel work is ours, since the generic vips
// operations cost several times more per pixel on this kind of recipe.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "imaging/edge_colours.h"
#include "imaging/geometry.h"
#include "imaging/imaging_error.h"
#include "imaging/png_writer.h"

namespace cameo {

// How a transform samples beyond the edge of its input.
enum class EdgeMode {
  kTransparent,  // outside the extent is clear, so edges fade out
  kClamp,        // the edge pixels continue; for masks stretched over a canvas
};

class RenderNode;

class Image {
 public:
  // Reads the header of an encoded photograph. Accepts the common photo
  // formats (JPEG, PNG, WebP, HEIF/AVIF, TIFF, GIF, JPEG 2000, JPEG XL) and
  // nothing else; no pixel is decoded here. The orientation a file records is
  // not applied. Embedded colour profiles are converted to sRGB when pixels
  // are computed; every photograph becomes 8-bit RGBA. The extent is
  // (0, 0, width, height). Returns nullopt when the bytes are not such an image.
  // Pixels are decoded on the first render and kept for later ones.
  static std::optional<Image> decode(std::shared_ptr<const std::string> encodedBytes);

  // Straight (not premultiplied) 8-bit RGBA pixels, row 0 at the top, extent
  // (left, bottom, width, height): the block's bottom-left corner in canvas
  // coordinates. The bytes are taken over, not copied.
  static Image fromStraightRgba8(std::vector<uint8_t> rgba, int64_t width, int64_t height, int64_t left = 0,
                                 int64_t bottom = 0);

  // An endless fully transparent image.
  static Image clear();

  // A grey, opaque image from one byte per pixel: grey = byte / 255, row 0 at
  // the top, extent (0, 0, width, height). The bytes are copied.
  static Image fromMask(const uint8_t* base, int64_t width, int64_t height, int64_t bytesPerRow);

  Rect extent() const;

  // The orientation a decoded photograph's file records for display (EXIF's
  // 1 to 8: 1 upright, 6 turned a quarter clockwise to be seen, ...); 1 for
  // every other image, including those made from a photograph. Never
  // applied to the pixels: it only tells how people stand in them.
  int recordedOrientation() const { return recordedOrientation_; }

  // Point p of this image moves to transform(p). Sampling is bilinear.
  Image transformed(const AffineTransform& transform, EdgeMode edges = EdgeMode::kTransparent) const;
  // Only the part inside rect (whole pixels) remains.
  Image cropped(const Rect& rect) const;
  // this where mask is white, background where it is black, proportional
  // between (mask value = its red component); on premultiplied colour.
  Image blendedWithMask(const Image& background, const Image& mask) const;
  // This image where mask is white, clear where it is black, its alpha scaled
  // by the mask (its red component) between. Where the mask is full the
  // colour is exactly this image's; where it is partly transparent, it is
  // moved by edgeColours (may be null: unchanged). Throws ImagingError when
  // edgeColours' planes do not match its size.
  Image cutOut(const Image& mask, std::shared_ptr<const EdgeColours> edgeColours) const;
  // On sRGB-encoded colour in 0..1: brightness is added to R, G and B;
  // saturation mixes with the Rec. 709 luma (1 keeps, 0 greys); results are
  // clamped to 0..1; alpha is untouched.
  Image colorControls(double brightness, double saturation) const;
  // Source-over: this image on top of below.
  Image compositedOver(const Image& below) const;

  // Starts the one-time work of a first render (decoding a photograph's
  // pixels) on another thread, so that it overlaps other work; renders that
  // come meanwhile wait for it. The returned thread is joined when destroyed;
  // a failure there is left for the render to meet and report.
  std::jthread prepareInBackground() const;

  // The same image, whose pixels are computed once, on first render, and
  // then kept in memory for later renders. For small layers that several
  // outputs share (a mask stretched over the canvas).
  Image keptAfterFirstRender() const;

  // Renders the extent as an 8-bit RGBA PNG tagged as sRGB. The extent must be
  // finite and non-empty. Throws ImagingError naming the file.
  void writePng(const std::filesystem::path& file) const;

  // The same PNG's bytes, made in memory (to be written later with
  // writePngBytes); the settings choose the threads and may stop it.
  // Throws ImagingError.
  std::string encodePng(const PngSettings& settings = {}) const;

  // Renders the extent resampled to width x height as RGB (alpha dropped), top
  // row first, for analysis. An untouched photograph is shrunk while it is
  // decoded where the format allows. Throws ImagingError.
  std::vector<uint8_t> renderRgb8(int width, int height) const;

  // Renders the extent as straight (not premultiplied) RGBA bytes, top row
  // first; for tests and small images.
  std::vector<uint8_t> renderRgba8() const;

  explicit Image(std::shared_ptr<const RenderNode> node) : node_(std::move(node)) {}

 private:
  std::shared_ptr<const RenderNode> node_;
  int recordedOrientation_ = 1;
};

// Resamples a tightly packed RGB8 buffer (top row first) to another size,
// averaging when it shrinks. Throws ImagingError.
std::vector<uint8_t> resampleRgb8(const uint8_t* pixels, int width, int height, int newWidth, int newHeight);

// Sets the imaging library up once per process: the loaders that may read
// untrusted input, threading. Called by Image itself; safe to call again.
void initImaging();

}  // namespace cameo
