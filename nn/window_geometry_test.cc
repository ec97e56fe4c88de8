/*
 * Checks output sizes and leading paddings of windows against hand-computed values, and the
 * filling in of missing window sizes. A small builder makes most windows of the geometry tests,
 * while the normalisation tests set the fields one by one because the result depends on which of
 * them are present. Rejected windows are tested as process deaths matched by the message of the
 * failing check, so rewording a check breaks these tests.
 */
#include "nn/window_geometry.h"

#include "gtest/gtest.h"

namespace norvane {
namespace tessel {
namespace {

// Leaves `ksize` unset: the geometry tests depend on `kheight` and `kwidth` only, and no
// normalisation runs before them.
Local2DConnection Conn(int32_t k, int32_t stride, Local2DConnection::Padding padding,
                       int32_t pad = 0) {
  Local2DConnection c;
  c.set_kheight(k);
  c.set_kwidth(k);
  c.set_stride(stride);
  c.set_padding(padding);
  c.set_pad(pad);
  return c;
}

TEST(WindowGeometryTest, OutputSizesAndPadding) {
  struct Case {
    int32_t in, k, stride;
    Local2DConnection::Padding padding;
    int32_t pad, out, lead;
  };
  const Case cases[] = {
      {7, 3, 2, Local2DConnection::VALID, 0, 3, 0},
      {7, 3, 2, Local2DConnection::SAME, 0, 4, 1},
      {6, 3, 1, Local2DConnection::SAME, 0, 6, 1},
      {4, 1, 1, Local2DConnection::VALID, 0, 4, 0},
      {2, 3, 1, Local2DConnection::VALID, 0, 0, 0},  // window larger than input
      {8, 2, 3, Local2DConnection::SAME, 0, 3, 0},   // ((3-1)*3 + 2 - 8)/2 = 0
      {5, 3, 1, Local2DConnection::EXPLICIT, 1, 5, 1},
      {4, 1, 1, Local2DConnection::EXPLICIT, 1, 6, 1},
      {7, 3, 2, Local2DConnection::EXPLICIT, 0, 3, 0},
  };
  for (const Case& c : cases) {
    // No row expects -9, so an output left unwritten fails its comparison. For {7, 3, 2, SAME},
    // out = ceil(7 / 2) = 4 and lead = ((4 - 1) * 2 + 3 - 7) / 2 = 1.
    int32_t oh = -9, ow = -9, top = -9, left = -9;
    ComputeWindowGeometry(c.in, c.in, Conn(c.k, c.stride, c.padding, c.pad), &oh, &ow, &top, &left);
    EXPECT_EQ(oh, c.out) << c.in << " " << c.k << " " << c.stride << " " << c.padding;
    EXPECT_EQ(ow, c.out);
    EXPECT_EQ(top, c.lead) << c.in << " " << c.k << " " << c.stride << " " << c.padding;
    EXPECT_EQ(left, c.lead);
  }
  // A rectangular window: height and width are computed apart.
  Local2DConnection rect = Conn(3, 1, Local2DConnection::VALID);
  // Gives 10 - 3 + 1 = 8 rows but 10 - 5 + 1 = 6 columns, so swapped sides would show.
  rect.set_kwidth(5);
  int32_t oh, ow, top, left;
  ComputeWindowGeometry(10, 10, rect, &oh, &ow, &top, &left);
  EXPECT_EQ(oh, 8);
  EXPECT_EQ(ow, 6);
}

TEST(WindowGeometryDeathTest, BadWindowsAreFatal) {
  // Never read here: each call is expected to die, and it does so in the child process that
  // EXPECT_DEATH starts.
  int32_t oh, ow, top, left;
  EXPECT_DEATH(
      ComputeWindowGeometry(5, 5, Conn(0, 1, Local2DConnection::VALID), &oh, &ow, &top, &left),
      "kheight > 0");
  Local2DConnection narrow = Conn(3, 1, Local2DConnection::VALID);
  narrow.set_kwidth(0);
  EXPECT_DEATH(ComputeWindowGeometry(5, 5, narrow, &oh, &ow, &top, &left), "kwidth > 0");
  EXPECT_DEATH(
      ComputeWindowGeometry(5, 5, Conn(3, 0, Local2DConnection::SAME), &oh, &ow, &top, &left),
      "stride > 0");
  // A padding from a model that would leave the 32-bit dimensions.
  EXPECT_DEATH(ComputeWindowGeometry(5, 5, Conn(1, 1, Local2DConnection::EXPLICIT, 2000000000), &oh,
                                     &ow, &top, &left),
               "out of range");
}

TEST(WindowGeometryTest, NormalisesWindowSizes) {
  Local2DConnection only_ksize;
  only_ksize.set_ksize(3);
  NormalizeLocal2DConnection(&only_ksize);
  EXPECT_EQ(only_ksize.kheight(), 3);
  EXPECT_EQ(only_ksize.kwidth(), 3);
  Local2DConnection square;
  square.set_kheight(2);
  square.set_kwidth(2);
  NormalizeLocal2DConnection(&square);
  EXPECT_EQ(square.ksize(), 2);
  Local2DConnection rect;
  rect.set_kheight(2);
  rect.set_kwidth(4);
  NormalizeLocal2DConnection(&rect);
  // Unequal sides have no single size to record, so `ksize` must stay absent.
  EXPECT_FALSE(rect.has_ksize());
  Local2DConnection all;
  all.set_ksize(5);
  all.set_kheight(5);
  all.set_kwidth(5);
  NormalizeLocal2DConnection(&all);
  EXPECT_EQ(all.ksize(), 5);
}

TEST(WindowGeometryDeathTest, InconsistentWindowSizesAreFatal) {
  Local2DConnection width_only;
  width_only.set_ksize(3);
  width_only.set_kwidth(5);
  // The pattern is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(NormalizeLocal2DConnection(&width_only), "Check failed: conn->has_kheight\\(\\)");
  Local2DConnection height_only;
  height_only.set_ksize(3);
  height_only.set_kheight(3);
  EXPECT_DEATH(NormalizeLocal2DConnection(&height_only), "Check failed: conn->has_kwidth\\(\\)");
  Local2DConnection differs;
  differs.set_ksize(3);
  differs.set_kheight(4);
  differs.set_kwidth(3);
  EXPECT_DEATH(NormalizeLocal2DConnection(&differs), "conn->ksize\\(\\) == conn->kheight\\(\\)");
  // The death above happened in a child process, so `differs` still holds the values set here.
  // Making the height agree lets the width check be the one that fails.
  differs.set_kheight(3);
  differs.set_kwidth(4);
  EXPECT_DEATH(NormalizeLocal2DConnection(&differs), "conn->ksize\\(\\) == conn->kwidth\\(\\)");
}

}  // namespace
}  // namespace tessel
}  // namespace norvane
