// make_photo IN OUT WIDTH HEIGHT [NOISE]: scales a photograph to an exact size
// and saves it (format from OUT's suffix; JPEG at quality 90), for benchmarks
// at 12 and 36 megapixels. NOISE, when given, is the standard deviation of
// Gaussian noise added to every channel (in 8-bit levels): a smooth upscaled
// portrait compresses far better than a real photograph, whose grain makes
// the PNG encoder's work representative.
#include <vips/vips8>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: make_photo IN OUT WIDTH HEIGHT [NOISE]\n");
    return 2;
  }
  if (VIPS_INIT(argv[0])) return 1;
  try {
    vips::VImage in = vips::VImage::new_from_file(argv[1]);
    const double width = std::atof(argv[3]), height = std::atof(argv[4]);
    vips::VImage out = in.resize(width / in.width(), vips::VImage::option()->set("vscale", height / in.height()));
    if (argc == 6) {
      const double sigma = std::atof(argv[5]);
      // Independent noise per channel, from fixed seeds, so that runs compare
      // like with like.
      vips::VImage noise;
      for (int band = 0; band < out.bands(); ++band) {
        vips::VImage plane = vips::VImage::gaussnoise(
            out.width(), out.height(), vips::VImage::option()->set("sigma", sigma)->set("mean", 0.0)->set("seed", band + 1));
        noise = band == 0 ? plane : noise.bandjoin(plane);
      }
      out = (out + noise).cast(VIPS_FORMAT_UCHAR);
    }
    out.write_to_file(argv[2], vips::VImage::option()->set("Q", 90));
  } catch (const vips::VError& e) {
    std::fprintf(stderr, "make_photo: %s\n", e.what());
    return 1;
  }
  return 0;
}
