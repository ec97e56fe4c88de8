/*
 * Runs PortraitDepthBlur on synthetic portraits, in the CPU configuration except where a refusal
 * or an abort is wanted, and judges it from outside: by pixels, progress fractions, timing records
 * in the log and dumped files. Outputs start out filled with 7, so a refused call can be told from
 * one that wrote. Two tests change process-wide state, the timing switch and an environment
 * variable; they set it back before asserting on the result, so that a failure does not carry over
 * into the tests that follow.
 */
#include "finish_raw/portrait_mode/rendering/ipu/portrait_depth_blur.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "finish_raw/portrait_mode/measure_time.h"
#include "finish_raw/portrait_mode/rendering/ipu/synthetic_portrait.h"
#include "gtest/gtest.h"
#include "platform/android/log.h"
#include "util/testing/scratch_dir.h"

namespace lumiform {
namespace depth_blur {
namespace ipu {
namespace {

using Halide::Runtime::Buffer;

Buffer<uint8_t> OutputLike(const Buffer<uint8_t>& image) {
  Buffer<uint8_t> out = Buffer<uint8_t>::make_interleaved(image.width(), image.height(), 3);
  out.fill(7);
  return out;
}

// Passes no progress reporter; the progress test calls PortraitDepthBlur directly for that reason.
bool Blur(const SyntheticPortrait& p, const std::vector<float>& radii, Buffer<uint8_t>* out,
          PortraitDepthBlurConfig config = FxpCpu, float sigma = 1.0f) {
  return PortraitDepthBlur(p.image, p.disparity, p.mask, radii, 40, out, config, nullptr, sigma);
}

// Each row spoils one thing and keeps the rest valid, so a refusal can be put down to that one
// thing.
TEST(PortraitDepthBlur, RefusedCallsLeaveTheOutputAlone) {
  const SyntheticPortrait good = MakeSyntheticPortrait(160, 64);
  const SyntheticPortrait odd = MakeSyntheticPortrait(161, 64);
  SyntheticPortrait short_mask = MakeSyntheticPortrait(160, 64);
  // 62 rows instead of 64: still even, so it is the mismatch with the image that gets refused and
  // not an odd size.
  short_mask.mask = Buffer<uint8_t>(160, 62);
  std::vector<float> decreasing = RadiiAroundFocus(128, 0.1f);
  // radii[100] is (100 - 128) * 0.1 = -2.8, so entry 101 becomes -3.8 where -2.7 stood. The table
  // dips once and rises again at entry 102.
  decreasing[101] = decreasing[100] - 1.0f;
  std::vector<float> not_a_number = RadiiAroundFocus(128, 0.1f);
  // NaN compares false with everything, so a plain test for a smaller neighbour would let it
  // through; hence a row of its own.
  not_a_number[5] = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* name;
    // A reference, so the portraits above must outlive the table.
    const SyntheticPortrait& portrait;
    std::vector<float> radii;
    PortraitDepthBlurConfig config;
  } cases[] = {
      {"odd width", odd, RadiiAroundFocus(128, 0.1f), FxpCpu},
      {"mask of another size", short_mask, RadiiAroundFocus(128, 0.1f), FxpCpu},
      {"255 radii", good, std::vector<float>(255, 0.0f), FxpCpu},
      {"decreasing radii", good, decreasing, FxpCpu},
      {"radius not a number", good, not_a_number, FxpCpu},
      // This test links no runtime for the IPU pipelines.
      {"IPU pipelines without their runtime", good, RadiiAroundFocus(128, 0.1f), FxpIpu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer<uint8_t> out = OutputLike(c.portrait.image);
    EXPECT_FALSE(Blur(c.portrait, c.radii, &out, c.config));
    // ASSERT_EQ returns from the lambda only, so the walk goes on and reports further changed
    // values too.
    out.for_each_value([](uint8_t v) { ASSERT_EQ(v, 7); });
  }
  // A default-constructed buffer has a null host pointer and must be refused, not written to.
  Buffer<uint8_t> no_memory;
  EXPECT_FALSE(Blur(good, RadiiAroundFocus(128, 0.1f), &no_memory));
}

TEST(PortraitDepthBlurDeathTest, UnexpectedConfigIsFatal) {
  const SyntheticPortrait p = MakeSyntheticPortrait(160, 64);
  Buffer<uint8_t> out = OutputLike(p.image);
  // An unknown configuration ends the process, unlike the refusals above, which return false.
  // EXPECT_DEATH runs the call in a child process and looks for the text in its stderr.
  EXPECT_DEATH(Blur(p, RadiiAroundFocus(128, 0.1f), &out, static_cast<PortraitDepthBlurConfig>(2)),
               "Unexpected config 2");
}

// Nothing blurred and everything subject: the picture only passes through the
// transfer tables and their dither.
TEST(PortraitDepthBlur, ZeroRadiiWithFullMaskGiveTheSharpImage) {
  SyntheticPortrait p = MakeSyntheticPortrait(192, 80);
  p.mask.fill(255);
  Buffer<uint8_t> out = OutputLike(p.image);
  ASSERT_TRUE(Blur(p, std::vector<float>(256, 0.0f), &out, FxpCpu, 3.0f));
  out.for_each_element([&](int x, int y, int c) {
    // One code of tolerance covers rounding and dither. The sigma of 3, three times the helper's
    // default, must not show either where nothing is blurred.
    ASSERT_LE(std::abs(out(x, y, c) - p.image(x, y, c)), 1) << x << "," << y << "," << c;
  });
}

// Local contrast between horizontal neighbours, over pixels of one kind.
double Contrast(const Buffer<uint8_t>& im, const Buffer<uint8_t>& mask, bool subject) {
  double sum = 0;
  int n = 0;
  for (int y = 0; y < im.height(); ++y) {
    for (int x = 1; x < im.width(); ++x) {
      // Both pixels must lie on the wanted side. A pair across the mask's edge is skipped, as its
      // step belongs to the outline and not to the texture.
      if ((mask(x, y) == 255) != subject || (mask(x - 1, y) == 255) != subject) continue;
      sum += std::abs(im(x, y, 1) - im(x - 1, y, 1));
      ++n;
    }
  }
  // Gives 0 when no pair qualifies, which avoids dividing by zero.
  return n ? sum / n : 0;
}

TEST(PortraitDepthBlur, BlursTheBackgroundAndKeepsTheSubject) {
  const SyntheticPortrait p = MakeSyntheticPortrait(256, 128);
  Buffer<uint8_t> out = OutputLike(p.image);
  // The subject's disparity of 200 gets radius 0. The background's codes, 20 to 89 here, get radii
  // from -14.4 to about -8.9.
  ASSERT_TRUE(Blur(p, RadiiAroundFocus(200, 0.08f), &out));
  // The background's green alternates between 100 and 170 every 6 pixels, so about one pair in six
  // differs by 70 and the input's contrast is near 12. The blurred one must stay below half of
  // that.
  EXPECT_LT(Contrast(out, p.mask, false), 0.5 * Contrast(p.image, p.mask, false));
  EXPECT_NEAR(Contrast(out, p.mask, true), Contrast(p.image, p.mask, true), 1.0);
}

// Progress and stage times of one blur: the preamble, each rendered band, the
// finish.
class Listener : public ProgressListener {
 public:
  void OnProgress(int64_t, float fraction) override { fractions.push_back(fraction); }
  std::vector<float> fractions;
};

TEST(PortraitDepthBlur, ReportsProgressAndStageTimes) {
  const SyntheticPortrait p = MakeSyntheticPortrait(160, 64);
  Buffer<uint8_t> out = OutputLike(p.image);
  Listener listener;
  ProgressReporter progress(1, &listener);
  // Drops earlier records, so that the counts below belong to this blur alone.
  android_log::Clear();
  SetTimingEnabled(true);
  const bool ok = PortraitDepthBlur(p.image, p.disparity, p.mask, RadiiAroundFocus(200, 0.08f), 40,
                                    &out, FxpCpu, &progress, 1.0f);
  SetTimingEnabled(false);
  ASSERT_TRUE(ok);
  // Must hold before the second entry is read.
  ASSERT_GE(listener.fractions.size(), 3u);
  EXPECT_EQ(listener.fractions.front(), 0.0f);
  EXPECT_FLOAT_EQ(listener.fractions[1], 1.0f / 7.0f);
  EXPECT_EQ(listener.fractions.back(), 1.0f);
  int preamble = 0, bands = 0, finish = 0;
  for (const android_log::Record& r : android_log::Records()) {
    if (r.text.find(" TIMES: [Curr: ") == std::string::npos) continue;
    preamble += r.text.find("PortraitDepthBlur::DepthBlurPreambleHalide()") != std::string::npos;
    // The name is left open at its end, so a band stage counts whatever follows "DepthBlurBand".
    bands += r.text.find("PortraitDepthBlur::DepthBlurBand") != std::string::npos;
    finish += r.text.find("PortraitDepthBlur::DepthBlurFinishHalide()") != std::string::npos;
  }
  EXPECT_EQ(preamble, 1);
  EXPECT_EQ(finish, 1);
  // Three reports belong to no band: the 0 at the start, the 1/7 and the final 1. Each other
  // report must have its timed band, so six reports call for three bands.
  EXPECT_EQ(bands, static_cast<int>(listener.fractions.size()) - 3);
}

// An unopenable directory gives an empty set, which the name checks of the caller then report as
// missing files.
std::set<std::string> FilesIn(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') names.insert(e->d_name);
  }
  closedir(d);
  return names;
}

TEST(PortraitDepthBlur, DumpsGoToTheOutputsDirectory) {
  const util::ScratchDir dumps("portrait_dumps_");
  ASSERT_FALSE(dumps.path().empty());
  const std::string dir = dumps.path();
  setenv("TEST_UNDECLARED_OUTPUTS_DIR", dir.c_str(), 1);
  const SyntheticPortrait p = MakeSyntheticPortrait(160, 64);
  Buffer<uint8_t> out = OutputLike(p.image);
  const bool ok = Blur(p, std::vector<float>(256, 0.0f), &out);
  unsetenv("TEST_UNDECLARED_OUTPUTS_DIR");
  ASSERT_TRUE(ok);
  const std::set<std::string> files = FilesIn(dir);
  for (const char* name : {"preprocessed_image.tmp", "preprocessed_disparity.tmp",
                           "bokeh-fxp-result.tmp", "bokeh-kernel_totals.tmp"}) {
    EXPECT_EQ(files.count(name), 1u) << name;
  }
  int accumulators = 0;
  for (const std::string& f : files) {
    // rfind with position 0 tries the start of the name only, which makes it a prefix test.
    accumulators += f.rfind("background_", 0) == 0 || f.rfind("foreground_", 0) == 0;
    // The loop walks a set of names read beforehand, so deleting files does not disturb it.
    unlink((dir + "/" + f).c_str());
  }
  EXPECT_GT(accumulators, 0);
  EXPECT_EQ(accumulators % 2, 0);
}

}  // namespace
}  // namespace ipu
}  // namespace depth_blur
}  // namespace lumiform
