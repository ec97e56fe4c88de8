/*
 * Turns a 2D window description (kernel size, stride, padding mode) and an input size into the
 * output size and the top and left padding. A description may give one square kernel size or
 * separate height and width; normalizing reconciles the two forms. The geometry step reads only
 * kheight and kwidth, so a connection that sets ksize alone has to be normalized first.
 */
#include "nn/window_geometry.h"

#include <cmath>
#include <limits>

#include "base/logging.h"

namespace norvane {
namespace tessel {
namespace {

// Model values can be anything: the arithmetic runs in 64 bits and a result
// that does not fit the 32-bit tensor dimensions is refused.
int32_t Checked(int64_t v, const char* what) {
  CHECK(v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
      << "Window geometry out of range: " << what << " " << v;
  return static_cast<int32_t>(v);
}

// ceil(a / b), divided in single precision.
int64_t CeilDivFloat(int64_t a, int32_t b) {
  return static_cast<int64_t>(std::ceil(static_cast<float>(a) / static_cast<float>(b)));
}

}  // namespace

void NormalizeLocal2DConnection(Local2DConnection* conn) {
  // With ksize set, kheight and kwidth must be both absent, and are filled in, or both present and
  // equal to it; giving just one of them fails a CHECK.
  if (conn->has_ksize()) {
    if (!conn->has_kheight() && !conn->has_kwidth()) {
      conn->set_kheight(conn->ksize());
      conn->set_kwidth(conn->ksize());
      return;
    }
    CHECK(conn->has_kheight());
    CHECK(conn->has_kwidth());
    CHECK(conn->ksize() == conn->kheight());
    CHECK(conn->ksize() == conn->kwidth());
    return;
  }
  // An unequal pair, such as 3 by 5, leaves ksize unset, as no single value describes it.
  if (conn->has_kheight() && conn->has_kwidth() && conn->kheight() == conn->kwidth()) {
    conn->set_ksize(conn->kheight());
  }
}

void ComputeWindowGeometry(int32_t in_height, int32_t in_width, const Local2DConnection& conn,
                           int32_t* out_height, int32_t* out_width, int32_t* pad_top,
                           int32_t* pad_left) {
  const int32_t kheight = conn.kheight();
  const int32_t kwidth = conn.kwidth();
  const int32_t stride = conn.stride();
  CHECK(kheight > 0);
  CHECK(kwidth > 0);
  CHECK(stride > 0);
  const int64_t h = in_height, w = in_width;
  switch (conn.padding()) {
    case Local2DConnection::VALID:
    case Local2DConnection::SAME: {
      const bool valid = conn.padding() == Local2DConnection::VALID;
      // For height 10, kernel 3 and stride 2, VALID gives ceil(8 / 2) = 4 rows and SAME gives
      // ceil(10 / 2) = 5. The top padding for SAME is then (4 * 2 + 3 - 10) / 2 = 0: the halving
      // drops the odd row, which is left to the bottom edge.
      const int64_t oh = valid ? CeilDivFloat(h - kheight + 1, stride) : CeilDivFloat(h, stride);
      const int64_t ow = valid ? CeilDivFloat(w - kwidth + 1, stride) : CeilDivFloat(w, stride);
      *out_height = Checked(oh, "output height");
      *out_width = Checked(ow, "output width");
      *pad_top = Checked(((oh - 1) * stride + kheight - h) / 2, "top padding");
      *pad_left = Checked(((ow - 1) * stride + kwidth - w) / 2, "left padding");
      return;
    }
    case Local2DConnection::EXPLICIT: {
      // The same pad counts on both sides, and the division drops a last partial step: height 10,
      // kernel 3, pad 1 and stride 2 give 9 / 2 + 1 = 5 rows.
      const int64_t pad = conn.pad();
      *pad_top = conn.pad();
      *pad_left = conn.pad();
      *out_height = Checked((h - kheight + 2 * pad) / stride + 1, "output height");
      *out_width = Checked((w - kwidth + 2 * pad) / stride + 1, "output width");
      return;
    }
  }
}

}  // namespace tessel
}  // namespace norvane
