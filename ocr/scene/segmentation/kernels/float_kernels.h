// Float kernels of the handwriting model, over tensors of `batch` items laid
// out rows x columns x channels (channel fastest), item after item. Shapes
// are trusted (the model fixes them); indices are formed in size_t.
#ifndef OCR_SCENE_SEGMENTATION_KERNELS_FLOAT_KERNELS_H_
#define OCR_SCENE_SEGMENTATION_KERNELS_FLOAT_KERNELS_H_

#include <stddef.h>

#include "ocr/scene/segmentation/kernels/conv_kernels.h"

namespace ocr {
namespace scene {
namespace kernels {

struct ConvGeometry {
  int kernel_rows, kernel_cols;
  int stride;
  int pad_rows, pad_cols;  // zero rows on top, zero columns on the left
  int out_rows, out_cols, out_depth;
};

// A convolution: output = bias + sum over the window, clamped to [lo, hi].
// Window positions outside the input (including those below and right of it
// that the output size implies) read zeros. `filter` holds out_depth rows of
// kernel_rows x kernel_cols x in.depth values (input channel fastest). A 1x1
// stride-1 convolution multiplies the input directly; any other gathers its
// windows into `im2col` (out_rows*out_cols*kernel size floats per item,
// caller's memory) first. Single-threaded Eigen products.
void Conv(const float* input, const Shape& in, const float* filter, const float* bias,
          const ConvGeometry& geometry, float lo, float hi, float* im2col, float* output);

// 3x3 average pool, stride 1, padding 1: each output is the mean over the
// window positions inside the tensor.
void AveragePool3x3(const float* input, const Shape& shape, float* output);
// 3x3 max pool, stride 2, no padding above or left; windows clipped at the
// bottom and right. The output is out_rows x out_cols.
void MaxPool3x3Stride2(const float* input, const Shape& shape, int out_rows, int out_cols,
                       float* output);

// Writes the channels of `count` tensors side by side: part i (depths[i]
// channels) of every position, in order. `positions` counts all items.
void ConcatChannels(const float* const* parts, const int* depths, int count, size_t positions,
                    float* output);

// Element-wise over `count` values.
void ScaleFinite(const float* input, float scale, size_t count, float* output);
void AddRelu6(const float* a, const float* b, size_t count, float* output);
void Multiply(const float* a, const float* b, size_t count, float* output);
void LogisticArray(const float* input, size_t count, float* output);
void TanhArray(const float* input, size_t count, float* output);

}  // namespace kernels
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_SEGMENTATION_KERNELS_FLOAT_KERNELS_H_
