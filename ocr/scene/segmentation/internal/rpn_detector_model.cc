/*
 * Detects regions on batches of grey tiles with a stack of eight-bit convolutions. InvokeQuantized
 * forwards to InvokeQuantizedSingle, which rearranges the pixels into the scratch, passes the grid
 * back and forth between the front and back of that buffer, and lets the final layer write
 * straight to the caller's output. Shapes follow from the layer index, and tensor places and
 * multipliers come from the constants table. Nothing is carried over between calls.
 */
#include "ocr/scene/segmentation/internal/rpn_detector_model.h"

#include <string.h>

#include "ocr/scene/segmentation/kernels/conv_kernels.h"

namespace ocr {
namespace scene {
namespace internal {
namespace {

constexpr int kTileSize = 256;
// kBlock times kRpnGrid must equal kTileSize, and kBlock squared is the 256 channels of the first
// layer.
constexpr int kBlock = 16;
constexpr size_t kTileBytes = kTileSize * kTileSize;  // 65536
// Each depthwise layer reads at 0 and writes behind the largest tensor it can
// meet there; pointwise layers read there and write at 0. Layer 1 holds two
// 256-channel tensors at once, the announced scratch.
constexpr int kScratchPerTile = 2 * kTileBytes;

// The output 6/255, as the network was trained.
constexpr uint32_t kOutputScaleBits = 0x3CC0C0C1;

kernels::Shape GridShape(int depth, int batch) { return {depth, kRpnGrid, kRpnGrid, batch}; }

// Pixel (16j + r, 16k + c) goes to channel 16r + c of cell (j, k).
void SpaceToDepth(const uint8_t* input, int batch, uint8_t* out) {
  for (int b = 0; b < batch; ++b) {
    const uint8_t* tile = input + b * kTileBytes;
    uint8_t* dest = out + b * kTileBytes;
    for (int j = 0; j < kRpnGrid; ++j) {
      for (int r = 0; r < kBlock; ++r) {
        const uint8_t* row = tile + static_cast<size_t>(kBlock * j + r) * kTileSize;
        // Copies 16 neighbouring pixels at once, since c runs along both the row and the channels.
        // Pixel (17, 35) has j = 1, r = 1, k = 2, c = 3, so it lands in cell 18, channel 19, at
        // byte 18 * 256 + 19 = 4627.
        for (int k = 0; k < kRpnGrid; ++k) {
          memcpy(dest + (j * kRpnGrid + k) * kBlock * kBlock + kBlock * r, row + kBlock * k,
                 kBlock);
        }
      }
    }
  }
}

// The filter offset is already negated in the table and goes through as it is. The output offset
// and activation range keep the defaults of QuantizedParams.
kernels::QuantizedParams Params(const RpnLayerQuant& q, int32_t input_offset) {
  kernels::QuantizedParams params;
  params.input_offset = input_offset;
  params.filter_offset = q.filter_offset;
  params.multiplier = q.multiplier;
  params.shift = q.shift;
  return params;
}

}  // namespace

// The count includes the final layer, whose bias sits right after the hidden ones: 11 hidden
// layers give 12 tensors.
RpnDetectorModel::RpnDetectorModel(const RpnDetectorConstants& constants)
    : CompaxModelBase({constants.model_name, constants.source_file, constants.data_size,
                       constants.biases.tensors, constants.hidden_layers + 1}),
      constants_(constants) {}

int RpnDetectorModel::ScratchSizePerBatchItem() const { return kScratchPerTile; }

void RpnDetectorModel::InputDims(Dims<4>* dims) const {
  *dims = {{1, kTileSize, kTileSize, 1}, {1, 1, kTileSize, kTileSize * kTileSize}};
}

void RpnDetectorModel::OutputDimsAt(int index, Dims<4>* dims) const {
  if (index != 0) DieOutOfBounds();
  OutputDims(dims);
}

// The strides come to 1, 7, 112 and 1792, so the 7 values of a cell are adjacent.
void RpnDetectorModel::OutputDims(Dims<4>* dims) const {
  *dims = {{kRpnOutputDepth, kRpnGrid, kRpnGrid, 1},
           {1, kRpnOutputDepth, kRpnOutputDepth * kRpnGrid, kRpnOutputDepth * kRpnPositions}};
}

bool RpnDetectorModel::InvokeQuantized(const uint8_t* input, uint8_t* const* outputs, void* scratch,
                                       gemmlowp::GemmContext* gemm, int batch) {
  return InvokeQuantizedSingle(input, outputs[0], scratch, gemm, batch);
}

bool RpnDetectorModel::InvokeQuantizedSingle(const uint8_t* input, uint8_t* output, void* scratch,
                                             gemmlowp::GemmContext* gemm, int batch) {
  if (!ReadyToRun(scratch, batch, kRpnPositions)) return false;
  uint8_t* const front = static_cast<uint8_t*>(scratch);
  const size_t n = static_cast<size_t>(batch);
  SpaceToDepth(input, batch, front);
  // Layer 0 is depthwise and sets this before the first pointwise layer reads it.
  const uint8_t* last_depthwise = nullptr;
  for (int layer = 0; layer < constants_.hidden_layers; ++layer) {
    const RpnLayerQuant& q = constants_.hidden[layer];
    const TensorPlace& place = constants_.layout.hidden[layer];
    const int in_depth = RpnLayerInputDepth(layer);
    // Only the first layer sees pixels, whose zero point is 128.
    const kernels::QuantizedParams params = Params(q, layer == 0 ? -128 : 0);
    // Starts just behind the depthwise input, so input and output never overlap. Per tile, layer 0
    // reads bytes 0 to 65535 and writes 65536 to 131071, exactly filling the scratch; layer 2,
    // with 128 channels, writes from 32768.
    uint8_t* const back = front + n * kRpnPositions * in_depth;
    if (RpnLayerIsDepthwise(layer)) {
      kernels::DepthwiseConv3x3(front, GridShape(in_depth, batch), Tensor<uint8_t>(place.filter),
                                Tensor<int32_t>(place.bias), params, back);
      last_depthwise = back;
    } else {
      kernels::PointwiseConv(last_depthwise, GridShape(in_depth, batch),
                             Tensor<uint8_t>(place.filter), RpnLayerOutputDepth(layer),
                             Tensor<int32_t>(place.bias), params, gemm, front);
    }
  }
  const TensorPlace& place = constants_.layout.final_layer;
  // Reads the last depthwise result, so the hidden layers must end on a depthwise one; after a
  // trailing pointwise layer this would use the older tensor and skip that layer's output.
  kernels::PointwiseConv(
      last_depthwise, GridShape(RpnLayerInputDepth(constants_.hidden_layers), batch),
      Tensor<uint8_t>(place.filter), kRpnOutputDepth, Tensor<int32_t>(place.bias),
      Params(constants_.final_layer, 0), gemm, output);
  return true;
}

void RpnDetectorModel::OutputQuantizationAt(int index, int32_t* zero_point, float* scale) const {
  if (index != 0) DieOutOfBounds();
  OutputQuantization(zero_point, scale);
}

// Byte 85 therefore reads as 2.0 and byte 255 as 6.0.
void RpnDetectorModel::OutputQuantization(int32_t* zero_point, float* scale) const {
  *zero_point = 0;
  *scale = FloatFromBits(kOutputScaleBits);
}

}  // namespace internal
}  // namespace scene
}  // namespace ocr
