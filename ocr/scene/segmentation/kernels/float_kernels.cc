/*
 * Computes float convolution, pooling, channel concatenation and element-wise arithmetic on dense
 * tensors whose channels vary fastest. Convolution and pooling reach pixels through one shared
 * index formula, and convolution turns its windows into matrix columns so that a single Eigen
 * product does the summing. The functions keep no state between calls and write only to buffers
 * the caller supplies.
 */
#include "ocr/scene/segmentation/kernels/float_kernels.h"

#include <string.h>

#include <algorithm>
#include <cfloat>

#include "Eigen/Core"
#include "ocr/scene/segmentation/kernels/activations.h"

namespace ocr {
namespace scene {
namespace kernels {
namespace {

using RowMajorMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Offset of channel 0 of a pixel. With depth 4, width 5 and height 3, item 1, row 2, column 3
// gives ((1*3+2)*5+3)*4 = 112. The cast comes first so that the products are formed in size_t.
size_t At(const Shape& s, int b, int r, int c) {
  return ((static_cast<size_t>(b) * s.height + r) * s.width + c) * s.depth;
}

}  // namespace

void Conv(const float* input, const Shape& in, const float* filter, const float* bias,
          const ConvGeometry& g, float lo, float hi, float* im2col, float* output) {
  const size_t positions = static_cast<size_t>(in.batch) * g.out_rows * g.out_cols;
  if (positions == 0) return;
  const int window = g.kernel_rows * g.kernel_cols * in.depth;
  const float* columns = input;
  // Here the input already is the window-by-positions matrix, so im2col stays untouched. This
  // relies on out_rows and out_cols equalling the input's height and width.
  if (!(g.kernel_rows == 1 && g.kernel_cols == 1 && g.stride == 1 && g.pad_rows == 0 &&
        g.pad_cols == 0)) {
    float* dest = im2col;
    for (int b = 0; b < in.batch; ++b) {
      for (int r = 0; r < g.out_rows; ++r) {
        for (int c = 0; c < g.out_cols; ++c) {
          for (int kr = 0; kr < g.kernel_rows; ++kr) {
            // With stride 2, padding 1 and a 3-row kernel on 5 rows, output row 0 reads rows -1,
            // 0, 1 and row 2 reads 3, 4, 5; rows -1 and 5 become zeros.
            const int y = r * g.stride - g.pad_rows + kr;
            for (int kc = 0; kc < g.kernel_cols; ++kc) {
              const int x = c * g.stride - g.pad_cols + kc;
              if (y < 0 || y >= in.height || x < 0 || x >= in.width) {
                std::fill(dest, dest + in.depth, 0.0f);
              } else {
                memcpy(dest, input + At(in, b, y, x), sizeof(float) * in.depth);
              }
              dest += in.depth;
            }
          }
        }
      }
    }
    columns = im2col;
  }
  // Each filter row must run in the order the windows were gathered: kernel row, kernel column,
  // channel.
  const Eigen::Map<const RowMajorMatrix> w(filter, g.out_depth, window);
  const Eigen::Map<const Eigen::MatrixXf> x(columns, window, static_cast<Eigen::Index>(positions));
  Eigen::Map<Eigen::MatrixXf> out(output, g.out_depth, static_cast<Eigen::Index>(positions));
  // noalias writes the product without a temporary, so output must not overlap the input, im2col
  // or the filter.
  out.noalias() = w * x;
  const Eigen::Map<const Eigen::VectorXf> b(bias, g.out_depth);
  out = (out.colwise() + b).cwiseMax(lo).cwiseMin(hi);
}

// Neighbours are read again after a pixel is written, so output must not be the input.
void AveragePool3x3(const float* input, const Shape& s, float* output) {
  for (int b = 0; b < s.batch; ++b) {
    for (int r = 0; r < s.height; ++r) {
      for (int c = 0; c < s.width; ++c) {
        float* out = output + At(s, b, r, c);
        std::fill(out, out + s.depth, 0.0f);
        int count = 0;
        for (int y = std::max(r - 1, 0); y <= std::min(r + 1, s.height - 1); ++y) {
          for (int x = std::max(c - 1, 0); x <= std::min(c + 1, s.width - 1); ++x) {
            const float* in = input + At(s, b, y, x);
            for (int ch = 0; ch < s.depth; ++ch) out[ch] += in[ch];
            ++count;
          }
        }
        // The divisor is 4 in a corner, 6 on an edge and 9 inside when both sides are at least 3;
        // the centre always counts, so it is never 0.
        for (int ch = 0; ch < s.depth; ++ch) out[ch] /= count;
      }
    }
  }
}

void MaxPool3x3Stride2(const float* input, const Shape& s, int out_rows, int out_cols,
                       float* output) {
  const Shape o{s.depth, out_cols, out_rows, s.batch};
  for (int b = 0; b < s.batch; ++b) {
    for (int r = 0; r < out_rows; ++r) {
      for (int c = 0; c < out_cols; ++c) {
        float* out = output + At(o, b, r, c);
        // A window wholly outside the input would keep this value.
        std::fill(out, out + s.depth, -FLT_MAX);
        for (int y = 2 * r; y <= std::min(2 * r + 2, s.height - 1); ++y) {
          for (int x = 2 * c; x <= std::min(2 * c + 2, s.width - 1); ++x) {
            const float* in = input + At(s, b, y, x);
            for (int ch = 0; ch < s.depth; ++ch) out[ch] = std::max(out[ch], in[ch]);
          }
        }
      }
    }
  }
}

// With depths 2 and 3, position 1 reads part 0 from 2 and part 1 from 3, and fills output 5 to 9.
void ConcatChannels(const float* const* parts, const int* depths, int count, size_t positions,
                    float* output) {
  for (size_t p = 0; p < positions; ++p) {
    for (int i = 0; i < count; ++i) {
      memcpy(output, parts[i] + p * depths[i], sizeof(float) * depths[i]);
      output += depths[i];
    }
  }
}

// An infinite product becomes the finite limit of its sign; NaN passes through, since both
// comparisons with it are false.
void ScaleFinite(const float* input, float scale, size_t count, float* output) {
  for (size_t i = 0; i < count; ++i) {
    output[i] = std::min(std::max(input[i] * scale, -FLT_MAX), FLT_MAX);
  }
}

void AddRelu6(const float* a, const float* b, size_t count, float* output) {
  for (size_t i = 0; i < count; ++i) output[i] = std::min(std::max(a[i] + b[i], 0.0f), 6.0f);
}

void Multiply(const float* a, const float* b, size_t count, float* output) {
  for (size_t i = 0; i < count; ++i) output[i] = a[i] * b[i];
}

void LogisticArray(const float* input, size_t count, float* output) {
  for (size_t i = 0; i < count; ++i) output[i] = Logistic(input[i]);
}

void TanhArray(const float* input, size_t count, float* output) {
  for (size_t i = 0; i < count; ++i) output[i] = Tanh(input[i]);
}

}  // namespace kernels
}  // namespace scene
}  // namespace ocr
