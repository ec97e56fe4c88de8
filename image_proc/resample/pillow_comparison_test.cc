// Outside check against Pillow (Debian's python3-pil through /usr/bin/python3):
// Lanczos interior pixels within +-2 of Image.LANCZOS, power-of-two
// downsampling bit-exact against Image.reduce.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "image_proc/resample/resample.h"
#include "image_proc/resample/resample_test_util.h"

namespace tavik {
namespace {

using testing::Image;

// Gives each test its own temporary directory, through which raw pixels pass to the Python script
// and back. CALYRA_SOURCE_DIR must name the source root, where the script is found.
class PillowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/pillow_cmp_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const char* root = std::getenv("CALYRA_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    script_ = std::string(root) + "/image_proc/resample/testdata/pillow_reference.py";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Runs the script on `im`; returns Pillow's bytes.
  std::vector<uint8_t> Pillow(const Image& im, const std::string& mode, const std::string& args) {
    const std::string in = dir_ + "/in.raw", out = dir_ + "/out.raw";
    // The temporary stream closes at the end of this statement, so the file is completely written
    // before the script opens it.
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(im.bytes.data()), im.bytes.size());
    // Splits `args` at its first space to put mode and input size after the verb: "resize 100 75"
    // on a 400 x 300 grey image becomes "resize L 400 300 100 75", then the two paths. `args` must
    // therefore contain a space.
    const std::string cmd = "/usr/bin/python3 '" + script_ + "' " + args.substr(0, args.find(' ')) +
                            " " + mode + " " + std::to_string(im.w) + " " + std::to_string(im.h) +
                            args.substr(args.find(' ')) + " '" + in + "' '" + out + "'";
    // EXPECT rather than ASSERT, as gtest's fatal assertions need a function returning void.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream f(out, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
  }

  std::string dir_, script_;
};

// A photo-like image: smooth gradients with a few sharp edges (Pillow's
// border handling differs, the interior must not).
void FillPhoto(Image* im) {
  for (int y = 0; y < im->h; ++y)
    for (int x = 0; x < im->w; ++x)
      for (int c = 0; c < im->c; ++c) {
        // Stays within 38 ... 218, and the inversion below within 37 ... 217, so the cast to
        // uint8_t cannot wrap.
        double v = 128 + 90 * std::sin(x * 0.05 + c) * std::cos(y * 0.07 - c);
        if ((x / 37 + y / 23) % 5 == 0) v = 255 - v;
        im->at(x, y, c) = static_cast<uint8_t>(std::lround(v));
      }
}

TEST_F(PillowTest, LanczosInteriorAgreesWithPillow) {
  struct Case {
    int in_w, in_h, out_w, out_h;
  };
  // Covers whole-number and fractional reductions, and one enlargement by two.
  const Case cases[] = {{400, 300, 100, 75},  {301, 200, 150, 100}, {240, 180, 80, 60},
                        {320, 240, 240, 180}, {512, 384, 128, 96},  {100, 80, 200, 160}};
  for (int channels : {1, 3}) {
    for (const Case& c : cases) {
      Image src(c.in_w, c.in_h, channels);
      FillPhoto(&src);
      Image dst(c.out_w, c.out_h, channels);
      auto v = dst.rw();
      // Strength 0 leaves the Lanczos weights unsharpened, as in Pillow's filter.
      ASSERT_TRUE(ResampleLanczosImpl(src.ro(), nullptr, &v, 0.0f));
      const auto want =
          Pillow(src, channels == 1 ? "L" : "RGB",
                 "resize " + std::to_string(c.out_w) + " " + std::to_string(c.out_h));
      // Fatal, because the loop below indexes `want` by the output's dimensions.
      ASSERT_EQ(want.size(), dst.bytes.size());
      // Interior: the output pixels whose whole window lies inside the input.
      auto margin = [](int in, int out) {
        // Converts the window's reach from input to output pixels, with some slack. For 400 to 100
        // the rate is 0.25: (12 + 3) * 0.25 = 3.75, rounded up to 4, plus 1 gives 5. For 100 to
        // 200 it gives 13.
        const double rate = static_cast<double>(out) / in;
        return static_cast<int>(std::ceil((3.0 / std::min(rate, 1.0) + 3) * rate)) + 1;
      };
      const int mx = margin(c.in_w, c.out_w), my = margin(c.in_h, c.out_h);
      int worst = 0;
      for (int y = my; y < c.out_h - my; ++y)
        for (int x = mx; x < c.out_w - mx; ++x)
          for (int ch = 0; ch < channels; ++ch) {
            const size_t i = (static_cast<size_t>(y) * c.out_w + x) * channels + ch;
            worst = std::max(worst, std::abs(int{dst.bytes[i]} - int{want[i]}));
          }
      // Only the worst difference is checked, so a failing case reports once instead of once per
      // pixel.
      EXPECT_LE(worst, 2) << c.in_w << "x" << c.in_h << " -> " << c.out_w << "x" << c.out_h
                          << " channels " << channels;
    }
  }
}

TEST_F(PillowTest, DownsampleIsBitExactAgainstReduce) {
  for (int channels : {1, 2}) {
    for (int bits = 1; bits <= 4; ++bits) {
      const int f = 1 << bits;
      const int out_w = 37, out_h = 21;
      // The source is an exact multiple of the factor, so no block is partial: at 4 bits, 592 x
      // 336 reduces to 37 x 21.
      Image src(out_w * f, out_h * f, channels);
      testing::FillPattern(&src, bits + 10 * channels);
      Image dst(out_w, out_h, channels);
      auto v = dst.rw();
      ASSERT_TRUE(DownsamplePlane(src.ro(), bits, nullptr, &v));
      // Compares whole vectors, so a missing or short script output fails too.
      EXPECT_EQ(dst.bytes, Pillow(src, channels == 1 ? "L" : "LA", "reduce " + std::to_string(f)))
          << "channels " << channels << " factor " << f;
    }
  }
}

}  // namespace
}  // namespace tavik
