/*
 * Supplies the pixels a recipe starts from, and keeps computed ones for reuse. Decoding and
 * keeping wait for the first use, so building a recipe costs no pixel work; a once-flag lets one
 * thread fill the buffer while others wait, after which it is only read. Stored bytes run top row
 * first. A render clips the area to the extent, clears the rest and converts the stored rows to
 * premultiplied floats.
 */
#include "imaging/source_nodes.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "imaging/strip_render.h"

namespace cameo {
namespace {

// Its isClear answer lets the factories for transforms, crops and kept nodes skip their work.
// Rendering never looks at the extent, which may therefore be infinite.
class ClearNode final : public RenderNode {
 public:
  using RenderNode::RenderNode;
  bool isClear() const override { return true; }
  void render(const PixelArea& area, float* rgba) const override {
    std::fill_n(rgba, area.pixelCount() * kChannels, 0.0f);
  }
};

// Straight 8-bit RGBA in memory, produced on first use.
class PixelsNode final : public RenderNode {
 public:
  PixelsNode(Rect extentRect, bool opaque, std::function<PixelBuffer()> produce, ShrunkDecoder produceShrunk)
      : RenderNode(extentRect),
        opaque_(opaque),
        produce_(std::move(produce)),
        produceShrunk_(std::move(produceShrunk)) {}

  bool isOpaque() const override { return opaque_; }
  // Shares the once-only decode with render, so a later render finds the pixels ready. A failed
  // decode throws from here too.
  void prepare() const override { pixels(); }

  void render(const PixelArea& area, float* rgba) const override {
    const PixelArea inside = area.intersection(PixelArea::of(extent));
    clearOutside(area, inside, rgba, kChannels);
    // An area that misses the image returns before the pixels are asked for, and so never triggers
    // a decode.
    if (inside.isEmpty()) return;
    const PixelBuffer& pixels = this->pixels();
    const PixelArea all = PixelArea::of(extent);
    for (int64_t row = inside.y; row < inside.y + inside.height; ++row) {
      const uint8_t* from = pixels.data() + (bufferRow(all, row) * all.width + (inside.x - all.x)) * kChannels;
      float* to = rgba + (bufferRow(area, row) * area.width + (inside.x - area.x)) * kChannels;
      if (opaque_) {
        // At alpha 255 straight and premultiplied values are equal, so widening the bytes is
        // enough. Otherwise a red of 200 at alpha 51 has to become 200 * 51 / 255 = 40.
        for (int64_t i = 0; i < inside.width * kChannels; ++i) to[i] = from[i];
      } else {
        premultiplyRow(from, inside.width, to);
      }
    }
  }

  std::optional<std::vector<uint8_t>> renderShrunkRgb8(int width, int height) const override {
    if (!produceShrunk_) return std::nullopt;
    // The callback decodes only if it is called, and hands out a reference to this node's own
    // buffer, so it must not be used after the node is gone.
    return produceShrunk_(width, height, [this]() -> const PixelBuffer& { return pixels(); });
  }

 private:
  // Produced once; a failure is kept and met again by every later use, so
  // the first error's message is the one reported.
  const PixelBuffer& pixels() const {
    // The exception is caught inside the call because one that escaped would leave the flag unset,
    // and the next caller would decode again.
    std::call_once(once_, [this] {
      try {
        pixels_ = produce_();
        // Render computes its row pointers from the extent alone, so a shorter buffer would be
        // read past its end. An image of 4 x 3 pixels needs 48 bytes.
        const size_t expected = size_t(extent.width) * size_t(extent.height) * kChannels;
        if (pixels_.size() != expected)
          throw std::runtime_error("decoded pixels do not match the image size (" + std::to_string(pixels_.size()) +
                                   " bytes for " + std::to_string(expected) + ")");
      } catch (...) {
        error_ = std::current_exception();
      }
    });
    if (error_) std::rethrow_exception(error_);
    return pixels_;
  }

  bool opaque_;
  std::function<PixelBuffer()> produce_;
  ShrunkDecoder produceShrunk_;
  mutable std::once_flag once_;
  mutable PixelBuffer pixels_;
  mutable std::exception_ptr error_;
};

// One byte per pixel, grey and opaque.
class GreyNode final : public RenderNode {
 public:
  // The buffer must hold width * height bytes, as the renders index it by the extent.
  GreyNode(std::vector<uint8_t> grey, int64_t width, int64_t height)
      : RenderNode({0, 0, double(width), double(height)}), grey_(std::move(grey)) {}

  bool isOpaque() const override { return true; }
  void render(const PixelArea& area, float* rgba) const override {
    const PixelArea inside = area.intersection(PixelArea::of(extent));
    clearOutside(area, inside, rgba, kChannels);
    const int64_t width = int64_t(extent.width), height = int64_t(extent.height);
    for (int64_t row = inside.y; row < inside.y + inside.height; ++row) {
      const uint8_t* from = grey_.data() + (height - 1 - row) * width + inside.x;
      float* to = rgba + (bufferRow(area, row) * area.width + (inside.x - area.x)) * kChannels;
      for (int64_t i = 0; i < inside.width; ++i) {
        to[i * 4] = to[i * 4 + 1] = to[i * 4 + 2] = from[i];
        to[i * 4 + 3] = kMax;
      }
    }
  }
  void renderRed(const PixelArea& area, float* red) const override {
    const PixelArea inside = area.intersection(PixelArea::of(extent));
    clearOutside(area, inside, red, 1);
    const int64_t width = int64_t(extent.width), height = int64_t(extent.height);
    for (int64_t row = inside.y; row < inside.y + inside.height; ++row) {
      const uint8_t* from = grey_.data() + (height - 1 - row) * width + inside.x;
      float* to = red + bufferRow(area, row) * area.width + (inside.x - area.x);
      for (int64_t i = 0; i < inside.width; ++i) to[i] = from[i];
    }
  }

 private:
  std::vector<uint8_t> grey_;
};

// Keeps its input's pixels, computed once on first use on every core, as
// premultiplied 8-bit values (or just the red channel, for a mask).
class KeptNode final : public RenderNode {
 public:
  explicit KeptNode(RenderNodePtr input) : RenderNode(input->extent), input_(std::move(input)) {}

  bool isOpaque() const override { return input_->isOpaque(); }
  void render(const PixelArea& area, float* rgba) const override {
    // Colour and red are kept separately, each on its first use, so a node read just as a mask
    // never computes four channels. If keep throws, the flag stays unset and the next render tries
    // again.
    std::call_once(rgbaOnce_, [this] { rgba_ = keep(kChannels); });
    copyOut(rgba_, kChannels, area, rgba);
  }
  void renderRed(const PixelArea& area, float* red) const override {
    std::call_once(redOnce_, [this] { red_ = keep(1); });
    copyOut(red_, 1, area, red);
  }

 private:
  PixelBuffer keep(int bands) const {
    const PixelArea all = PixelArea::of(extent);
    PixelBuffer kept(static_cast<size_t>(all.pixelCount() * bands));
    forStripsInParallel(all.height, [&](int64_t firstRow, int64_t rows) {
      // firstRow counts from the top, canvas rows from the bottom. With all.y 0, height 100,
      // firstRow 0 and 32 rows, the strip covers canvas rows 68 to 99.
      const PixelArea strip{all.x, all.y + all.height - firstRow - rows, all.width, rows};
      const size_t count = size_t(strip.pixelCount() * bands);
      const auto pixels = std::make_unique_for_overwrite<float[]>(count);
      bands == 1 ? input_->renderRed(strip, pixels.get()) : input_->render(strip, pixels.get());
      // Strips cover separate rows and so write to separate parts of the buffer, which needs no
      // lock.
      uint8_t* to = kept.data() + firstRow * all.width * bands;
      // Premultiplied bytes would lose the colour of faint pixels.
      if (storesStraight(bands)) return unpremultiplyRow(pixels.get(), strip.pixelCount(), to);
      toBytes(pixels.get(), int64_t(count), to);
    });
    return kept;
  }

  void copyOut(const PixelBuffer& kept, int bands, const PixelArea& area, float* out) const {
    const PixelArea all = PixelArea::of(extent);
    const PixelArea inside = area.intersection(all);
    clearOutside(area, inside, out, bands);
    for (int64_t row = inside.y; row < inside.y + inside.height; ++row) {
      const uint8_t* from = kept.data() + (bufferRow(all, row) * all.width + (inside.x - all.x)) * bands;
      float* to = out + (bufferRow(area, row) * area.width + (inside.x - area.x)) * bands;
      // Has to match the choice made in keep, or the bytes would be read in the wrong form.
      if (storesStraight(bands)) {
        premultiplyRow(from, inside.width, to);
        continue;
      }
      for (int64_t i = 0; i < inside.width * bands; ++i) to[i] = from[i];
    }
  }

  // At alpha 2 a premultiplied byte can only be 0, 1 or 2, which leaves three levels of colour;
  // straight bytes avoid that. Opaque pixels and the lone red channel lose nothing this way and
  // skip the conversion.
  bool storesStraight(int bands) const { return bands == kChannels && !input_->isOpaque(); }

  RenderNodePtr input_;
  mutable std::once_flag rgbaOnce_, redOnce_;
  mutable PixelBuffer rgba_, red_;
};

}  // namespace

RenderNodePtr makeClearNode(Rect extent) { return std::make_shared<ClearNode>(extent); }

RenderNodePtr makeDeferredPixelsNode(Rect extent, bool opaque, std::function<PixelBuffer()> decode,
                                     ShrunkDecoder decodeShrunk) {
  return std::make_shared<PixelsNode>(extent, opaque, std::move(decode), std::move(decodeShrunk));
}

RenderNodePtr makeGreyNode(std::vector<uint8_t> grey, int64_t width, int64_t height) {
  return std::make_shared<GreyNode>(std::move(grey), width, height);
}

RenderNodePtr makeKeptNode(RenderNodePtr input) {
  // Keeping allocates a buffer for the whole extent, so an infinite one cannot be kept, and clear
  // or empty inputs have nothing worth storing.
  if (input->isClear() || input->extent.isInfinite() || input->extent.isEmpty()) return input;
  return std::make_shared<KeptNode>(std::move(input));
}

}  // namespace cameo
