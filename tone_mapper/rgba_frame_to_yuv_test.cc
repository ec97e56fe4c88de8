#include "tone_mapper/rgba_frame_to_yuv.h"

#include <cstdint>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "platform/android/log.h"
#include "tone_mapper/pipelines.h"

namespace tone_mapper {
namespace {

struct Planes {
  std::vector<uint8_t> y, u, v;
  std::vector<android_log::Record> log;
};

// Planes prefilled with 77, so that a plane a pipeline refuses shows.
Planes Prefilled(int width, int height) {
  const size_t chroma = static_cast<size_t>(width / 2) * (height / 2);
  return {std::vector<uint8_t>(static_cast<size_t>(width) * height, 77),
          std::vector<uint8_t>(chroma, 77),
          std::vector<uint8_t>(chroma, 77),
          {}};
}

// The app's conversion as it was: the two pipelines over the whole frame.
Planes WholeFrameCalls(std::vector<uint8_t>* pixels, int width, int height, int row_bytes) {
  Planes p = Prefilled(width, height);
  const int cw = width / 2, ch = height / 2;
  buffer_t in = DescribeHost(pixels->data(), 1, {{4, 1}, {width, 4}, {height, row_bytes}});
  buffer_t y = DescribeHost(p.y.data(), 1, {{width, 1}, {height, width}});
  buffer_t u = DescribeHost(p.u.data(), 1, {{cw, 1}, {ch, cw}});
  buffer_t v = DescribeHost(p.v.data(), 1, {{cw, 1}, {ch, cw}});
  android_log::Clear();
  RgbaToYHalide(&in, &y);
  RgbaToUvHalide(&in, &u, &v);
  p.log = android_log::Records();
  return p;
}

Planes Banded(std::vector<uint8_t>* pixels, int width, int height, int row_bytes) {
  Planes p = Prefilled(width, height);
  android_log::Clear();
  RgbaFrameToYuv(pixels->data(), width, height, row_bytes, p.y.data(), p.u.data(), p.v.data());
  p.log = android_log::Records();
  return p;
}

// Band by band, the frame converts to the bytes of the two whole-frame
// calls: heights around the 8-row bands (one band, a band and one row, an
// odd last band, a single row whose chroma has no rows), padded rows, the
// narrowest widths that band, and widths whose chroma planes the pipeline
// refuses (luma written, chroma left as it was, each refusal logged once).
TEST(RgbaFrameToYuvTest, SameBytesAndRefusalsAsTheWholeFrameCalls) {
  struct Case {
    int width, height, row_padding;
    bool chroma_written;
  };
  const Case cases[] = {
      {12, 7, 0, true},  {13, 8, 0, true},   {16, 9, 2, true},    {8, 1, 0, false},
      {8, 2, 0, true},   {9, 31, 4, true},   {641, 32, 0, true},  {641, 33, 12, true},
      {64, 63, 0, true}, {100, 64, 0, true}, {33, 65, 3, true},   {640, 481, 0, true},
      {7, 40, 0, false}, {5, 9, 8, false},   {4032, 70, 0, true},
  };
  std::mt19937 rng(9);
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message()
                 << k.width << "x" << k.height << " padding " << k.row_padding);
    const int row_bytes = 4 * k.width + k.row_padding;
    std::vector<uint8_t> pixels(static_cast<size_t>(row_bytes) * k.height);
    for (uint8_t& b : pixels) b = static_cast<uint8_t>(rng());
    const Planes expected = WholeFrameCalls(&pixels, k.width, k.height, row_bytes);
    const Planes actual = Banded(&pixels, k.width, k.height, row_bytes);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(actual.u, expected.u);
    EXPECT_EQ(actual.v, expected.v);
    ASSERT_EQ(actual.log.size(), expected.log.size());
    for (size_t i = 0; i < actual.log.size(); ++i)
      EXPECT_EQ(actual.log[i].text, expected.log[i].text);
    // The case's premise: the luma is written, and the chroma when it may be.
    EXPECT_NE(expected.y, Prefilled(k.width, k.height).y);
    EXPECT_EQ(expected.u != Prefilled(k.width, k.height).u, k.chroma_written);
  }
}

}  // namespace
}  // namespace tone_mapper
