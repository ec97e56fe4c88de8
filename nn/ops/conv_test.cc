// The float Conv against its first form: every patch gathered on the caller
// into one matrix, then one MatrixProduct. The operator gathers each
// product slice's patches on that slice's thread; the bits must not move.
#include <cmath>
#include <cstring>
#include <vector>

#include "gtest/gtest.h"
#include "nn/matrix_product.h"
#include "nn/ops/ops_test_util.h"
#include "nn/proto/operator_params.pb.h"
#include "nn/window_geometry.h"
#include "nn/worker_threads.h"

namespace norvane {
namespace tessel {
namespace {

using testing::MakeOp;
using testing::OpRunner;

// One input and window to test: `batch` images of h x w x c, filtered by `o` square k x k kernels.
struct ConvCase {
  int32_t batch, h, w, c, o, k, stride;
  Local2DConnection::Padding padding;
};

// The same ksize, stride and padding that the test puts into the operator's proto, with the
// window's height and width set explicitly for ComputeWindowGeometry.
Local2DConnection Connection(const ConvCase& t) {
  Local2DConnection conn;
  conn.set_ksize(t.k);
  conn.set_stride(t.stride);
  conn.set_padding(t.padding);
  NormalizeLocal2DConnection(&conn);
  conn.set_kheight(t.k);
  conn.set_kwidth(t.k);
  return conn;
}

// Repeatable values without a random seed; i + 1 keeps the first one from being sin(0) = 0.
std::vector<float> Wave(size_t n, float phase) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = std::sin(phase * static_cast<float>(i + 1));
  return v;
}

// The whole patch matrix, then one product, as the operator first did it.
std::vector<float> GatherThenMultiply(const ConvCase& t, const std::vector<float>& x,
                                      const std::vector<float>& f) {
  int32_t oh = 0, ow = 0, pad_t = 0, pad_l = 0;
  ComputeWindowGeometry(t.h, t.w, Connection(t), &oh, &ow, &pad_t, &pad_l);
  // k is the length of a whole patch, not the window's side: a 3x3 window over 5 channels gives
  // 45.
  const int32_t k = t.k * t.k * t.c, pixels = t.batch * oh * ow;
  std::vector<float> patches(static_cast<size_t>(pixels) * k);
  for (int32_t b = 0; b < t.batch; ++b) {
    for (int32_t oy = 0; oy < oh; ++oy) {
      for (int32_t ox = 0; ox < ow; ++ox) {
        // Patches lie one after another in batch, row, column order, k floats each, so each is one
        // column of the left matrix.
        float* dst = &patches[((static_cast<size_t>(b) * oh + oy) * ow + ox) * k];
        for (int32_t ky = 0; ky < t.k; ++ky) {
          for (int32_t kx = 0; kx < t.k; ++kx) {
            const int32_t iy = oy * t.stride - pad_t + ky, ix = ox * t.stride - pad_l + kx;
            for (int32_t ch = 0; ch < t.c; ++ch) {
              // A tap outside the image counts as zero, and x is indexed only when inside. With a
              // top padding of 1, output row 0 has iy = -1 at ky = 0, so that window row is all
              // zeros.
              const bool inside = iy >= 0 && iy < t.h && ix >= 0 && ix < t.w;
              dst[(ky * t.k + kx) * t.c + ch] =
                  inside ? x[((static_cast<size_t>(b) * t.h + iy) * t.w + ix) * t.c + ch] : 0.0f;
            }
          }
        }
      }
    }
  }
  // Filled with a nonzero value so that an element the product skipped, or added to, does not pass
  // for a fresh zero.
  std::vector<float> out(static_cast<size_t>(pixels) * t.o, -7.0f);
  MatrixDescriptor left, right, result;
  // Patches and filters both have k rows, so each result is one patch's dot product with one
  // filter; a result column holds the o channels of one pixel.
  left.rows = k;
  left.cols = pixels;
  left.data = patches.data();
  right.rows = k;
  right.cols = t.o;
  right.data = const_cast<float*>(f.data());
  result.rows = t.o;
  result.cols = pixels;
  result.data = out.data();
  MatrixProduct(left, right, &result);
  return out;
}

class ConvGatheringTest : public ::testing::Test {
 protected:
  // Mode and thread count outlive the test body, so they are put back here, which also happens
  // when an ASSERT leaves the body early.
  void TearDown() override {
    set_matrix_product_mode(0);
    SetWorkerThreadCountOverride(0);
  }
};

TEST_F(ConvGatheringTest, SlicedGatheringGivesTheBitsOfTheWholeGathering) {
  // Odd sizes, batches whose slices cut an image, strides, both paddings;
  // all but the small last one are large enough to split.
  const ConvCase cases[] = {
      {2, 13, 17, 5, 9, 3, 1, Local2DConnection::SAME},
      {1, 15, 11, 3, 16, 3, 2, Local2DConnection::VALID},
      {3, 7, 9, 7, 24, 5, 1, Local2DConnection::SAME},
      {1, 31, 29, 4, 8, 3, 1, Local2DConnection::SAME},
      {1, 33, 33, 16, 32, 3, 1, Local2DConnection::SAME},
      {1, 5, 3, 2, 3, 3, 1, Local2DConnection::SAME},
  };
  for (const int32_t threads : {1, 2}) {
    SetWorkerThreadCountOverride(threads);
    for (const int32_t mode : {0, 1}) {
      set_matrix_product_mode(mode);
      for (const ConvCase& t : cases) {
        SCOPED_TRACE(::testing::Message() << "threads " << threads << " mode " << mode << " "
                                          << t.batch << "x" << t.h << "x" << t.w << "x" << t.c
                                          << " -> " << t.o << " k" << t.k << " s" << t.stride);
        const std::vector<float> x = Wave(static_cast<size_t>(t.batch) * t.h * t.w * t.c, 0.37f);
        const std::vector<float> f = Wave(static_cast<size_t>(t.o) * t.k * t.k * t.c, 0.11f);
        OperatorProto p = MakeOp("Conv");
        auto* conn = p.MutableExtension(Local2DConnection::ext);
        conn->set_ksize(t.k);
        conn->set_stride(t.stride);
        conn->set_padding(t.padding);
        OpRunner r(p);
        r.In({t.batch, t.h, t.w, t.c}, x).In({t.o, t.k, t.k, t.c}, f).Run();
        // Twice: the second run reuses the operator's patch buffer.
        for (int run = 0; run < 2; ++run) {
          r.Run();
          // Computed under the same mode and thread count as the operator, so that a difference
          // points to the gathering and not to another product setting.
          const std::vector<float> want = GatherThenMultiply(t, x, f);
          const std::vector<float> got = r.Values();
          // Must be fatal: memcmp below reads got.size() floats from both vectors.
          ASSERT_EQ(got.size(), want.size());
          // Compares bits, not values: 0.0f and -0.0f would count as different.
          EXPECT_EQ(0, std::memcmp(got.data(), want.data(), sizeof(float) * got.size()));
        }
      }
    }
  }
}

}  // namespace
}  // namespace tessel
}  // namespace norvane
