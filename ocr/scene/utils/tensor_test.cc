/*
 * Pins the size arithmetic, buffer sharing and fatal checks of Tensor on small tensors, each built
 * from a type code and a shape.
 */
#include "ocr/scene/utils/tensor.h"

#include <stdint.h>

#include "gtest/gtest.h"

namespace tf {
namespace {

TEST(TensorTest, SizesAndAlignment) {
  struct Case {
    int32_t dtype;
    std::vector<int32_t> shape;
    int32_t size;
    size_t bytes;
  };
  const Case cases[] = {
      {DT_UINT8, {2, 3}, 6, 6}, {DT_FLOAT, {2, 3}, 6, 24},  {DT_INT32, {4}, 4, 16},
      {DT_FLOAT, {1, 0}, 0, 0}, {DT_FLOAT, {-1, -2}, 2, 8},
  };
  // Only the product of the entries counts: {-1, -2} gives 2 elements and so 8 bytes of float,
  // while {1, 0} gives none and so has no buffer to align.
  for (const Case& c : cases) {
    Tensor t(c.dtype, c.shape);
    EXPECT_EQ(t.NumElements(), c.size);
    EXPECT_EQ(t.TotalBytes(), c.bytes);
    EXPECT_EQ(t.dims(), static_cast<int>(c.shape.size()));
    if (c.size == 0) {
      EXPECT_EQ(t.raw_data(), nullptr);
    } else {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(t.raw_data()) % 64, 0u);
    }
  }
}

TEST(TensorTest, CopiesShareMovesTake) {
  Tensor a(DT_FLOAT, {2, 2});
  Tensor b = a;
  a.data<float>()[3] = 7.5f;
  EXPECT_EQ(b.data<float>()[3], 7.5f);
  Tensor c(DT_UINT8, {1});
  c = std::move(a);
  EXPECT_EQ(c.dtype(), DT_FLOAT);
  EXPECT_EQ(c.data<float>()[3], 7.5f);
  EXPECT_EQ(a.dtype(), DT_FLOAT);
  EXPECT_EQ(a.NumElements(), 4);
  EXPECT_EQ(a.raw_data(), nullptr);
  c = std::move(c);
  EXPECT_EQ(c.data<float>()[3], 7.5f);
  auto v = b.view2d<float>();
  EXPECT_EQ(v.dims[0], 2);
  EXPECT_EQ(v.data[3], 7.5f);
}

TEST(TensorDeathTest, Invariants) {
  EXPECT_DEATH(Tensor(DT_FLOAT, {3, -1}), "size_ >= 0");
  EXPECT_DEATH(Tensor(DT_FLOAT, {}), "!shape_.empty()");
  // 65536 * 65536 is 2^32, which would wrap to 0 in an int32 count, so it needs its own check; {3,
  // -1} above gives -3 and trips the sign check.
  EXPECT_DEATH(Tensor(DT_FLOAT, {65536, 65536}), "Tensor too large");
  Tensor t(DT_FLOAT, {2, 3});
  EXPECT_DEATH(t.dim_size(2), "i < shape_.size\\(\\)");
  EXPECT_DEATH(t.dim_size(-1), "i >= 0");
  EXPECT_DEATH(t.view3d<float>(), "shape_.size\\(\\) == NDIMS");
}

}  // namespace
}  // namespace tf
