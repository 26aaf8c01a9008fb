/*
 * Implements the recipe's node kinds and the factories that hand them out as RenderNodePtr. A
 * render call travels from the outermost node down to the sources: each node works out the canvas
 * area it needs, asks its inputs for it and combines the premultiplied floats that come back.
 * Masks take the same path through renderRed, with one channel. The only state that changes after
 * construction is the pixel stores of PixelsNode and KeptNode, filled under std::call_once so that
 * concurrent renders can share them. renderStraightRgba8 drives a chain in strips and converts the
 * result to straight bytes.
 */
#include "imaging/render_nodes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace cameo {

// Right and top are exclusive edges. Columns 0 to 9 against 5 to 14 give left 5, right 10 and
// width 5; against 20 to 29 the difference is -10, which becomes width 0.
PixelArea PixelArea::intersection(const PixelArea& other) const {
  const int64_t left = std::max(x, other.x);
  const int64_t bottom = std::max(y, other.y);
  const int64_t right = std::min(x + width, other.x + other.width);
  const int64_t top = std::min(y + height, other.y + other.height);
  return {left, bottom, std::max<int64_t>(0, right - left), std::max<int64_t>(0, top - bottom)};
}

namespace {

constexpr float kMax = 255.0f;

// Nearest 8-bit value of a 0..255 float, clamped (halves round up). Plain
// arithmetic, so the loops around it vectorise.
inline uint8_t toByte(float value) { return uint8_t(std::clamp(value, 0.0f, kMax) + 0.5f); }
// Rows computed at a time when a whole image is walked: small enough that
// every node's scratch buffer stays in the low megabytes.
constexpr int64_t kStripRows = 32;

// Index of canvas row `row` in a buffer for `area` (top row first).
int64_t bufferRow(const PixelArea& area, int64_t row) { return area.y + area.height - 1 - row; }

// Copies the rows and columns of `part` (inside `area`) from a buffer for
// `part` into the buffer for `area`.
void placeInto(const PixelArea& area, float* out, const PixelArea& part, const float* partPixels, int channels) {
  for (int64_t row = part.y; row < part.y + part.height; ++row) {
    const float* from = partPixels + bufferRow(part, row) * part.width * channels;
    float* to = out + (bufferRow(area, row) * area.width + (part.x - area.x)) * channels;
    std::memcpy(to, from, size_t(part.width * channels) * sizeof(float));
  }
}

// Runs fn(firstRow, rowCount) over strips of rows on every core.
void forStripsInParallel(int64_t height, const std::function<void(int64_t, int64_t)>& fn) {
  // Rounds up so that a short last strip counts: 70 rows give (70 + 31) / 32 = 3 strips, the last
  // one 6 rows high.
  const int64_t strips = (height + kStripRows - 1) / kStripRows;
  // hardware_concurrency() may return 0 when the count is unknown, hence the floor of one. A
  // height of 0 gives no strips and so starts no threads.
  const int threads = int(std::min<int64_t>(strips, std::max(1u, std::thread::hardware_concurrency())));
  std::atomic<int64_t> next{0};
  std::exception_ptr error;
  std::mutex errorLock;
  // Declared last, so that its threads are joined before what they use goes.
  std::vector<std::jthread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      // Workers claim strips from a shared counter instead of taking fixed shares, so one slow
      // strip does not hold up the rest. Each index is handed out once, which lets fn write its
      // own rows without a lock.
      for (int64_t strip = next++; strip < strips; strip = next++) {
        try {
          const int64_t first = strip * kStripRows;
          fn(first, std::min(kStripRows, height - first));
        } catch (...) {
          std::lock_guard lock(errorLock);
          // An exception that left the thread's function would end the program, so the first one
          // is stored for the calling thread. Later ones are dropped, and the remaining strips
          // still run.
          if (!error) error = std::current_exception();
        }
      }
    });
  // Destroying the jthreads joins them, so error can be read below without taking the lock.
  workers.clear();
  if (error) std::rethrow_exception(error);
}

// Answers any area with zeros. Reporting isClear() lets BlendNode leave out its background render
// altogether.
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
  // Nothing is decoded here: size and opacity have to be known beforehand, because extent and
  // isOpaque() are answered without calling produce.
  PixelsNode(int64_t width, int64_t height, bool opaque, std::function<std::vector<uint8_t>()> produce)
      : RenderNode({0, 0, double(width), double(height)}), opaque_(opaque), produce_(std::move(produce)) {}

  bool isOpaque() const override { return opaque_; }
  void prepare() const override { pixels(); }

  void render(const PixelArea& area, float* rgba) const override {
    std::fill_n(rgba, area.pixelCount() * kChannels, 0.0f);
    const PixelArea inside = area.intersection(PixelArea::of(extent));
    if (inside.isEmpty()) return;
    // Fetched only after the overlap test, so a render wholly outside the image does not set off
    // the decoding.
    const std::vector<uint8_t>& pixels = this->pixels();
    const int64_t width = int64_t(extent.width), height = int64_t(extent.height);
    for (int64_t row = inside.y; row < inside.y + inside.height; ++row) {
      // The bytes run top row first while canvas rows count upwards: in an image 100 rows high,
      // canvas row 0 is read from stored row 99.
      const uint8_t* from = pixels.data() + ((height - 1 - row) * width + inside.x) * kChannels;
      float* to = rgba + (bufferRow(area, row) * area.width + (inside.x - area.x)) * kChannels;
      if (opaque_) {
        // At alpha 255 straight and premultiplied colour are equal, so the bytes are only widened
        // to float. A producer whose image is declared opaque must therefore set each alpha byte
        // to 255.
        for (int64_t i = 0; i < inside.width * kChannels; ++i) to[i] = from[i];
      } else {
        for (int64_t i = 0; i < inside.width; ++i) {
          const float alpha = from[i * 4 + 3];
          // Premultiplies: colour 200 at alpha 128 becomes 200 * 128 / 255, about 100.4.
          for (int c = 0; c < 3; ++c) to[i * 4 + c] = float(from[i * 4 + c]) * alpha / kMax;
          to[i * 4 + 3] = alpha;
        }
      }
    }
  }

 private:
  // Produced once; a failure is kept and met again by every later use, so
  // the first error's message is the one reported.
  const std::vector<uint8_t>& pixels() const {
    // The exception is caught inside the callable because call_once does not count a call that
    // throws as done, and the next caller would run produce_ again.
    std::call_once(once_, [this] {
      try {
        pixels_ = produce_();
        const size_t expected = size_t(extent.width) * size_t(extent.height) * kChannels;
        // render() indexes the bytes from the extent without bounds checks, so a buffer of another
        // size has to become an error before it is used.
        if (pixels_.size() != expected)
          throw std::runtime_error("decoded pixels do not match the image size (" + std::to_string(pixels_.size()) +
                                   " bytes for " + std::to_string(expected) + ")");
      } catch (...) {
        error_ = std::current_exception();
      }
    });
    // Each caller tests this after call_once has returned, which also guarantees that its thread
    // sees what the producing thread wrote.
    if (error_) std::rethrow_exception(error_);
    return pixels_;
  }

  bool opaque_;
  std::function<std::vector<uint8_t>()> produce_;
  mutable std::once_flag once_;
  mutable std::vector<uint8_t> pixels_;
  mutable std::exception_ptr error_;
};

// One byte per pixel, grey and opaque.
class GreyNode final : public RenderNode {
 public:
  // The vector must hold width * height bytes, top row first, since the render loops index it by
  // the extent.
  GreyNode(std::vector<uint8_t> grey, int64_t width, int64_t height)
      : RenderNode({0, 0, double(width), double(height)}), grey_(std::move(grey)) {}

  bool isOpaque() const override { return true; }
  void render(const PixelArea& area, float* rgba) const override {
    std::fill_n(rgba, area.pixelCount() * kChannels, 0.0f);
    const PixelArea inside = area.intersection(PixelArea::of(extent));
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
  // Does the same row walk as render() with one float per pixel. Grey pixels are opaque, so the
  // stored byte already is the premultiplied red.
  void renderRed(const PixelArea& area, float* red) const override {
    std::fill_n(red, area.pixelCount(), 0.0f);
    const PixelArea inside = area.intersection(PixelArea::of(extent));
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

// Bilinear resampling under an affine transform. Pixel centres: canvas pixel
// (i, j) has its centre at (i + 0.5, j + 0.5); an output centre is mapped
// back through the inverse transform and sampled between the four nearest
// input centres.
class TransformNode final : public RenderNode {
 public:
  // The base class is initialised before the members, so input->extent is read before input is
  // moved from. isOpaque() keeps its default of false, since unclamped edges blend with the
  // transparent pixels around the input.
  TransformNode(RenderNodePtr input, const AffineTransform& t, bool clampEdges)
      : RenderNode(t.apply(input->extent).integral()), input_(std::move(input)), clamp_(clampEdges) {
    const double det = t.a * t.d - t.b * t.c;
    // Inverts x' = a * x + c * y + tx and y' = b * x + d * y + ty. For a scale of 2 on both axes
    // with tx = 10, det is 4, the inverse a is 0.5 and the inverse tx is -20 / 4 = -5, so x' = 10
    // maps back to 0.
    inverse_ = {t.d / det, -t.b / det, -t.c / det, t.a / det, (t.c * t.ty - t.d * t.tx) / det,
                (t.b * t.tx - t.a * t.ty) / det};
  }

  void render(const PixelArea& area, float* rgba) const override { resample<kChannels>(area, rgba); }
  void renderRed(const PixelArea& area, float* red) const override { resample<1>(area, red); }

 private:
  struct Tap {
    int64_t index;  // the lower of the two input pixels
    float weight;   // of the upper one
  };

  // The input pixel index to sample at continuous index position u.
  Tap tapAt(double u, double lowest, double highest) const {
    // Clamped positions repeat the outermost pixel; unclamped ones may fall outside the input,
    // where it renders transparent, so edges fade. At the highest position the upper neighbour
    // lies one past the input, but its weight is 0.
    if (clamp_) u = std::clamp(u, lowest, highest);
    const double lower = std::floor(u);
    // floor, unlike a plain cast, keeps the weight between 0 and 1 for negative positions: u =
    // -0.25 gives index -1 and weight 0.75.
    return {int64_t(lower), float(u - lower)};
  }

  template <int kBands>
  void renderInput(const PixelArea& area, float* out) const {
    if constexpr (kBands == 1) input_->renderRed(area, out);
    else input_->render(area, out);
  }

  template <int kBands>
  void resample(const PixelArea& area, float* out) const {
    std::fill_n(out, area.pixelCount() * kBands, 0.0f);
    const PixelArea inside = area.intersection(PixelArea::of(extent));
    if (inside.isEmpty()) return;
    // Without rotation or shear a column's tap is the same for each row, so one list per axis
    // replaces a pair of taps per pixel.
    if (!isAxisAligned()) return resampleGeneral<kBands>(area, out, inside);
    const Rect& in = input_->extent;
    const double lowX = in.x, highX = in.maxX() - 1, lowY = in.y, highY = in.maxY() - 1;

    // Separable: every output column's and row's taps, then the input area they span.
    std::vector<Tap> xTaps, yTaps;
    // The halves convert between pixel indices and pixel centres. When shrinking to half size
    // (inverse a = 2, tx = 0), output column 3 has its centre at 3.5, which maps to 7.0 and index
    // position 6.5: input pixels 6 and 7 in equal parts.
    for (int64_t x = inside.x; x < inside.x + inside.width; ++x)
      xTaps.push_back(tapAt(inverse_.a * (double(x) + 0.5) + inverse_.tx - 0.5, lowX, highX));
    for (int64_t y = inside.y; y < inside.y + inside.height; ++y)
      yTaps.push_back(tapAt(inverse_.d * (double(y) + 0.5) + inverse_.ty - 0.5, lowY, highY));
    // Returns the first and last input pixel read; a tap also reads its upper neighbour, hence
    // high + 1. The whole list is searched because a mirroring transform makes the indices run
    // downwards. The list has to be non-empty, which the early return above ensures.
    auto span = [](const std::vector<Tap>& taps) {
      int64_t low = taps.front().index, high = taps.front().index;
      for (const Tap& tap : taps) {
        low = std::min(low, tap.index);
        high = std::max(high, tap.index);
      }
      return std::pair{low, high + 1};
    };
    const auto [x0, x1] = span(xTaps);
    const auto [y0, y1] = span(yTaps);
    // Both ends of a span are inclusive, so the sizes add one. The area may reach beyond the
    // input's extent; the input answers those pixels as transparent.
    const PixelArea source{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    std::vector<float> pixels(static_cast<size_t>(source.pixelCount() * kBands));
    renderInput<kBands>(source, pixels.data());

    std::vector<float> lowerRow(static_cast<size_t>(source.width * kBands)), blended(size_t(source.width * kBands));
    for (int64_t row = 0; row < inside.height; ++row) {
      const Tap& ty = yTaps[size_t(row)];
      // Vertical first, over the source row, then horizontal per output pixel.
      const float* below = pixels.data() + bufferRow(source, ty.index) * source.width * kBands;
      // Index + 1 is the next canvas row upwards, so it lies one line earlier in the buffer than
      // below.
      const float* above = pixels.data() + bufferRow(source, ty.index + 1) * source.width * kBands;
      // Blending the whole source row once spares each output pixel a vertical blend of its own
      // two neighbours.
      for (int64_t i = 0; i < source.width * kBands; ++i) blended[i] = below[i] + (above[i] - below[i]) * ty.weight;
      float* line = out + (bufferRow(area, inside.y + row) * area.width + (inside.x - area.x)) * kBands;
      for (int64_t col = 0; col < inside.width; ++col) {
        const Tap& tx = xTaps[size_t(col)];
        const float* left = blended.data() + (tx.index - source.x) * kBands;
        for (int b = 0; b < kBands; ++b) line[col * kBands + b] = left[b] + (left[kBands + b] - left[b]) * tx.weight;
      }
    }
  }

  // Rotations and shears: taps per pixel. Nothing in the program needs this
  // path for speed; it keeps the transform general.
  template <int kBands>
  void resampleGeneral(const PixelArea& area, float* out, const PixelArea& inside) const {
    const Rect& in = input_->extent;
    // Taps first, then the input area they span (clamping can move a tap far
    // from where the output pixel maps).
    std::vector<std::pair<Tap, Tap>> taps;
    taps.reserve(size_t(inside.pixelCount()));
    // The reversed extremes make the first tap set all four bounds. resample() has already
    // returned for an empty inside, so at least one tap follows.
    int64_t lowX = INT64_MAX, lowY = INT64_MAX, highX = INT64_MIN, highY = INT64_MIN;
    for (int64_t y = inside.y; y < inside.y + inside.height; ++y)
      for (int64_t x = inside.x; x < inside.x + inside.width; ++x) {
        const Point p = inverse_.apply(Point{double(x) + 0.5, double(y) + 0.5});
        const Tap tx = tapAt(p.x - 0.5, in.x, in.maxX() - 1), ty = tapAt(p.y - 0.5, in.y, in.maxY() - 1);
        taps.push_back({tx, ty});
        lowX = std::min(lowX, tx.index);
        highX = std::max(highX, tx.index + 1);
        lowY = std::min(lowY, ty.index);
        highY = std::max(highY, ty.index + 1);
      }
    const PixelArea source{lowX, lowY, highX - lowX + 1, highY - lowY + 1};
    std::vector<float> pixels(static_cast<size_t>(source.pixelCount() * kBands));
    renderInput<kBands>(source, pixels.data());
    auto at = [&](int64_t px, int64_t py, int band) {
      return pixels[size_t((bufferRow(source, py) * source.width + (px - source.x)) * kBands + band)];
    };
    // Taps are matched to pixels by order alone, so the loops below must visit rows and columns
    // exactly as the loops that filled the list.
    size_t next = 0;
    for (int64_t y = inside.y; y < inside.y + inside.height; ++y)
      for (int64_t x = inside.x; x < inside.x + inside.width; ++x) {
        const auto [tx, ty] = taps[next++];
        float* o = out + (bufferRow(area, y) * area.width + (x - area.x)) * kBands;
        for (int b = 0; b < kBands; ++b) {
          const float lower = at(tx.index, ty.index, b) + (at(tx.index + 1, ty.index, b) - at(tx.index, ty.index, b)) * tx.weight;
          const float upper =
              at(tx.index, ty.index + 1, b) + (at(tx.index + 1, ty.index + 1, b) - at(tx.index, ty.index + 1, b)) * tx.weight;
          o[b] = lower + (upper - lower) * ty.weight;
        }
      }
  }

  // A quarter turn has zero a and d but not zero b and c, so it takes the general path although
  // its edges stay parallel to the axes.
  bool isAxisAligned() const { return inverse_.b == 0 && inverse_.c == 0; }

  RenderNodePtr input_;
  AffineTransform inverse_;
  bool clamp_;
};

// A whole-pixel move: the same pixels, renamed.
class ShiftNode final : public RenderNode {
 public:
  ShiftNode(RenderNodePtr input, int64_t dx, int64_t dy)
      : RenderNode(AffineTransform::translation(double(dx), double(dy)).apply(input->extent)),
        input_(std::move(input)),
        dx_(dx),
        dy_(dy) {}
  bool isOpaque() const override { return input_->isOpaque(); }
  void render(const PixelArea& area, float* rgba) const override { input_->render(moved(area), rgba); }
  void renderRed(const PixelArea& area, float* red) const override { input_->renderRed(moved(area), red); }

 private:
  // Output column x shows input column x - dx: after a move of 5 to the right, columns 20 to 29
  // are answered from input columns 15 to 24. The size is unchanged, so the input can fill the
  // caller's buffer directly.
  PixelArea moved(const PixelArea& area) const { return {area.x - dx_, area.y - dy_, area.width, area.height}; }
  RenderNodePtr input_;
  int64_t dx_, dy_;
};

// Limits its input to a rectangle: what lies outside the extent is zero even where the input has
// colour there. One routine, cut(), serves both the four-channel and the red-only render.
class CropNode final : public RenderNode {
 public:
  CropNode(RenderNodePtr input, Rect extentRect) : RenderNode(extentRect), input_(std::move(input)) {}
  // Relies on the crop rectangle lying inside the input's extent, the only place where an opaque
  // input promises alpha 255.
  bool isOpaque() const override { return input_->isOpaque(); }
  void render(const PixelArea& area, float* rgba) const override { cut(area, rgba, kChannels); }
  void renderRed(const PixelArea& area, float* red) const override { cut(area, red, 1); }

 private:
  void cut(const PixelArea& area, float* out, int bands) const {
    const PixelArea inside = area.intersection(PixelArea::of(extent));
    auto draw = [&](const PixelArea& a, float* o) { bands == 1 ? input_->renderRed(a, o) : input_->render(a, o); };
    // An area wholly within the crop needs no clearing or copying, so the input writes straight
    // into the caller's buffer.
    if (inside.x == area.x && inside.y == area.y && inside.width == area.width && inside.height == area.height)
      return draw(area, out);
    std::fill_n(out, area.pixelCount() * bands, 0.0f);
    if (inside.isEmpty()) return;
    // The input fills a packed buffer exactly as wide as the area it is asked for, so a narrower
    // part needs its own buffer before it can be placed among the area's longer lines.
    std::vector<float> part(static_cast<size_t>(inside.pixelCount() * bands));
    draw(inside, part.data());
    placeInto(area, out, inside, part.data(), bands);
  }
  RenderNodePtr input_;
};

// Mixes two images by a mask, as input * m + background * (1 - m) on premultiplied channels, alpha
// included. render() does not clip to extentRect, so that rectangle must already enclose all that
// the mix leaves visible.
class BlendNode final : public RenderNode {
 public:
  BlendNode(RenderNodePtr input, RenderNodePtr background, RenderNodePtr mask, Rect extentRect)
      : RenderNode(extentRect), input_(std::move(input)), background_(std::move(background)), mask_(std::move(mask)) {}

  void render(const PixelArea& area, float* rgba) const override {
    const int64_t n = area.pixelCount();
    std::vector<float> weight(static_cast<size_t>(n));
    mask_->renderRed(area, weight.data());
    input_->render(area, rgba);
    // The background's term is zero here, so scaling by the mask is the whole result and the
    // second buffer is not needed.
    if (background_->isClear()) {
      for (int64_t i = 0; i < n; ++i)
        for (int c = 0; c < kChannels; ++c) rgba[i * 4 + c] *= weight[i] / kMax;
      return;
    }
    std::vector<float> below(static_cast<size_t>(n * kChannels));
    background_->render(area, below.data());
    for (int64_t i = 0; i < n; ++i) {
      // A mask value of 51 gives m = 0.2, so input 200 over background 100 becomes 40 + 80 = 120.
      const float m = weight[i] / kMax;
      for (int c = 0; c < kChannels; ++c) rgba[i * 4 + c] = rgba[i * 4 + c] * m + below[i * 4 + c] * (1 - m);
    }
  }

 private:
  RenderNodePtr input_, background_, mask_;
};

// The input cut out by the mask. Opaque mask pixels pass the input through
// untouched; soft ones, a few per cent of a photograph, also read the edge
// colours, so their cost stays off the rest.
class CutOutNode final : public RenderNode {
 public:
  // edges may be null; soft pixels are then only scaled by the mask, without a colour shift.
  CutOutNode(RenderNodePtr input, RenderNodePtr mask, std::shared_ptr<const EdgeColours> edges, Rect extentRect)
      : RenderNode(extentRect), input_(std::move(input)), mask_(std::move(mask)), edges_(std::move(edges)) {}

  void render(const PixelArea& area, float* rgba) const override {
    const int64_t n = area.pixelCount();
    std::vector<float> weight(static_cast<size_t>(n));
    mask_->renderRed(area, weight.data());
    input_->render(area, rgba);
    for (int64_t row = area.y; row < area.y + area.height; ++row) {
      const int64_t first = bufferRow(area, row) * area.width;
      for (int64_t col = 0; col < area.width; ++col) {
        const float m = weight[size_t(first + col)] / kMax;
        if (m >= 1) continue;
        float* p = rgba + (first + col) * 4;
        if (m <= 0) {
          std::fill_n(p, 4, 0.0f);
          continue;
        }
        // Runs before the scaling by m, while p still carries the input's own alpha. Pixels with
        // alpha 0 are passed over because shiftColour divides by it.
        if (edges_ && p[3] > 0) shiftColour(area.x + col, row, p);
        for (int c = 0; c < kChannels; ++c) p[c] *= m;
      }
    }
  }

 private:
  // Moves the colour of canvas pixel (x, row) by the edge colours' shift,
  // on straight colour, and leaves it premultiplied again.
  void shiftColour(int64_t x, int64_t row, float* p) const {
    const EdgeColours& edges = *edges_;
    // Pixel centres map proportionally; the planes run top row first.
    const double scaleX = double(edges.width) / extent.width, scaleY = double(edges.height) / extent.height;
    // Canvas rows count upwards, so the highest row of the extent becomes 0, matching the planes'
    // first row.
    const double topRow = extent.maxY() - 1 - double(row);
    // With planes a quarter as wide as the extent, column 10 from its left edge gives 10.5 * 0.25
    // - 0.5 = 2.125: plane columns 2 and 3, the latter at weight 0.125. Clamping makes pixels near
    // the border use the outermost sample.
    const double u = std::clamp((double(x) - extent.x + 0.5) * scaleX - 0.5, 0.0, double(edges.width - 1));
    const double v = std::clamp((topRow + 0.5) * scaleY - 0.5, 0.0, double(edges.height - 1));
    const int64_t x0 = int64_t(u), y0 = int64_t(v);
    // At the last plane column or row the upper neighbour is the sample itself, which keeps the
    // index inside the plane.
    const int64_t x1 = std::min(x0 + 1, edges.width - 1), y1 = std::min(y0 + 1, edges.height - 1);
    const float wx = float(u - double(x0)), wy = float(v - double(y0));
    auto shift = [&](int64_t sx, int64_t sy, int c) {
      const size_t i = size_t((sy * edges.width + sx) * 3 + c);
      // The shift is signed: foreground 90 against photograph 120 gives -30 and darkens the pixel.
      return float(edges.foreground[i]) - float(edges.photograph[i]);
    };
    const float alpha = p[3];
    for (int c = 0; c < 3; ++c) {
      const float top = shift(x0, y0, c) + (shift(x1, y0, c) - shift(x0, y0, c)) * wx;
      const float bottom = shift(x0, y1, c) + (shift(x1, y1, c) - shift(x0, y1, c)) * wx;
      // Premultiplied 100 at alpha 127.5 is straight 200; a shift of 70 makes 270, which is
      // clamped to 255 and stored as 127.5. Without the clamp the colour could exceed its alpha.
      const float straight = p[c] * kMax / alpha + top + (bottom - top) * wy;
      p[c] = std::clamp(straight, 0.0f, kMax) * alpha / kMax;
    }
  }

  RenderNodePtr input_, mask_;
  std::shared_ptr<const EdgeColours> edges_;
};

// Grades straight colour: each channel's distance from the luma is scaled by the saturation, then
// the brightness is added. Brightness is given as a fraction of full scale, so 0.1 adds 25.5 to
// each channel. Alpha is left as it was.
class ColorControlsNode final : public RenderNode {
 public:
  ColorControlsNode(RenderNodePtr input, double brightness, double saturation)
      : RenderNode(input->extent), input_(std::move(input)), brightness_(float(brightness * kMax)),
        saturation_(float(saturation)) {}

  bool isOpaque() const override { return input_->isOpaque(); }
  void render(const PixelArea& area, float* rgba) const override {
    input_->render(area, rgba);
    // With an opaque input both factors are 1 wherever alpha is above 0, which saves a division
    // per pixel.
    const bool opaque = input_->isOpaque();
    const float s = saturation_;
    for (int64_t i = 0; i < area.pixelCount(); ++i) {
      float* p = rgba + i * 4;
      const float alpha = p[3];
      if (alpha <= 0) continue;  // clear stays clear, also outside an opaque input's extent
      const float unpremultiply = opaque ? 1.0f : kMax / alpha;
      const float r = p[0] * unpremultiply, g = p[1] * unpremultiply, b = p[2] * unpremultiply;
      // The weights add up to 1, so a grey pixel equals its own luma and no saturation value
      // changes it.
      const float luma = 0.2126f * r + 0.7152f * g + 0.0722f * b;
      const float premultiply = opaque ? 1.0f : alpha / kMax;
      // Saturation 0 turns all three channels into the luma; at 2, red 150 with luma 100 becomes
      // 100 + 2 * 50 = 200 before brightness.
      const float graded[3] = {luma + s * (r - luma) + brightness_, luma + s * (g - luma) + brightness_,
                               luma + s * (b - luma) + brightness_};
      for (int c = 0; c < 3; ++c) p[c] = std::clamp(graded[c], 0.0f, kMax) * premultiply;
    }
  }

 private:
  RenderNodePtr input_;
  float brightness_, saturation_;
};

class CompositeNode final : public RenderNode {
 public:
  CompositeNode(RenderNodePtr top, RenderNodePtr below, Rect extentRect)
      : RenderNode(extentRect), top_(std::move(top)), below_(std::move(below)) {}

  bool isOpaque() const override {
    // One opaque layer that fills the extent is enough. An opaque top hides the rest, and over an
    // opaque lower layer the alphas add up to 255: a top alpha of 102 leaves rest = 0.6, and 102 +
    // 255 * 0.6 = 255.
    return (top_->isOpaque() && top_->extent == extent) || (below_->isOpaque() && below_->extent == extent);
  }
  void render(const PixelArea& area, float* rgba) const override {
    const int64_t n = area.pixelCount();
    std::vector<float> below(static_cast<size_t>(n * kChannels));
    below_->render(area, below.data());
    top_->render(area, rgba);
    for (int64_t i = 0; i < n; ++i) {
      const float rest = 1 - rgba[i * 4 + 3] / kMax;
      // The top is already premultiplied, so it is added whole and only the lower layer is scaled,
      // alpha by the same formula as colour.
      for (int c = 0; c < kChannels; ++c) rgba[i * 4 + c] += below[i * 4 + c] * rest;
    }
  }

 private:
  RenderNodePtr top_, below_;
};

// Keeps its input's pixels, computed once on first use on every core, as
// premultiplied 8-bit values (or just the red channel, for a mask).
class KeptNode final : public RenderNode {
 public:
  explicit KeptNode(RenderNodePtr input) : RenderNode(input->extent), input_(std::move(input)) {}

  bool isOpaque() const override { return input_->isOpaque(); }
  void render(const PixelArea& area, float* rgba) const override {
    // The two stores have separate flags, so a node read only as a mask keeps one byte per pixel.
    // If keep() throws, the flag stays unset and a later render tries again.
    std::call_once(rgbaOnce_, [this] { rgba_ = keep(kChannels); });
    copyOut(rgba_, kChannels, area, rgba);
  }
  void renderRed(const PixelArea& area, float* red) const override {
    std::call_once(redOnce_, [this] { red_ = keep(1); });
    copyOut(red_, 1, area, red);
  }

 private:
  std::vector<uint8_t> keep(int bands) const {
    const PixelArea all = PixelArea::of(extent);
    std::vector<uint8_t> kept(static_cast<size_t>(all.pixelCount() * bands));
    forStripsInParallel(all.height, [&](int64_t firstRow, int64_t rows) {
      // firstRow counts from the top, as the stored rows do: for 100 rows at y = 0, the strip of
      // 32 rows at firstRow 0 covers canvas rows 68 to 99.
      const PixelArea strip{all.x, all.y + all.height - firstRow - rows, all.width, rows};
      std::vector<float> pixels(static_cast<size_t>(strip.pixelCount() * bands));
      bands == 1 ? input_->renderRed(strip, pixels.data()) : input_->render(strip, pixels.data());
      // Strips write to separate ranges of kept, which was sized beforehand, so the threads need
      // no lock.
      uint8_t* to = kept.data() + firstRow * all.width * bands;
      // Colour 200 at alpha 3 is 2.35 premultiplied; rounded to 2 it would come back as 170,
      // whereas the straight byte keeps 200.
      if (storesStraight(bands)) {
        // Premultiplied bytes would lose the colour of faint pixels.
        for (int64_t i = 0; i < strip.pixelCount(); ++i) {
          const float* p = pixels.data() + i * 4;
          const float unpremultiply = p[3] > 0 ? kMax / p[3] : 0.0f;
          for (int c = 0; c < 3; ++c) to[i * 4 + c] = toByte(p[c] * unpremultiply);
          to[i * 4 + 3] = toByte(p[3]);
        }
        return;
      }
      for (size_t i = 0; i < pixels.size(); ++i) to[i] = toByte(pixels[i]);
    });
    return kept;
  }

  void copyOut(const std::vector<uint8_t>& kept, int bands, const PixelArea& area, float* out) const {
    std::fill_n(out, area.pixelCount() * bands, 0.0f);
    const PixelArea all = PixelArea::of(extent);
    const PixelArea inside = area.intersection(all);
    for (int64_t row = inside.y; row < inside.y + inside.height; ++row) {
      const uint8_t* from = kept.data() + (bufferRow(all, row) * all.width + (inside.x - all.x)) * bands;
      float* to = out + (bufferRow(area, row) * area.width + (inside.x - area.x)) * bands;
      // Straight bytes are premultiplied again on the way out, so callers get the same form
      // whichever way the pixels were stored.
      if (storesStraight(bands)) {
        for (int64_t i = 0; i < inside.width; ++i) {
          const float alpha = from[i * 4 + 3];
          for (int c = 0; c < 3; ++c) to[i * 4 + c] = float(from[i * 4 + c]) * alpha / kMax;
          to[i * 4 + 3] = alpha;
        }
        continue;
      }
      for (int64_t i = 0; i < inside.width * bands; ++i) to[i] = from[i];
    }
  }

  // keep() and copyOut() both ask here, since they have to agree on what the bytes mean. A lone
  // red channel has no alpha stored beside it to undo the division, and for an opaque input the
  // two forms are equal.
  bool storesStraight(int bands) const { return bands == kChannels && !input_->isOpaque(); }

  RenderNodePtr input_;
  mutable std::once_flag rgbaOnce_, redOnce_;
  mutable std::vector<uint8_t> rgba_, red_;
};

}  // namespace

// The default for nodes without a cheaper way: renders all four channels into a temporary buffer
// and keeps the first of each pixel.
void RenderNode::renderRed(const PixelArea& area, float* red) const {
  std::vector<float> rgba(static_cast<size_t>(area.pixelCount() * kChannels));
  render(area, rgba.data());
  for (int64_t i = 0; i < area.pixelCount(); ++i) red[i] = rgba[i * 4];
}

RenderNodePtr makeClearNode(Rect extent) { return std::make_shared<ClearNode>(extent); }

// decode runs at the first prepare() or overlapping render, on whichever thread gets there first,
// so whatever it captures must stay valid until then.
RenderNodePtr makeDeferredPixelsNode(int64_t width, int64_t height, bool opaque,
                                     std::function<std::vector<uint8_t>()> decode) {
  return std::make_shared<PixelsNode>(width, height, opaque, std::move(decode));
}

RenderNodePtr makeGreyNode(std::vector<uint8_t> grey, int64_t width, int64_t height) {
  return std::make_shared<GreyNode>(std::move(grey), width, height);
}

RenderNodePtr makeTransformNode(RenderNodePtr input, const AffineTransform& t, bool clampEdges) {
  // The comparisons are exact on purpose: tx = 3 only renames pixels, while 3.5 needs resampling.
  // clampEdges can be dropped for a whole-pixel move, because each output centre falls exactly on
  // an input centre.
  const bool wholePixelShift = t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1 && t.tx == std::floor(t.tx) &&
                               t.ty == std::floor(t.ty);
  if (wholePixelShift) return std::make_shared<ShiftNode>(std::move(input), int64_t(t.tx), int64_t(t.ty));
  return std::make_shared<TransformNode>(std::move(input), t, clampEdges);
}

RenderNodePtr makeCropNode(RenderNodePtr input, Rect extent) {
  return std::make_shared<CropNode>(std::move(input), extent);
}

RenderNodePtr makeBlendNode(RenderNodePtr input, RenderNodePtr background, RenderNodePtr mask, Rect extent) {
  return std::make_shared<BlendNode>(std::move(input), std::move(background), std::move(mask), extent);
}

RenderNodePtr makeCutOutNode(RenderNodePtr input, RenderNodePtr mask, std::shared_ptr<const EdgeColours> edgeColours,
                             Rect extent) {
  return std::make_shared<CutOutNode>(std::move(input), std::move(mask), std::move(edgeColours), extent);
}

RenderNodePtr makeColorControlsNode(RenderNodePtr input, double brightness, double saturation) {
  return std::make_shared<ColorControlsNode>(std::move(input), brightness, saturation);
}

RenderNodePtr makeCompositeNode(RenderNodePtr top, RenderNodePtr below, Rect extent) {
  return std::make_shared<CompositeNode>(std::move(top), std::move(below), extent);
}

RenderNodePtr makeKeptNode(RenderNodePtr input) { return std::make_shared<KeptNode>(std::move(input)); }

// Writes area.pixelCount() * 4 bytes to out, packed and top row first. Only one strip of this
// node's floats is held at a time, however tall the area is.
void renderStraightRgba8(const RenderNode& node, const PixelArea& area, uint8_t* out) {
  const bool opaque = node.isOpaque();
  std::vector<float> pixels;
  // Strips from the top, the order of the output rows.
  for (int64_t done = 0; done < area.height; done += kStripRows) {
    const int64_t rows = std::min(kStripRows, area.height - done);
    // For 80 rows at y = 0 the strips cover canvas rows 48 to 79, then 16 to 47, then 0 to 15.
    const PixelArea strip{area.x, area.y + area.height - done - rows, area.width, rows};
    pixels.resize(size_t(strip.pixelCount() * kChannels));
    node.render(strip, pixels.data());
    uint8_t* to = out + done * area.width * kChannels;
    if (opaque) {
      // Opaque pixels need no division, and the zeros outside the node's extent come through as
      // zeros.
      for (int64_t i = 0; i < strip.pixelCount() * kChannels; ++i) to[i] = toByte(pixels[size_t(i)]);
      continue;
    }
    for (int64_t i = 0; i < strip.pixelCount(); ++i) {
      const float* p = pixels.data() + i * 4;
      const float alpha = std::clamp(p[3], 0.0f, kMax);
      // A pixel with alpha 0 has no colour to recover, so it is written as four zero bytes instead
      // of dividing by zero.
      const float unpremultiply = alpha > 0 ? kMax / alpha : 0.0f;
      for (int c = 0; c < 3; ++c) to[i * 4 + c] = toByte(p[c] * unpremultiply);
      to[i * 4 + 3] = toByte(alpha);
    }
  }
}

}  // namespace cameo
