#include "person/crossing_bands.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace cameo {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Band widths, as fractions of the guide's long side: thinner than a cue is
// a line, not a band; wider, and the two "edges" are far-apart outlines.
constexpr double kMinWidth = 0.01;
constexpr double kMaxWidth = 0.056;
// Each end outside the mask is judged over at least twice the band's width,
// and no less than this fraction of the guide's long side.
constexpr double kEndLength = 0.04;
// A straight edge counts when the edge pixels along it reach this fraction
// of the guide's long side.
constexpr double kMinEdgeVotes = 0.06;
// Edge pixels: the strongest colour gradients, the top (1 - kEdgeQuantile)
// of the guide, and never weaker than kMinEdge (Sobel units on 0-255).
constexpr double kEdgeQuantile = 0.85;
constexpr float kMinEdge = 20.0f;
constexpr float kEdgePresent = 25.0f;
constexpr size_t kMostLines = 80;
// The long side, in pixels, bands are looked for at.
constexpr int64_t kWorkingSide = 800;

// Measured on the evaluation photographs' bands (a table's rail, a flagpole,
// a held cue) against what else pairs of parallel edges outline there:
// - each end uniform: mean deviation from its median colour under kUniform;
// - both ends the same hue: the ends of a rail, one in the table's shadow,
//   differ by 40-48 in RGB but 5-10 in chromaticity (on 0-255), so the
//   comparison is of chromaticities, under kSameHue;
// - the stretch inside keeps that colour on kInsideMatch of its length
//   (within kColourClose) and both edges on kEdgesKept of it, and so do the
//   ends outside: an object that passes behind the person is interrupted by
//   them, an outline of the person has no second edge;
// - it runs through the mask for at least twice its width: a band crossing
//   only a few pixels of a small figure (its head against a drum) is no band
//   through it.
constexpr double kUniform = 12.0;
constexpr double kSameHue = 15.0;
constexpr double kColourClose = 30.0;
constexpr double kInsideMatch = 0.6;
constexpr double kEdgesKept = 0.4;
// A band crosses the mask when, over kThrough of its stretch inside, the
// mask holds it kHeldAcross of its width either side of its middle; a band
// running along the outline (the dark edge of a face against a dark
// background) has one side out.
constexpr double kHeldAcross = 0.35;
constexpr double kThrough = 0.8;
// Pixels inside the stretch are cleared when this close to the band's colour.
constexpr double kClearColour = 40.0;

struct Line {
  int angle;  // degrees, 0-179: the direction of the line's normal
  int offset;
  int votes;
};

// The guide blurred with a 1-4-6-4-1 kernel each way, as floats, channels
// interleaved.
std::vector<float> blurred(const RgbImage& guide) {
  const int64_t w = guide.width, h = guide.height;
  std::vector<float> across(size_t(w * h * 3)), out(size_t(w * h * 3));
  static constexpr float kTaps[5] = {1 / 16.f, 4 / 16.f, 6 / 16.f, 4 / 16.f, 1 / 16.f};
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* row = &guide.pixels[size_t(y * w * 3)];
    float* to = &across[size_t(y * w * 3)];
    for (int64_t x = 0; x < w; ++x) {
      const bool interior = x >= 2 && x + 2 < w;
      for (int c = 0; c < 3; ++c) {
        float sum = 0;
        for (int k = -2; k <= 2; ++k) {
          const int64_t xx = interior ? x + k : std::clamp<int64_t>(x + k, 0, w - 1);
          sum += kTaps[k + 2] * float(row[xx * 3 + c]);
        }
        to[x * 3 + c] = sum;
      }
    }
  }
  for (int64_t y = 0; y < h; ++y) {
    const float* rows[5];
    for (int k = -2; k <= 2; ++k) rows[k + 2] = &across[size_t(std::clamp<int64_t>(y + k, 0, h - 1) * w * 3)];
    float* to = &out[size_t(y * w * 3)];
    for (int64_t i = 0; i < w * 3; ++i)
      to[i] = kTaps[0] * rows[0][i] + kTaps[1] * rows[1][i] + kTaps[2] * rows[2][i] + kTaps[3] * rows[3][i] +
              kTaps[4] * rows[4][i];
  }
  return out;
}

struct Gradients {
  std::vector<float> magnitude;
  std::vector<float> x, y;  // of the channel that changes most
};

// The colour gradient: at each pixel, the Sobel response of the channel
// that changes most (a rail and the cloth beside it differ in hue more than
// in brightness). The frame's outermost pixels get none.
Gradients gradientsOf(const RgbImage& guide) {
  const int64_t w = guide.width, h = guide.height;
  const std::vector<float> smooth = blurred(guide);
  Gradients g{std::vector<float>(size_t(w * h)), std::vector<float>(size_t(w * h)), std::vector<float>(size_t(w * h))};
  const int64_t stride = w * 3;
  for (int64_t y = 1; y + 1 < h; ++y)
    for (int64_t x = 1; x + 1 < w; ++x) {
      const float* p = &smooth[size_t(y * stride + x * 3)];
      float best = -1, bestX = 0, bestY = 0;
      for (int c = 0; c < 3; ++c) {
        const float* q = p + c;
        const float gx = q[-stride + 3] + 2 * q[3] + q[stride + 3] - q[-stride - 3] - 2 * q[-3] - q[stride - 3];
        const float gy = q[stride - 3] + 2 * q[stride] + q[stride + 3] - q[-stride - 3] - 2 * q[-stride] - q[-stride + 3];
        const float m = gx * gx + gy * gy;
        if (m > best) best = m, bestX = gx, bestY = gy;
      }
      const size_t i = size_t(y * w + x);
      g.magnitude[i] = std::sqrt(best);
      g.x[i] = bestX;
      g.y[i] = bestY;
    }
  return g;
}

// The strongest straight edges, by a Hough transform in which each edge
// pixel votes only near its own gradient's direction.
std::vector<Line> straightEdges(const Gradients& g, int64_t w, int64_t h) {
  std::vector<float> sorted = g.magnitude;
  const size_t q = size_t(double(sorted.size() - 1) * kEdgeQuantile);
  std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(q), sorted.end());
  const float threshold = std::max(sorted[q], kMinEdge);
  const int diagonal = int(std::ceil(std::hypot(double(w), double(h)))) + 1;
  const int rhos = 2 * diagonal + 1;
  std::vector<int> votes(size_t(180 * rhos));
  std::array<double, 180> cosines{}, sines{};
  for (int t = 0; t < 180; ++t) cosines[size_t(t)] = std::cos(t * kPi / 180), sines[size_t(t)] = std::sin(t * kPi / 180);
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      const size_t i = size_t(y * w + x);
      if (!(g.magnitude[i] > threshold)) continue;
      const double direction = std::atan2(double(g.y[i]), double(g.x[i])) * 180.0 / kPi;
      // Rounded by truncation of a positive value: lround costs more than
      // the rest of the vote.
      const int centre = int(std::fmod(direction + 360.0, 180.0) + 0.5);
      for (int d = -2; d <= 2; ++d) {
        const int t = (centre + d + 180) % 180;
        const int rho = int(double(x) * cosines[size_t(t)] + double(y) * sines[size_t(t)] + double(diagonal) + 0.5);
        ++votes[size_t(t * rhos + rho)];
      }
    }
  const int minVotes = std::max(1, int(kMinEdgeVotes * double(std::max(w, h))));
  std::vector<Line> lines;
  for (int t = 0; t < 180; ++t)
    for (int r = 0; r < rhos; ++r) {
      const int v = votes[size_t(t * rhos + r)];
      if (v < minVotes) continue;
      bool peak = true;
      for (int dt = -2; dt <= 2 && peak; ++dt)
        for (int dr = -3; dr <= 3 && peak; ++dr) {
          const int tt = ((t + dt) % 180 + 180) % 180, rr = r + dr;
          if (rr < 0 || rr >= rhos) continue;
          if (votes[size_t(tt * rhos + rr)] > v) peak = false;
        }
      if (peak) lines.push_back({t, r - diagonal, v});
    }
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.votes > b.votes; });
  if (lines.size() > kMostLines) lines.resize(kMostLines);
  return lines;
}

double bilinear(const float* values, int64_t w, int64_t h, int stride, int c, double x, double y) {
  x = std::clamp(x, 0.0, double(w - 1));
  y = std::clamp(y, 0.0, double(h - 1));
  const int64_t x0 = std::min<int64_t>(int64_t(x), w - 2 < 0 ? 0 : w - 2);
  const int64_t y0 = std::min<int64_t>(int64_t(y), h - 2 < 0 ? 0 : h - 2);
  const int64_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
  const double fx = x - double(x0), fy = y - double(y0);
  auto v = [&](int64_t xx, int64_t yy) { return double(values[size_t((yy * w + xx) * stride + c)]); };
  return (v(x0, y0) * (1 - fx) + v(x1, y0) * fx) * (1 - fy) + (v(x0, y1) * (1 - fx) + v(x1, y1) * fx) * fy;
}

using Colour = std::array<double, 3>;

double meanAbsDifference(const Colour& a, const Colour& b) {
  return (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2])) / 3;
}

Colour chromaticity(const Colour& c) {
  const double sum = std::max(1.0, c[0] + c[1] + c[2]);
  return {c[0] / sum * 255, c[1] / sum * 255, c[2] / sum * 255};
}

Colour medianOf(std::vector<Colour>::const_iterator first, std::vector<Colour>::const_iterator last) {
  Colour out{};
  std::vector<double> channel;
  for (int c = 0; c < 3; ++c) {
    channel.clear();
    for (auto it = first; it != last; ++it) channel.push_back((*it)[size_t(c)]);
    std::nth_element(channel.begin(), channel.begin() + std::ptrdiff_t(channel.size() / 2), channel.end());
    out[size_t(c)] = channel[channel.size() / 2];
  }
  return out;
}

// How far a stretch's colours lie from their median, on average.
double spreadAround(std::vector<Colour>::const_iterator first, std::vector<Colour>::const_iterator last,
                    const Colour& median) {
  double sum = 0;
  for (auto it = first; it != last; ++it) sum += meanAbsDifference(*it, median);
  return sum / double(std::max<std::ptrdiff_t>(1, last - first));
}

bool nearAHand(const HandsKnown& person, double angle, double offset, double from, double to, double reach) {
  const double nx = std::cos(angle), ny = std::sin(angle);
  for (const GuidePoint& hand : person.hands) {
    const double across = hand.x * nx + hand.y * ny - offset;
    const double along = -hand.x * ny + hand.y * nx;
    if (std::abs(across) <= reach && along >= from - reach && along <= to + reach) return true;
  }
  return false;
}

}  // namespace

// The bands on a working image (`coverage` the mask's, 0-255 as floats).
std::vector<CrossingBand> bandsOn(const std::vector<float>& coverage, const RgbImage& guide,
                                  const std::vector<HandsKnown>& people) {
  std::vector<CrossingBand> found;
  const int64_t w = guide.width, h = guide.height;
  const double longSide = double(std::max(w, h));
  const Gradients g = gradientsOf(guide);
  const std::vector<Line> lines = straightEdges(g, w, h);
  std::vector<float> colours(guide.pixels.begin(), guide.pixels.end());

  const double minWidth = kMinWidth * longSide, maxWidth = kMaxWidth * longSide;
  std::vector<Colour> centre;
  std::vector<float> edgeA, edgeB, inside;
  for (const Line& a : lines)
    for (const Line& b : lines) {
      if (std::abs(a.angle - b.angle) > 2) continue;
      const double width = double(b.offset - a.offset);
      if (width < minWidth || width > maxWidth) continue;
      const double angle = (a.angle + b.angle) * 0.5 * kPi / 180;
      const double nx = std::cos(angle), ny = std::sin(angle), dx = -ny, dy = nx;
      const double offset = (a.offset + b.offset) * 0.5;
      // Samples along the midline, one a pixel, where both of the band's
      // edges lie on the guide: with one off it, the other may be the edge
      // of a border strip along the frame.
      const double reach = std::hypot(double(w), double(h));
      auto onGuide = [&](double x, double y) { return x >= 0 && x <= double(w - 1) && y >= 0 && y <= double(h - 1); };
      std::vector<double> along;
      for (double t = -reach; t < reach; t += 1) {
        const double x = nx * offset + t * dx, y = ny * offset + t * dy;
        if (onGuide(x - width / 2 * nx, y - width / 2 * ny) && onGuide(x + width / 2 * nx, y + width / 2 * ny))
          along.push_back(t);
      }
      if (double(along.size()) < 3 * width) continue;
      centre.assign(along.size(), Colour{});
      edgeA.assign(along.size(), 0);
      edgeB.assign(along.size(), 0);
      inside.assign(along.size(), 0);
      for (size_t i = 0; i < along.size(); ++i)
        inside[i] = float(bilinear(coverage.data(), w, h, 1, 0, nx * offset + along[i] * dx, ny * offset + along[i] * dy));
      // Colours and edges only where a crossing is judged: most lines cross
      // no mask at all.
      // The edges first, two samples a step; the band's colour (the median
      // of five samples across its middle) only where both edges hold.
      auto sampleEdges = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
          const double x = nx * offset + along[i] * dx, y = ny * offset + along[i] * dy;
          edgeA[i] = float(bilinear(g.magnitude.data(), w, h, 1, 0, x - width / 2 * nx, y - width / 2 * ny));
          edgeB[i] = float(bilinear(g.magnitude.data(), w, h, 1, 0, x + width / 2 * nx, y + width / 2 * ny));
        }
      };
      auto sampleColours = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
          const double x = nx * offset + along[i] * dx, y = ny * offset + along[i] * dy;
          std::array<Colour, 5> across{};
          for (int k = 0; k < 5; ++k) {
            const double o = (k - 2) * 0.15 * width;
            for (int c = 0; c < 3; ++c)
              across[size_t(k)][size_t(c)] = bilinear(colours.data(), w, h, 3, c, x + o * nx, y + o * ny);
          }
          for (int c = 0; c < 3; ++c) {
            std::array<double, 5> v{};
            for (int k = 0; k < 5; ++k) v[size_t(k)] = across[size_t(k)][size_t(c)];
            std::nth_element(v.begin(), v.begin() + 2, v.end());
            centre[i][size_t(c)] = v[2];
          }
        }
      };
      auto edgesShare = [&](size_t from, size_t to) {
        size_t both = 0;
        for (size_t i = from; i < to; ++i) both += edgeA[i] > kEdgePresent && edgeB[i] > kEdgePresent;
        return double(both) / double(std::max<size_t>(1, to - from));
      };
      const size_t endLength = size_t(std::ceil(std::max(2 * width, kEndLength * longSide)));
      for (size_t s = 0; s < along.size();) {
        if (inside[s] <= 127.5f) {
          ++s;
          continue;
        }
        size_t e = s;
        while (e + 1 < along.size() && inside[e + 1] > 127.5f) ++e;
        const size_t runStart = s;
        s = e + 1;
        if (runStart < endLength || e + endLength >= along.size()) continue;
        if (double(e - runStart + 1) < 2 * width) continue;
        // Through the mask, not along its outline: over the stretch, the
        // mask holds the band across most of its width.
        size_t across = 0;
        for (size_t i = runStart; i <= e; ++i) {
          const double x = nx * offset + along[i] * dx, y = ny * offset + along[i] * dy;
          across += bilinear(coverage.data(), w, h, 1, 0, x - kHeldAcross * width * nx, y - kHeldAcross * width * ny) > 127.5 &&
                    bilinear(coverage.data(), w, h, 1, 0, x + kHeldAcross * width * nx, y + kHeldAcross * width * ny) > 127.5;
        }
        if (double(across) < kThrough * double(e - runStart + 1)) continue;
        const size_t beforeFrom = runStart - endLength, afterTo = e + 1 + endLength;
        // Both ends wholly outside: a band between two people's masks is
        // judged where it leaves the last of them.
        if (std::any_of(inside.begin() + std::ptrdiff_t(beforeFrom), inside.begin() + std::ptrdiff_t(runStart),
                        [](float v) { return v > 127.5f; }) ||
            std::any_of(inside.begin() + std::ptrdiff_t(e + 1), inside.begin() + std::ptrdiff_t(afterTo),
                        [](float v) { return v > 127.5f; }))
          continue;
        // Judged only for a person whose hands are known, and kept when it
        // passes near one: something held goes through the hand that holds it.
        const double from = along[runStart], to = along[e];
        const double midX = nx * offset + (from + to) / 2 * dx, midY = ny * offset + (from + to) / 2 * dy;
        bool judged = false, held = false;
        for (const HandsKnown& person : people) {
          if (midX < person.box.x0 || midX > person.box.x1 || midY < person.box.y0 || midY > person.box.y1) continue;
          judged = true;
          held = held || nearAHand(person, angle, offset, from, to, width + kMinWidth * 2 * longSide);
        }
        if (!judged || held) continue;
        sampleEdges(beforeFrom, afterTo);
        if (edgesShare(runStart, e + 1) < kEdgesKept || edgesShare(beforeFrom, runStart) < kEdgesKept ||
            edgesShare(e + 1, afterTo) < kEdgesKept)
          continue;
        sampleColours(beforeFrom, afterTo);
        const auto first = centre.cbegin();
        const Colour before = medianOf(first + std::ptrdiff_t(beforeFrom), first + std::ptrdiff_t(runStart));
        const Colour after = medianOf(first + std::ptrdiff_t(e + 1), first + std::ptrdiff_t(afterTo));
        if (spreadAround(first + std::ptrdiff_t(beforeFrom), first + std::ptrdiff_t(runStart), before) >= kUniform ||
            spreadAround(first + std::ptrdiff_t(e + 1), first + std::ptrdiff_t(afterTo), after) >= kUniform)
          continue;
        if (meanAbsDifference(chromaticity(before), chromaticity(after)) >= kSameHue) continue;
        const Colour colour{(before[0] + after[0]) / 2, (before[1] + after[1]) / 2, (before[2] + after[2]) / 2};
        size_t matching = 0;
        for (size_t i = runStart; i <= e; ++i) matching += meanAbsDifference(centre[i], colour) < kColourClose;
        if (double(matching) < kInsideMatch * double(e - runStart + 1)) continue;
        CrossingBand band{angle, offset, width, from, to, {}};
        for (int c = 0; c < 3; ++c) band.colour[c] = uint8_t(std::lround(std::clamp(colour[size_t(c)], 0.0, 255.0)));
        found.push_back(band);
      }
    }
  return found;
}

std::vector<CrossingBand> findCrossingBands(const PersonMask& mask, const RgbImage& guide,
                                            const std::vector<HandsKnown>& people) {
  const int64_t w = guide.width, h = guide.height;
  if (people.empty() || w < 8 || h < 8 || mask.width != w || mask.height != h) return {};
  // Found on the guide shrunk by a whole factor to about kWorkingSide (each
  // pixel the mean of a block): a band is tens of pixels wide there, and
  // the search costs a fraction of what the whole guide would.
  const int64_t f = std::max<int64_t>(1, (std::max(w, h) + kWorkingSide - 1) / kWorkingSide);
  const int64_t sw = std::max<int64_t>(1, w / f), sh = std::max<int64_t>(1, h / f);
  RgbImage small{sw, sh, std::vector<uint8_t>(size_t(sw * sh * 3))};
  std::vector<float> coverage(size_t(sw * sh));
  for (int64_t y = 0; y < sh; ++y)
    for (int64_t x = 0; x < sw; ++x) {
      std::array<int64_t, 4> sum{};
      for (int64_t yy = y * f; yy < (y + 1) * f; ++yy)
        for (int64_t xx = x * f; xx < (x + 1) * f; ++xx) {
          for (int c = 0; c < 3; ++c) sum[size_t(c)] += guide.pixels[size_t((yy * w + xx) * 3 + c)];
          sum[3] += mask.bytes[size_t(yy * mask.bytesPerRow + xx)];
        }
      for (int c = 0; c < 3; ++c) small.pixels[size_t((y * sw + x) * 3 + c)] = uint8_t(sum[size_t(c)] / (f * f));
      coverage[size_t(y * sw + x)] = float(sum[3]) / float(f * f);
    }
  // Working pixel i covers guide pixels [i f, (i + 1) f): its centre is at
  // i f + (f - 1) / 2 on the guide.
  const double shift = double(f - 1) / 2, scale = double(f);
  auto toWork = [&](double v) { return (v - shift) / scale; };
  std::vector<HandsKnown> smallPeople;
  for (const HandsKnown& person : people) {
    HandsKnown p{{toWork(person.box.x0), toWork(person.box.y0), toWork(person.box.x1), toWork(person.box.y1)}, {}};
    for (const GuidePoint& hand : person.hands) p.hands.push_back({toWork(hand.x), toWork(hand.y)});
    smallPeople.push_back(std::move(p));
  }
  std::vector<CrossingBand> bands = bandsOn(coverage, small, smallPeople);
  for (CrossingBand& band : bands) {
    const double nx = std::cos(band.angle), ny = std::sin(band.angle);
    band.offset = band.offset * scale + shift * (nx + ny);
    band.from = band.from * scale + shift * (nx - ny);
    band.to = band.to * scale + shift * (nx - ny);
    band.width *= scale;
  }
  return bands;
}

int64_t clearCrossingBands(PersonMask& mask, const RgbImage& guide, const std::vector<CrossingBand>& bands) {
  int64_t cleared = 0;
  const int64_t w = mask.width, h = mask.height;
  if (guide.width != w || guide.height != h) return 0;
  for (const CrossingBand& band : bands) {
    const double nx = std::cos(band.angle), ny = std::sin(band.angle), dx = -ny, dy = nx;
    // The stretch's corners bound the pixels to look at.
    double x0 = double(w), y0 = double(h), x1 = 0, y1 = 0;
    for (const double t : {band.from, band.to})
      for (const double o : {-band.width / 2, band.width / 2}) {
        const double x = nx * (band.offset + o) + t * dx, y = ny * (band.offset + o) + t * dy;
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
    const int64_t left = std::clamp<int64_t>(int64_t(std::floor(x0)), 0, w - 1);
    const int64_t right = std::clamp<int64_t>(int64_t(std::ceil(x1)), 0, w - 1);
    const int64_t top = std::clamp<int64_t>(int64_t(std::floor(y0)), 0, h - 1);
    const int64_t bottom = std::clamp<int64_t>(int64_t(std::ceil(y1)), 0, h - 1);
    for (int64_t y = top; y <= bottom; ++y)
      for (int64_t x = left; x <= right; ++x) {
        const double across = double(x) * nx + double(y) * ny - band.offset;
        const double along = double(x) * dx + double(y) * dy;
        if (std::abs(across) > band.width / 2 || along < band.from || along > band.to) continue;
        uint8_t& m = mask.bytes[size_t(y * mask.bytesPerRow + x)];
        if (m <= 127) continue;
        const uint8_t* p = &guide.pixels[size_t((y * w + x) * 3)];
        const double d = (std::abs(double(p[0]) - band.colour[0]) + std::abs(double(p[1]) - band.colour[1]) +
                          std::abs(double(p[2]) - band.colour[2])) / 3;
        if (d >= kClearColour) continue;
        m = 0;
        ++cleared;
      }
  }
  return cleared;
}

}  // namespace cameo
