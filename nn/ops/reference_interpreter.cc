/*
 * Evaluates one operator per call in plain loops, picking the formula by comparing the proto's
 * name with string literals in Run. Short formulas sit inline in Run, while pooling, the
 * convolution family and LSTM go to helpers that share Make for allocation, At for writes and, for
 * the windowed ones, Window for output size and padding. Tensors are flat vectors in batch,
 * height, width, depth order with depth varying fastest, and many branches index the vector
 * directly on that basis. No state survives a call, so recurrent values come in as inputs and go
 * back as outputs. Callers must supply inputs whose shapes agree.
 */
#include "nn/ops/reference_interpreter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/logging.h"
#include "nn/proto/operator_params.pb.h"

namespace norvane {
namespace tessel {
namespace reference {
namespace {

// The cast on b widens the whole product to size_t, so the element count is not computed in int.
RefTensor Make(int b, int h, int w, int d, double fill = 0.0) {
  RefTensor t;
  t.shape = {b, h, w, d};
  t.v.assign(static_cast<size_t>(b) * h * w * d, fill);
  return t;
}

// Writable counterpart of RefTensor::at. In shape {2, 3, 4, 5}, position (1, 2, 3, 4) maps to ((1
// * 3 + 2) * 4 + 3) * 5 + 4 = 119, the last of 120 values. Indices are not range checked; window
// code calls Inside first.
double& At(RefTensor& t, int b, int y, int x, int c) {
  return t.v[((static_cast<size_t>(b) * t.shape[1] + y) * t.shape[2] + x) * t.shape[3] + c];
}

// Values per batch item, so item n starts at n * RowLength(t).
int RowLength(const RefTensor& t) { return t.shape[1] * t.shape[2] * t.shape[3]; }

RefTensor Map(const RefTensor& x, double (*f)(double)) {
  RefTensor y = x;
  for (double& v : y.v) v = f(v);
  return y;
}

// Only the top and left padding are kept: they fix where windows start, and taps past the bottom
// or right edge are dropped by Inside.
struct Geometry {
  int oh, ow, pad_t, pad_l;
};

// Output size and leading padding for a kh by kw window. SAME with h 4, kh 3 and stride 2 gives oh
// 2 and pad_t (2 + 3 - 4) / 2 = 0, so the odd padding row falls at the bottom. VALID can give a
// negative pad: h 5, kh 3, stride 3 gives oh 1 and pad_t -1, which centres the window on rows 1 to
// 3.
Geometry Window(int h, int w, int kh, int kw, const Local2DConnection& conn) {
  const int s = conn.stride();
  Geometry g;
  switch (conn.padding()) {
    case Local2DConnection::VALID:
      // Counts the starts that keep the window inside: h 7, kh 3, stride 2 gives ceil(5 / 2) = 3,
      // at rows 0, 2 and 4.
      g.oh = static_cast<int>(std::ceil((h - kh + 1) / static_cast<double>(s)));
      g.ow = static_cast<int>(std::ceil((w - kw + 1) / static_cast<double>(s)));
      break;
    case Local2DConnection::SAME:
      g.oh = static_cast<int>(std::ceil(h / static_cast<double>(s)));
      g.ow = static_cast<int>(std::ceil(w / static_cast<double>(s)));
      break;
    default:
      // Explicit padding is the same on both sides and integer division drops a partial last step.
      // The early return keeps the centring below from overwriting the given pad.
      g.pad_t = g.pad_l = conn.pad();
      g.oh = (h - kh + 2 * conn.pad()) / s + 1;
      g.ow = (w - kw + 2 * conn.pad()) / s + 1;
      return g;
  }
  g.pad_t = ((g.oh - 1) * s + kh - h) / 2;
  g.pad_l = ((g.ow - 1) * s + kw - w) / 2;
  return g;
}

// Expands the square shorthand ksize into both kernel sides when kheight is absent, on a copy so
// the proto stays unchanged. ConvLike skips this because it takes the kernel size from the
// filter's shape.
Local2DConnection Connection(const OperatorProto& proto) {
  Local2DConnection c = proto.GetExtension(Local2DConnection::ext);
  if (c.has_ksize() && !c.has_kheight()) {
    c.set_kheight(c.ksize());
    c.set_kwidth(c.ksize());
  }
  return c;
}

bool Inside(const RefTensor& t, int y, int x) {
  return y >= 0 && y < t.shape[1] && x >= 0 && x < t.shape[2];
}

// Each channel is pooled on its own, so depth is unchanged. Positions outside the input are
// skipped rather than read as zeros, which matters for the maximum of negative values.
std::vector<RefTensor> Pool(const std::string& type, const OperatorProto& proto,
                            const RefTensor& x) {
  const Local2DConnection conn = Connection(proto);
  const int kh = conn.kheight(), kw = conn.kwidth(), s = conn.stride();
  const Geometry g = Window(x.shape[1], x.shape[2], kh, kw, conn);
  RefTensor y = Make(x.shape[0], g.oh, g.ow, x.shape[3]);
  for (int b = 0; b < x.shape[0]; ++b)
    for (int oy = 0; oy < g.oh; ++oy)
      for (int ox = 0; ox < g.ow; ++ox)
        for (int c = 0; c < x.shape[3]; ++c) {
          // The maximum starts at the lowest finite float, not double, so that is the result for a
          // window touching no pixel.
          double acc = type == "MaxPool" ? -std::numeric_limits<float>::max() : 0.0;
          int n = 0;
          for (int ky = 0; ky < kh; ++ky)
            for (int kx = 0; kx < kw; ++kx) {
              const int iy = oy * s - g.pad_t + ky, ix = ox * s - g.pad_l + kx;
              if (!Inside(x, iy, ix)) continue;
              const double v = x.at(b, iy, ix, c);
              ++n;
              if (type == "MaxPool") acc = std::max(acc, v);
              if (type == "AveragePool") acc += v;
              if (type == "L2Pool") acc += v * v;
            }
          // The average divides by the pixels actually inside, while L2Pool below divides by the
          // full kernel area. For a 2 by 2 window with a single inside pixel of value 4, the
          // average is 4 and the L2 result is sqrt(16 / 4) = 2.
          if (type == "AveragePool") acc /= n;
          if (type == "L2Pool") acc = std::sqrt(acc / (kh * kw));
          At(y, b, oy, ox, c) = acc;
        }
  return {y};
}

// The three types share the window walk and differ in filter layout. Conv has one filter batch
// entry per output channel, DepthwiseConv has a single entry whose depth is the output depth, and
// LocallyConnected has one entry per output position and channel.
std::vector<RefTensor> ConvLike(const std::string& type, const OperatorProto& proto,
                                const std::vector<RefTensor>& in) {
  const RefTensor& x = in[0];
  const RefTensor& f = in[1];
  Local2DConnection conn = proto.GetExtension(Local2DConnection::ext);
  const int kh = f.shape[1], kw = f.shape[2], s = conn.stride();
  const Geometry g = Window(x.shape[1], x.shape[2], kh, kw, conn);
  const int c_in = x.shape[3];
  int out_depth;
  if (type == "Conv") {
    out_depth = f.shape[0];
  } else if (type == "DepthwiseConv") {
    out_depth = c_in * proto.GetExtension(DepthwiseConvParam::ext).depth_multiplier();
  } else {
    // The filter batch is oh * ow * depth, so 24 filters over a 2 by 3 output leave depth 4.
    out_depth = f.shape[0] / g.ow / g.oh;
  }
  RefTensor y = Make(x.shape[0], g.oh, g.ow, out_depth);
  for (int b = 0; b < x.shape[0]; ++b)
    for (int oy = 0; oy < g.oh; ++oy)
      for (int ox = 0; ox < g.ow; ++ox)
        for (int o = 0; o < out_depth; ++o) {
          double acc = 0;
          for (int ky = 0; ky < kh; ++ky)
            for (int kx = 0; kx < kw; ++kx) {
              const int iy = oy * s - g.pad_t + ky, ix = ox * s - g.pad_l + kx;
              if (!Inside(x, iy, ix)) continue;
              if (type == "Conv") {
                for (int c = 0; c < c_in; ++c) acc += x.at(b, iy, ix, c) * f.at(o, ky, kx, c);
              } else if (type == "DepthwiseConv") {
                // m is the depth multiplier recovered from the depths. With 2 input channels and
                // multiplier 3, outputs 0 to 2 read channel 0 and outputs 3 to 5 read channel 1.
                const int m = out_depth / c_in;
                acc += x.at(b, iy, ix, o / m) * f.at(0, ky, kx, o);
              } else {
                // Filters follow the output's own order: with ow 3 and depth 4, position (1, 2)
                // channel 1 uses filter (3 + 2) * 4 + 1 = 21.
                const int k = (oy * g.ow + ox) * out_depth + o;
                for (int c = 0; c < c_in; ++c) acc += x.at(b, iy, ix, c) * f.at(k, ky, kx, c);
              }
            }
          // LocallyConnected needs a bias input, with one value per output position and channel.
          // For the other types the bias is optional, and a single value applies to every channel.
          if (type == "LocallyConnected") {
            acc += in[2].v[(oy * g.ow + ox) * out_depth + o];
          } else if (in.size() == 3) {
            acc += in[2].v.size() == 1 ? in[2].v[0] : in[2].v[o];
          }
          At(y, b, oy, ox, o) = acc;
        }
  return {y};
}

double Sigmoid(double v) { return 1.0 / (1.0 + std::exp(-v)); }

// One time step for each batch item. Inputs 3 to 17 hold weights, biases, recurrent weights and
// per-cell weights on the cell state; 18 and 19 hold the projection and may be empty. All of in[0]
// to in[21] must exist, since the previous h and c are read from fixed positions.
std::vector<RefTensor> Lstm(const OperatorProto& proto, const std::vector<RefTensor>& in) {
  const RefTensor& x = in[0];
  const bool projection = !in[18].v.empty();
  const int b = x.shape[0], f = RowLength(x), u = in[3].shape[0];
  const int p = projection ? in[18].shape[0] : u;
  const RefTensor& h_prev = in[20];
  // c is a copy because it is updated in place and returned. h_prev can stay a reference, as the
  // new output goes to a separate h.
  RefTensor c = in[21];
  const double clip =
      proto.HasExtension(LSTMParam::ext) ? proto.GetExtension(LSTMParam::ext).clip_lstm_c() : 0.0;
  // Weighted sum for cell j of batch item n before any activation. Input w is laid out with u rows
  // of f values and r with u rows of p values, so row j holds the weights of cell j.
  auto pre = [&](int n, int j, int w, int bias, int r) {
    double s = in[bias].v[j];
    for (int k = 0; k < f; ++k) s += in[w].v[j * f + k] * x.v[n * f + k];
    for (int k = 0; k < p; ++k) s += in[r].v[j * p + k] * h_prev.v[n * p + k];
    return s;
  };
  RefTensor h = Make(b, 1, 1, p);
  std::vector<double> m(static_cast<size_t>(b) * u);
  for (int n = 0; n < b; ++n) {
    for (int j = 0; j < u; ++j) {
      // The old cell value is saved first because c.v is overwritten below, and both gates
      // computed before the update must use it.
      const double cp = c.v[n * u + j];
      const double i = Sigmoid(pre(n, j, 3, 4, 5) + in[6].v[j] * cp);
      const double fg = Sigmoid(pre(n, j, 7, 8, 9) + in[10].v[j] * cp);
      const double g = pre(n, j, 11, 12, 13);
      double cell = fg * cp + i * std::tanh(g);
      // A clip of 0 means no limit. Clipping comes before the output gate, so the gate, the output
      // and the returned state all see the clipped value.
      if (clip != 0) cell = std::min(std::max(cell, -clip), clip);
      c.v[n * u + j] = cell;
      // Unlike the two gates above, this one takes the new cell value.
      const double o = Sigmoid(pre(n, j, 14, 15, 16) + in[17].v[j] * cell);
      m[n * u + j] = o * std::tanh(cell);
    }
    for (int k = 0; k < p; ++k) {
      // Without a projection p equals u, so the cell outputs pass straight through.
      if (!projection) {
        h.v[n * p + k] = m[n * u + k];
        continue;
      }
      // Each projected value is a bias plus row k of a p by u matrix applied to the outputs of all
      // u cells, so m must be complete for this batch item first.
      double s = in[19].v[k];
      for (int j = 0; j < u; ++j) s += in[18].v[k * u + j] * m[n * u + j];
      h.v[n * p + k] = s;
    }
  }
  return {h, c};
}

}  // namespace

std::vector<RefTensor> Run(const OperatorProto& proto, const std::vector<RefTensor>& in) {
  const std::string& type = proto.name();
  if (type == "Relu") return {Map(in[0], [](double v) { return std::max(v, 0.0); })};
  if (type == "Relu6")
    return {Map(in[0], [](double v) { return std::min(std::max(v, 0.0), 6.0); })};
  if (type == "Relu1") {
    return {Map(in[0], [](double v) { return std::min(std::max(v, -1.0), 1.0); })};
  }
  if (type == "LogisticActivation") return {Map(in[0], Sigmoid)};
  if (type == "SoftsignActivation") {
    return {Map(in[0], [](double v) { return v / (1 + std::fabs(v)); })};
  }
  if (type == "TanhActivation") return {Map(in[0], [](double v) { return std::tanh(v); })};
  // Normalizes each run of d channels. Subtracting the maximum makes the largest exponent 0 for a
  // positive beta: {1000, 1000} with beta 1 gives 1/2 each instead of infinity over infinity. The
  // d > 0 test stops a loop that would never advance.
  if (type == "SoftmaxActivation") {
    const double beta = proto.GetExtension(SoftmaxActivationParam::ext).beta();
    RefTensor y = in[0];
    const int d = y.shape[3];
    for (size_t r = 0; r + d <= y.v.size() && d > 0; r += d) {
      double mx = y.v[r], sum = 0;
      for (int c = 0; c < d; ++c) mx = std::max(mx, y.v[r + c]);
      for (int c = 0; c < d; ++c) sum += std::exp(beta * (y.v[r + c] - mx));
      for (int c = 0; c < d; ++c) y.v[r + c] = std::exp(beta * (y.v[r + c] - mx)) / sum;
    }
    return {y};
  }
  // Returns every input, not only the first; Dropout therefore acts as the identity.
  if (type == "Copy" || type == "Dropout") return in;
  if (type == "Add" || type == "Sub" || type == "Mul") {
    RefTensor y = in[0];
    // The second operand repeats cyclically. Since depth varies fastest, a single value acts as a
    // scalar and depth-many values act per channel: with nb 3, element 7 uses value 1.
    const size_t nb = in[1].v.size();
    for (size_t k = 0; k < y.v.size(); ++k) {
      const double b = in[1].v[k % nb];
      y.v[k] = type == "Add" ? y.v[k] + b : type == "Sub" ? y.v[k] - b : y.v[k] * b;
    }
    return {y};
  }
  if (type == "ScaleAndBias") {
    RefTensor y = in[0];
    for (size_t k = 0; k < y.v.size(); ++k) {
      const int c = static_cast<int>(k % y.shape[3]);
      y.v[k] = y.v[k] * in[1].v[c] + in[2].v[c];
    }
    return {y};
  }
  if (type == "Concat") {
    const int axis = proto.GetExtension(ConcatParam::ext).concat_axis();
    RefTensor y;
    y.shape = in[0].shape;
    // The first input supplies the other three sizes; its own extent on the axis is cleared so the
    // loop can count it with the rest.
    y.shape[axis] = 0;
    for (const RefTensor& t : in) y.shape[axis] += t.shape[axis];
    y.v.resize(y.count());
    int offset = 0;
    for (const RefTensor& t : in) {
      for (int b = 0; b < t.shape[0]; ++b)
        for (int i = 0; i < t.shape[1]; ++i)
          for (int j = 0; j < t.shape[2]; ++j)
            for (int c = 0; c < t.shape[3]; ++c) {
              std::array<int, 4> at = {b, i, j, c};
              // Only the coordinate on the joined axis moves: after an input of extent 2, the next
              // one's index 0 lands at 2.
              at[axis] += offset;
              At(y, at[0], at[1], at[2], at[3]) = t.at(b, i, j, c);
            }
      offset += t.shape[axis];
    }
    return {y};
  }
  if (type == "DepthConcat") {
    const bool flatten = proto.GetExtension(DepthConcatParam::ext).flatten();
    const int b = in[0].shape[0];
    int total = 0;
    // Flattening joins whole batch items, so heights and widths may differ: 2x2x3 and 1x1x4 give
    // 12 + 4 = 16 values per item.
    for (const RefTensor& t : in) total += flatten ? RowLength(t) : t.shape[3];
    RefTensor y = flatten ? Make(b, 1, 1, total) : Make(b, in[0].shape[1], in[0].shape[2], total);
    const int rows = flatten ? b : b * in[0].shape[1] * in[0].shape[2];
    int offset = 0;
    for (const RefTensor& t : in) {
      const int len = flatten ? RowLength(t) : t.shape[3];
      for (int r = 0; r < rows; ++r)
        for (int k = 0; k < len; ++k) y.v[r * total + offset + k] = t.v[r * len + k];
      offset += len;
    }
    return {y};
  }
  if (type == "DepthSplit") {
    const int groups = proto.GetExtension(DepthSplitParam::ext).groups();
    const RefTensor& x = in[0];
    const int d = x.shape[3] / groups;
    std::vector<RefTensor> outs;
    for (int g = 0; g < groups; ++g) {
      RefTensor y = Make(x.shape[0], x.shape[1], x.shape[2], d);
      // r runs over all pixels of all batch items. With depth 6 and 3 groups, group 1 takes
      // channels 2 and 3 of each.
      for (int r = 0; r < x.count() / x.shape[3]; ++r)
        for (int c = 0; c < d; ++c) y.v[r * d + c] = x.v[r * x.shape[3] + g * d + c];
      outs.push_back(y);
    }
    return outs;
  }
  if (type == "Reshape") {
    const OutputShapeParam& s = proto.GetExtension(OutputShapeParam::ext);
    RefTensor y = in[0];
    // Only the shape changes; the batch and the flat order of values stay, so height * width *
    // depth must match the input's.
    y.shape = {in[0].shape[0], s.height(), s.width(), s.depth()};
    return {y};
  }
  if (type == "MaxPool" || type == "AveragePool" || type == "L2Pool")
    return Pool(type, proto, in[0]);
  if (type == "DepthwiseMax") {
    const int ps = proto.GetExtension(DepthwiseMaxParam::ext).pool_size();
    const RefTensor& x = in[0];
    RefTensor y = Make(x.shape[0], x.shape[1], x.shape[2], x.shape[3] / ps);
    // Output k is the maximum of inputs k * ps up to (k + 1) * ps. Depth must be a multiple of ps
    // for these runs to stay within one pixel.
    for (size_t k = 0; k < y.v.size(); ++k) {
      y.v[k] = *std::max_element(x.v.begin() + k * ps, x.v.begin() + (k + 1) * ps);
    }
    return {y};
  }
  if (type == "BatchNormalization") {
    const bool per_channel = proto.GetExtension(BatchNormalizationParam::ext).per_channel();
    RefTensor y = in[0];
    // The statistics repeat with this period: one set per channel, or one for every value of a
    // batch item.
    const int len = per_channel ? y.shape[3] : RowLength(y);
    for (size_t k = 0; k < y.v.size(); ++k) {
      const int j = static_cast<int>(k % len);
      y.v[k] = (y.v[k] - in[1].v[j]) * in[2].v[j] + in[3].v[j];
    }
    return {y};
  }
  if (type == "L2Normalization") {
    RefTensor y = in[0];
    const int d = y.shape[3];
    for (size_t r = 0; r < y.v.size(); r += d) {
      double s = 0;
      // The sum is finished before any channel is divided, as the division is in place: {3, 4}
      // becomes {0.6, 0.8}.
      for (int c = 0; c < d; ++c) s += y.v[r + c] * y.v[r + c];
      for (int c = 0; c < d; ++c) y.v[r + c] /= std::sqrt(s);
    }
    return {y};
  }
  if (type == "LocalRespNorm") {
    const LocalRespNormParam& prm = proto.GetExtension(LocalRespNormParam::ext);
    const RefTensor& x = in[0];
    // Squares are read from x and results go to y, so no neighbour is seen already normalized.
    RefTensor y = x;
    const int rr = prm.range();
    for (int b = 0; b < x.shape[0]; ++b)
      for (int i = 0; i < x.shape[1]; ++i)
        for (int j = 0; j < x.shape[2]; ++j)
          for (int c = 0; c < x.shape[3]; ++c) {
            double s;
            if (prm.region_type() == LocalRespNormParam::ACROSS_CHANNELS) {
              double sum = 0;
              for (int cc = std::max(0, c - rr); cc <= std::min(x.shape[3] - 1, c + rr); ++cc) {
                sum += prm.alpha() * x.at(b, i, j, cc) * x.at(b, i, j, cc);
              }
              s = prm.bias() + sum;
            } else {
              double sum = 0;
              for (int yy = i - rr; yy <= i + rr; ++yy)
                for (int xx = j - rr; xx <= j + rr; ++xx)
                  if (Inside(x, yy, xx)) sum += x.at(b, yy, xx, c) * x.at(b, yy, xx, c);
              // Here alpha is spread over the full square even at borders, so range 1 divides by 9
              // at a corner with 4 pixels inside. The channel form above applies alpha undivided.
              s = prm.alpha() * sum / ((2.0 * rr + 1) * (2.0 * rr + 1)) + prm.bias();
            }
            At(y, b, i, j, c) = x.at(b, i, j, c) * std::pow(s, -prm.beta());
          }
    return {y};
  }
  if (type == "Interp") {
    const int z = proto.GetExtension(InterpParam::ext).zoom_factor();
    const RefTensor& x = in[0];
    const int h = x.shape[1], w = x.shape[2];
    // Adds z - 1 rows between neighbours: h 3 with zoom 2 gives 5 rows at step 2 / 4 = 0.5. A
    // single row grows to z rows, all copies of it because ry is then 0.
    const int oh = h + (z - 1) * std::max(h - 1, 1), ow = w + (z - 1) * std::max(w - 1, 1);
    RefTensor y = Make(x.shape[0], oh, ow, x.shape[3]);
    const double ry = oh < 2 ? 0 : (h - 1.0) / (oh - 1), rx = ow < 2 ? 0 : (w - 1.0) / (ow - 1);
    for (int b = 0; b < x.shape[0]; ++b)
      for (int i = 0; i < oh; ++i)
        for (int j = 0; j < ow; ++j)
          for (int c = 0; c < x.shape[3]; ++c) {
            const double sy = ry * i, sx = rx * j;
            const int y0 = static_cast<int>(sy), x0 = static_cast<int>(sx);
            const double fy = sy - y0, fx = sx - x0;
            // On the last row or column the next neighbour lies outside and reads as 0, but its
            // weight there is zero apart from rounding.
            auto v = [&](int yy, int xx) { return Inside(x, yy, xx) ? x.at(b, yy, xx, c) : 0.0; };
            At(y, b, i, j, c) = v(y0, x0) * (1 - fx) * (1 - fy) + v(y0 + 1, x0) * (1 - fx) * fy +
                                v(y0, x0 + 1) * fx * (1 - fy) + v(y0 + 1, x0 + 1) * fx * fy;
          }
    return {y};
  }
  if (type == "Conv" || type == "DepthwiseConv" || type == "LocallyConnected") {
    return ConvLike(type, proto, in);
  }
  if (type == "Gemm") {
    const RefTensor& a = in[0];
    const RefTensor& w = in[1];
    const int n = a.shape[0], k = RowLength(a), j = w.shape[0];
    const bool transpose = proto.GetExtension(GemmParam::ext).transpose_input();
    RefTensor y = Make(n, 1, 1, j);
    // The extension only relabels the j outputs, so its height * width * depth must equal j.
    if (proto.HasExtension(OutputShapeParam::ext)) {
      const OutputShapeParam& s = proto.GetExtension(OutputShapeParam::ext);
      y.shape = {n, s.height(), s.width(), s.depth()};
    }
    for (int r = 0; r < n; ++r)
      for (int o = 0; o < j; ++o) {
        double s = in.size() == 3 ? in[2].v[o] : 0.0;
        // Feature (t, y, x) of the depth-major order is pixel (y, x), channel t.
        for (int t = 0; t < a.shape[3]; ++t)
          for (int yy = 0; yy < a.shape[1]; ++yy)
            for (int xx = 0; xx < a.shape[2]; ++xx) {
              // Selects which weight meets this value. For a 2 by 3 input of depth 4, pixel (1, 2)
              // channel 1 uses weight (2 + 1) * 3 + 2 = 11 when transposed and (3 + 2) * 4 + 1 =
              // 21 otherwise.
              const int f = transpose ? (t * a.shape[1] + yy) * a.shape[2] + xx
                                      : (yy * a.shape[2] + xx) * a.shape[3] + t;
              s += a.at(r, yy, xx, t) * w.v[o * k + f];
            }
        y.v[r * j + o] = s;
      }
    return {y};
  }
  if (type == "LSTM") return Lstm(proto, in);
  LOG(FATAL) << "No reference for " << type;
  return {};
}

}  // namespace reference
}  // namespace tessel
}  // namespace norvane
