// The recurrent-model kernels of the compiled models: LSTM cells, fully
// connected layers and softmax, eight-bit and float. Every tensor holds
// `batch` items one after another; shapes are trusted (the models fix them)
// and indices are formed in size_t.
#ifndef OCR_SCENE_SEGMENTATION_KERNELS_LSTM_KERNELS_H_
#define OCR_SCENE_SEGMENTATION_KERNELS_LSTM_KERNELS_H_

#include <stdint.h>

#include "ocr/scene/segmentation/kernels/conv_kernels.h"

namespace ocr {
namespace scene {
namespace kernels {

struct LstmParams {
  int32_t weights_zero_point = 0;
  int32_t multiplier = 0;  // Q31
  int32_t shift = 0;       // a left shift, applied before the multiply
};

// One eight-bit LSTM step with a cell state of 4 integer bits. `concat`
// holds per item depth = (layer input, previous activation) bytes with zero
// point 128; `weights` 4 * units rows of depth bytes, gates in the order
// input, input modulation, forget, output; `bias` 4 * units values.
//   sum = bias + sum of (concat - 128) * (weight - zero point), scaled by the
//         multiplier after the left shift and saturated to int16 as a
//         3-integer-bit fixed-point gate value (into `gates`, 4 * units per
//         item, caller's memory);
//   state = input * modulation (rescaled to 4 integer bits) + forget * prev,
//           saturating; activation = output * tanh(state), as a byte
//           128 + clamp(activation raw / 2^8 rounded, -128, 127).
// The sums must fit int32 (the models bound their biases).
void LstmCell(const uint8_t* concat, int depth, int units, const uint8_t* weights,
              const int32_t* bias, const LstmParams& params, const int16_t* prev_state, int batch,
              gemmlowp::GemmContext* gemm, int16_t* gates, int16_t* new_state,
              uint8_t* new_activation);

// Eight-bit fully connected layer: one 1x1 convolution over `batch` positions
// (see PointwiseConv); params carry the input, filter and output offsets.
void FullyConnected(const uint8_t* input, int depth, const uint8_t* weights, int outputs,
                    const int32_t* bias, const QuantizedParams& params, int batch,
                    gemmlowp::GemmContext* gemm, uint8_t* output);

struct SoftmaxParams {
  int32_t beta_multiplier = 0;
  int32_t beta_left_shift = 0;
  int32_t diff_min = 0;  // differences from the row maximum below this give 0
};

// Eight-bit softmax of each row of `classes` logits into probabilities of
// scale 1/256: exponentials of the (beta-scaled) differences from the row
// maximum in 5-integer-bit fixed point, summed with 12 integer bits, times
// the reciprocal of the sum.
void Softmax(const uint8_t* logits, int classes, int batch, const SoftmaxParams& params,
             uint8_t* output);

// Float forms. The fully connected layer is an Eigen single-threaded product
// plus bias, kept within the finite float range; the cell uses the rational
// Logistic and Tanh of activations.h; softmax has beta 1.
void FullyConnected(const float* input, int depth, const float* weights, int outputs,
                    const float* bias, int batch, float* output);
void LstmCell(const float* concat, int depth, int units, const float* weights, const float* bias,
              const float* prev_state, int batch, float* gates, float* new_state,
              float* new_activation);
void Softmax(const float* logits, int classes, int batch, float* output);

}  // namespace kernels
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_SEGMENTATION_KERNELS_LSTM_KERNELS_H_
