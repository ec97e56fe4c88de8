#include "barcode/rgba_to_grey.h"

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

namespace barcode {
namespace {

TEST(RgbaToGreyTest, Weights) {
  const struct {
    uint8_t r, g, b, a;
    uint8_t grey;
  } kCases[] = {
      {255, 0, 0, 255, 76},     // 76.22
      {0, 255, 0, 255, 150},    // 149.69
      {0, 0, 255, 0, 29},       // 29.07, alpha ignored
      {255, 255, 255, 0, 255},  // 254.97
      {0, 0, 0, 255, 0},       {100, 100, 100, 7, 100}, {10, 20, 30, 255, 18},  // 18.15
  };
  for (const auto& c : kCases) {
    // A 3 x 3 bitmap of one colour.
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 9; ++i) rgba.insert(rgba.end(), {c.r, c.g, c.b, c.a});
    std::vector<uint8_t> grey(9, 1);
    RgbaToGrey(rgba.data(), 3, 3, 12, grey.data());
    for (uint8_t g : grey) EXPECT_EQ(g, c.grey) << int(c.r) << " " << int(c.g) << " " << int(c.b);
  }
}

TEST(RgbaToGreyTest, PaddedRowsAreSkipped) {
  // 2 x 2 with 4 bytes of padding after each row (stride 12).
  const std::vector<uint8_t> rgba = {255, 255, 255, 255, 0,   0, 0, 255, 9, 9, 9, 9,
                                     0,   0,   0,   255, 255, 0, 0, 255, 9, 9, 9, 9};
  std::vector<uint8_t> grey(4);
  RgbaToGrey(rgba.data(), 2, 2, 12, grey.data());
  EXPECT_EQ(grey, (std::vector<uint8_t>{255, 0, 0, 76}));
}

TEST(RgbaToGreyTest, RowStartsAreWordAligned) {
  // Stride 6 for one pixel a row: row 1 is read from byte 4 (6 rounded down
  // to a multiple of 4), row 2 from byte 12.
  const std::vector<uint8_t> rgba = {1, 1, 1, 1,  200, 200, 200, 200, 7,
                                     7, 7, 7, 50, 50,  50,  50,  3,   3};
  std::vector<uint8_t> grey(3);
  RgbaToGrey(rgba.data(), 1, 3, 6, grey.data());
  EXPECT_EQ(grey, (std::vector<uint8_t>{1, 200, 50}));
}

}  // namespace
}  // namespace barcode
