#include <string.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "gtest/gtest.h"
#include "nn/ops/ops_test_util.h"
#include "nn/proto/operator_params.pb.h"
#include "nn/window_geometry.h"

namespace norvane {
namespace tessel {
namespace {

using testing::OpRunner;

std::vector<float> DepthwiseWave(size_t n, float phase) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = std::sin(phase * static_cast<float>(i + 1)) * 3.0f;
  return v;
}

struct DepthwiseCase {
  int h, w, c, m, kh, kw, stride;
  Local2DConnection::Padding padding;
  int batch = 1;
};

// Every output from 0, its taps added in (ky, kx) order, each tap a float
// multiply then an add: the order whose bits existing models were made with.
std::vector<float> DepthwiseDirect(const DepthwiseCase& k, const std::vector<float>& in,
                                   const std::vector<float>& f, int oh, int ow, int pad_t,
                                   int pad_l) {
  const int od = k.c * k.m;
  std::vector<float> out(static_cast<size_t>(k.batch) * oh * ow * od);
  for (int b = 0; b < k.batch; ++b)
    for (int oy = 0; oy < oh; ++oy)
      for (int ox = 0; ox < ow; ++ox)
        for (int o = 0; o < od; ++o) {
          float acc = 0.0f;
          for (int ky = 0; ky < k.kh; ++ky)
            for (int kx = 0; kx < k.kw; ++kx) {
              const int iy = oy * k.stride - pad_t + ky, ix = ox * k.stride - pad_l + kx;
              if (iy < 0 || iy >= k.h || ix < 0 || ix >= k.w) continue;
              acc += in[((static_cast<size_t>(b) * k.h + iy) * k.w + ix) * k.c + o / k.m] *
                     f[(static_cast<size_t>(ky) * k.kw + kx) * od + o];
            }
          out[((static_cast<size_t>(b) * oh + oy) * ow + ox) * od + o] = acc;
        }
  return out;
}

// Channel counts around the 8- and 32-channel runs (and their tails), pixels
// in pairs and the odd one after them, multipliers 1, 2, 3, 4, 5 and 8,
// strides 1 to 3, both paddings, windows taller and wider than the image,
// and batches of several images (whose rows must not be taken for the
// previous image's copies of repeated channels).
TEST(DepthwiseConvTest, SameBitsAsTheDirectLoop) {
  const DepthwiseCase cases[] = {
      {5, 6, 32, 1, 3, 3, 1, Local2DConnection::SAME},
      {4, 7, 43, 1, 3, 3, 1, Local2DConnection::SAME},
      {6, 5, 3, 1, 3, 3, 2, Local2DConnection::VALID},
      {5, 5, 8, 2, 3, 3, 1, Local2DConnection::SAME},
      {4, 6, 7, 3, 3, 2, 2, Local2DConnection::SAME},
      {3, 4, 5, 5, 5, 5, 1, Local2DConnection::SAME},
      {7, 3, 16, 8, 1, 3, 1, Local2DConnection::VALID},
      {5, 4, 11, 2, 3, 3, 1, Local2DConnection::SAME},
      {4, 4, 60, 1, 3, 3, 1, Local2DConnection::SAME},
      // Pixels taken in pairs: inside the row, channels in runs of 32.
      {5, 11, 16, 4, 3, 3, 2, Local2DConnection::VALID},
      {4, 10, 96, 1, 3, 3, 1, Local2DConnection::SAME},
      // Several images, and windows that slide over copied rows.
      {6, 5, 4, 3, 3, 3, 1, Local2DConnection::SAME, 3},
      {7, 6, 4, 8, 3, 3, 2, Local2DConnection::SAME, 2},
      {9, 4, 3, 4, 5, 3, 3, Local2DConnection::VALID, 2},
      {2, 5, 6, 2, 5, 3, 1, Local2DConnection::SAME, 2},
  };
  for (const DepthwiseCase& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.batch << "x" << k.h << "x" << k.w << "x" << k.c
                                      << " m " << k.m << " " << k.kh << "x" << k.kw << " stride "
                                      << k.stride);
    OperatorProto p = testing::MakeOp("DepthwiseConv");
    auto* conn = p.MutableExtension(Local2DConnection::ext);
    conn->set_kheight(k.kh);
    conn->set_kwidth(k.kw);
    conn->set_stride(k.stride);
    conn->set_padding(k.padding);
    p.MutableExtension(DepthwiseConvParam::ext)->set_depth_multiplier(k.m);
    const int od = k.c * k.m;
    const std::vector<float> in =
        DepthwiseWave(static_cast<size_t>(k.batch) * k.h * k.w * k.c, 0.37f);
    const std::vector<float> f = DepthwiseWave(static_cast<size_t>(k.kh) * k.kw * od, 0.11f);
    OpRunner r(p);
    r.In({k.batch, k.h, k.w, k.c}, in).In({1, k.kh, k.kw, od}, f);
    r.Run();
    int32_t oh = 0, ow = 0, pad_t = 0, pad_l = 0;
    ComputeWindowGeometry(k.h, k.w, *conn, &oh, &ow, &pad_t, &pad_l);
    ASSERT_EQ((Shape{k.batch, oh, ow, od}), r.OutShape());
    const std::vector<float> want = DepthwiseDirect(k, in, f, oh, ow, pad_t, pad_l);
    const std::vector<float> got = r.Values();
    ASSERT_EQ(want.size(), got.size());
    EXPECT_EQ(0, memcmp(want.data(), got.data(), sizeof(float) * want.size()));
  }
}

}  // namespace
}  // namespace tessel
}  // namespace norvane
