// layers_bench PHOTO OUTDIR: times the image work of a card without the
// network: decode, the background, person and preview renders with a
// synthetic mask, each written as PNG.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "layers/layers.h"

using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: layers_bench PHOTO OUTDIR\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto bytes = std::make_shared<const std::string>(text.str());
  // The clock starts once the photograph is in memory, so reading the file counts in neither the
  // laps nor the total.
  const auto start = Clock::now();
  // Each call prints the time since the previous one; `mutable` lets the closure move its own copy
  // of `last` forward, leaving `start` intact for the total.
  auto lap = [last = start](const char* what) mutable {
    const auto now = Clock::now();
    std::printf("%-12s %7.0f ms\n", what, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
  };
  auto photo = cameo::Image::decode(bytes);
  if (!photo) return 1;
  const cameo::Canvas canvas{int64_t(photo->extent().width), int64_t(photo->extent().height)};
  std::vector<uint8_t> mask(1024 * 768);
  for (int y = 0; y < 768; ++y)
    for (int x = 0; x < 1024; ++x) {
      // An ellipse centred on (512, 450) with half-axes 300 and 350: row 450 is set from x = 213
      // to 811, and the bottom row cuts the shape off.
      const double dx = (x - 512) / 300.0, dy = (y - 450) / 350.0;
      mask[size_t(y) * 1024 + x] = dx * dx + dy * dy < 1 ? 255 : 0;
    }
  // Stretches the mask over the canvas, each axis by its own factor: 4096 x 3072 gives 4 and 4.
  cameo::Image maskImage = cameo::Image::fromMask(mask.data(), 1024, 768, 1024).transformed(
      cameo::AffineTransform::scale(double(canvas.width) / 1024, double(canvas.height) / 768), cameo::EdgeMode::kClamp);
  lap("setup");
  const std::filesystem::path out = argv[2];
  // Both layers are set up before the first write, so the "background" lap includes the
  // `personLayer` call too.
  cameo::Image background = cameo::backgroundLayer(*photo, canvas);
  cameo::Image person = cameo::personLayer(*photo, maskImage, canvas);
  background.writePng(out / "background.png");
  lap("background");
  person.writePng(out / "person.png");
  lap("person");
  cameo::previewImage(person, background, cameo::Image::clear().cropped(canvas.rect()), canvas)
      .writePng(out / "preview.png");
  lap("preview");
  std::printf("%-12s %7.0f ms (%lldx%lld)\n", "total",
              std::chrono::duration<double, std::milli>(Clock::now() - start).count(), (long long)canvas.width,
              (long long)canvas.height);
}
