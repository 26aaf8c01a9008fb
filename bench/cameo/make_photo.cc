// make_photo IN OUT WIDTH HEIGHT: scales a photograph to an exact size and
// saves it (format from OUT's suffix), for benchmarks at 12 and 36 megapixels.
#include <vips/vips8>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: make_photo IN OUT WIDTH HEIGHT\n");
    return 2;
  }
  if (VIPS_INIT(argv[0])) return 1;
  try {
    vips::VImage in = vips::VImage::new_from_file(argv[1]);
    const double width = std::atof(argv[3]), height = std::atof(argv[4]);
    vips::VImage out = in.resize(width / in.width(), vips::VImage::option()->set("vscale", height / in.height()));
    out.write_to_file(argv[2]);
  } catch (const vips::VError& e) {
    std::fprintf(stderr, "make_photo: %s\n", e.what());
    return 1;
  }
  return 0;
}
