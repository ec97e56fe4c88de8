/*
 * Runs seven depthwise and pointwise convolution pairs over a 112 x 24 input folded to a 28 x 6
 * grid, in eight-bit or float arithmetic depending on the constants table. The invoke methods
 * check that the call suits the model's type and otherwise pass it to the base interface. Matching
 * calls meet in the template Run, where the element type selects the Depthwise and Pointwise
 * overloads. Run keeps activations in fixed regions of the caller's scratch, whose offsets count
 * elements, so one plan serves both types. The regions overlap, which makes the order of the
 * layers essential.
 */
#include "ocr/scene/segmentation/internal/line_conv_model.h"

#include <string.h>

#include "ocr/scene/segmentation/kernels/conv_kernels.h"

namespace ocr {
namespace scene {
namespace internal {
namespace {

constexpr int kInputRows = 112;
constexpr int kInputColumns = 24;
constexpr int kBlock = 4;
constexpr size_t kInputSize = kInputRows * kInputColumns;                 // 2688
constexpr size_t kNarrowSize = kLineConvPositions * kLineConvInputDepth;  // 2688
constexpr size_t kWideSize = kLineConvPositions * kLineConvDepth;         // 10752
// Scratch regions per item, in elements (the region of a batch of n starts at
// n times this): after the second block the activations alternate between
// kRegionA and kRegionB.
constexpr size_t kRegionA = 0;
// The first two blocks get separate regions because their activations differ in size: 2688
// elements up to the first pointwise layer, 10752 after it.
constexpr size_t kRegionDepthwise1 = kNarrowSize;
constexpr size_t kRegionPointwise1 = 2 * kNarrowSize;
constexpr size_t kRegionDepthwise2 = 2 * kNarrowSize + kWideSize;
// Lies right behind the 10752 elements of region A and over the first blocks' regions, so it may
// be written only once the second block is complete.
constexpr size_t kRegionB = kWideSize;
// The second depthwise region ends highest, at 5376 + 10752 + 10752; region B ends at 21504 and
// needs no extra room.
constexpr size_t kScratchElements = kRegionDepthwise2 + kWideSize;  // 26880

// Columns come before rows, as the shape runs from the innermost dimension outwards; swapped
// values would still compile.
kernels::Shape GridShape(int depth, int batch) {
  return {depth, kLineConvColumns, kLineConvRows, batch};
}

// Strides count elements, not bytes. For the output (64, 6, 28) they are 1, 64, 384 and 10752, the
// last being the size of one item.
void SetDims(int depth, int width, int height, Dims<4>* dims) {
  dims->sizes[0] = depth;
  dims->sizes[1] = width;
  dims->sizes[2] = height;
  dims->sizes[3] = 1;
  dims->strides[0] = 1;
  dims->strides[1] = depth;
  dims->strides[2] = depth * width;
  dims->strides[3] = depth * width * height;
}

// Input row 4r + a, column 4c + b goes to row r, column c, channel 4a + b.
template <typename T>
void SpaceToDepth(const T* input, int batch, T* out) {
  for (int b = 0; b < batch; ++b) {
    const T* item = input + b * kInputSize;
    T* dest = out + b * kNarrowSize;
    for (int r = 0; r < kLineConvRows; ++r) {
      for (int a = 0; a < kBlock; ++a) {
        const T* row = item + (kBlock * r + a) * kInputColumns;
        for (int c = 0; c < kLineConvColumns; ++c) {
          // Copies the four values b = 0 to 3 at once. Input row 9, column 6 has r = 2, a = 1, c =
          // 1, b = 2, so it moves from element 222 to (2 * 6 + 1) * 16 + 6 = 214.
          memcpy(dest + (r * kLineConvColumns + c) * kLineConvInputDepth + kBlock * a,
                 row + kBlock * c, kBlock * sizeof(T));
        }
      }
    }
  }
}

// Inputs and outputs have zero point 0; the filter is read with its own.
kernels::QuantizedParams Params(const LineConvLayerQuant& q) {
  kernels::QuantizedParams params;
  // The sign is turned: a zero point of 120 is passed as -120, the amount that brings a stored
  // byte of 120 to 0.
  params.filter_offset = -q.filter_zero_point;
  params.multiplier = q.multiplier;
  params.shift = q.shift;
  return params;
}

}  // namespace

// Bias tensors are handed to the base for an eight-bit model alone; a float model passes none and
// a count of 0.
LineConvModel::LineConvModel(const LineConvConstants& constants)
    : CompaxModelBase({constants.model_name, constants.source_file, constants.data_size,
                       constants.quantized ? constants.biases.tensors : nullptr,
                       constants.quantized ? kLineConvLayers : 0}),
      constants_(constants) {}

int LineConvModel::ScratchSizePerBatchItem() const {
  // The base takes bytes, while the plan counts elements: 26880 for eight-bit values, 107520 for
  // floats.
  return static_cast<int>(kScratchElements * (constants_.quantized ? 1 : sizeof(float)));
}

void LineConvModel::InputDims(Dims<4>* dims) const { SetDims(1, kInputColumns, kInputRows, dims); }

void LineConvModel::OutputDimsAt(int index, Dims<4>* dims) const {
  if (index != 0) DieOutOfBounds();
  OutputDims(dims);
}

void LineConvModel::OutputDims(Dims<4>* dims) const {
  SetDims(kLineConvDepth, kLineConvColumns, kLineConvRows, dims);
}

bool LineConvModel::InvokeFloat(const float* input, float* const* outputs, void* scratch,
                                int batch) {
  // Float input does not fit the eight-bit tensors, so the base interface handles this call. The
  // qualified name matters: a plain call would come back here without end.
  if (constants_.quantized)
    return CompaxModelInterface::InvokeFloat(input, outputs, scratch, batch);
  // Float kernels take no gemmlowp context, hence the null pointer.
  return Run(input, outputs[0], scratch, nullptr, batch);
}

bool LineConvModel::InvokeFloatSingle(const float* input, float* output, void* scratch, int batch) {
  if (constants_.quantized) {
    return CompaxModelInterface::InvokeFloatSingle(input, output, scratch, batch);
  }
  return Run(input, output, scratch, nullptr, batch);
}

bool LineConvModel::InvokeQuantized(const uint8_t* input, uint8_t* const* outputs, void* scratch,
                                    gemmlowp::GemmContext* gemm, int batch) {
  // The mirror image of the float entry points: here a float model falls back to the base.
  if (!constants_.quantized) {
    return CompaxModelInterface::InvokeQuantized(input, outputs, scratch, gemm, batch);
  }
  return Run(input, outputs[0], scratch, gemm, batch);
}

bool LineConvModel::InvokeQuantizedSingle(const uint8_t* input, uint8_t* output, void* scratch,
                                          gemmlowp::GemmContext* gemm, int batch) {
  if (!constants_.quantized) {
    return CompaxModelInterface::InvokeQuantizedSingle(input, output, scratch, gemm, batch);
  }
  return Run(input, output, scratch, gemm, batch);
}

void LineConvModel::FloatQuantization(int32_t* zero_point, float* scale) const {
  // A float model reports zero point 0 and scale 1, under which values stand for themselves.
  if (constants_.quantized) return CompaxModelInterface::FloatQuantization(zero_point, scale);
  *zero_point = 0;
  *scale = 1.0f;
}

void LineConvModel::OutputQuantizationAt(int index, int32_t* zero_point, float* scale) const {
  if (!constants_.quantized) {
    return CompaxModelInterface::OutputQuantizationAt(index, zero_point, scale);
  }
  // There is one output; the index is checked before anything is written to the results.
  if (index != 0) DieOutOfBounds();
  OutputQuantization(zero_point, scale);
}

void LineConvModel::OutputQuantization(int32_t* zero_point, float* scale) const {
  // The eight-bit scale is stored as the bits of a float, so it is restored exactly, without
  // rounding through decimal text.
  if (!constants_.quantized) return CompaxModelInterface::OutputQuantization(zero_point, scale);
  *zero_point = 0;
  *scale = FloatFromBits(constants_.output_scale_bits);
}

// Private and defined here, so the template is instantiated just for the float and uint8_t calls
// above. A refused scratch or batch returns false with the output untouched.
template <typename T>
bool LineConvModel::Run(const T* input, T* output, void* scratch, gemmlowp::GemmContext* gemm,
                        int batch) {
  if (!ReadyToRun(scratch, batch, kLineConvPositions)) return false;
  T* const base = static_cast<T*>(scratch);
  // Region offsets are multiplied by the batch, so a region holds the items one after another and
  // regions of different items never interleave.
  const size_t n = static_cast<size_t>(batch);
  T* const region_a = base + kRegionA * n;
  T* const region_b = base + kRegionB * n;
  SpaceToDepth(input, batch, region_a);
  Depthwise(0, region_a, batch, base + kRegionDepthwise1 * n);
  Pointwise(1, base + kRegionDepthwise1 * n, batch, gemm, base + kRegionPointwise1 * n);
  Depthwise(2, base + kRegionPointwise1 * n, batch, base + kRegionDepthwise2 * n);
  // Region A grows here from 2688 to 10752 elements and covers the first depthwise result and part
  // of the first pointwise one. Both have been consumed, and the input at 16128 lies above it.
  Pointwise(3, base + kRegionDepthwise2 * n, batch, gemm, region_a);
  // Blocks 0 and 1 were done above. From here input and output are the same size, so two regions
  // suffice: depthwise goes from A to B, pointwise back from B to A.
  for (int block = 2; block < kLineConvBlocks; ++block) {
    Depthwise(2 * block, region_a, batch, region_b);
    const bool last = block + 1 == kLineConvBlocks;
    // The last block (6, layers 12 and 13) writes straight to the caller's buffer, which saves a
    // copy and must hold 10752 elements per item.
    Pointwise(2 * block + 1, region_b, batch, gemm, last ? output : region_a);
  }
  return true;
}

// Even layer numbers belong here, odd ones to Pointwise. The number picks the quantization, the
// tensor places and the input depth, so a wrong parity would read tensors of another shape.
void LineConvModel::Depthwise(int layer, const uint8_t* in, int batch, uint8_t* out) const {
  const kernels::QuantizedParams params = Params(constants_.layers[layer]);
  const TensorPlace& place = constants_.layout.layers[layer];
  kernels::DepthwiseConv3x3(in, GridShape(LineConvLayerInputDepth(layer), batch),
                            Tensor<uint8_t>(place.filter), Tensor<int32_t>(place.bias), params,
                            out);
}

// The float form does not read constants_.layers, which is filled for eight-bit models only.
void LineConvModel::Depthwise(int layer, const float* in, int batch, float* out) const {
  const TensorPlace& place = constants_.layout.layers[layer];
  kernels::DepthwiseConv3x3(in, GridShape(LineConvLayerInputDepth(layer), batch),
                            Tensor<float>(place.filter), Tensor<float>(place.bias), out);
}

void LineConvModel::Pointwise(int layer, const uint8_t* in, int batch, gemmlowp::GemmContext* gemm,
                              uint8_t* out) const {
  const kernels::QuantizedParams params = Params(constants_.layers[layer]);
  const TensorPlace& place = constants_.layout.layers[layer];
  // The output depth is 64 in every block; only layer 1 has 16 input channels, which
  // LineConvLayerInputDepth accounts for.
  kernels::PointwiseConv(in, GridShape(LineConvLayerInputDepth(layer), batch),
                         Tensor<uint8_t>(place.filter), kLineConvDepth, Tensor<int32_t>(place.bias),
                         params, gemm, out);
}

// The context parameter is unnamed and unused; it is there so that Run can call both overloads
// with the same arguments.
void LineConvModel::Pointwise(int layer, const float* in, int batch, gemmlowp::GemmContext*,
                              float* out) const {
  const TensorPlace& place = constants_.layout.layers[layer];
  kernels::PointwiseConv(in, GridShape(LineConvLayerInputDepth(layer), batch),
                         Tensor<float>(place.filter), kLineConvDepth, Tensor<float>(place.bias),
                         out);
}

}  // namespace internal
}  // namespace scene
}  // namespace ocr
