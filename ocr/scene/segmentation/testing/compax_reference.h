// Naive reference networks of the convolutional compiled models: plain loops
// over the test-side model description (compax_test_models.h), buffers of
// their own, and gemmlowp's fixed-point primitives for the requantisation.
#ifndef OCR_SCENE_SEGMENTATION_TESTING_COMPAX_REFERENCE_H_
#define OCR_SCENE_SEGMENTATION_TESTING_COMPAX_REFERENCE_H_

#include <stdint.h>

#include <vector>

#include "ocr/scene/segmentation/testing/compax_test_models.h"

namespace ocr {
namespace scene {
namespace testing {

// Every layer's output for `batch` items of `input` (eight-bit models), with
// the weights of the data region `data`; the last entry is the model output.
// Unless `allow_saturation`, adds a test failure for any layer whose outputs
// sit at 0 or 255 half of the time or more: a saturated network hides faults.
std::vector<std::vector<uint8_t>> ReferenceLayers(const TestModel& model, const uint8_t* data,
                                                  const uint8_t* input, int batch,
                                                  bool allow_saturation = false);
std::vector<uint8_t> ReferenceRun(const TestModel& model, const uint8_t* data, const uint8_t* input,
                                  int batch);

// The float line-conv reference (activations clamped to [0, 6]).
std::vector<float> ReferenceRunFloat(const TestModel& model, const uint8_t* data,
                                     const float* input, int batch);

// `steps` time steps of a recurrent model for `batch` sequences, starting
// from the reset state (cell states 0, activations at their zero point).
// `inputs` holds steps x batch x 384 values, step-major; the result holds
// steps x batch x model.outputs values.
std::vector<uint8_t> ReferenceLstm(const TestLstmModel& model, const uint8_t* data,
                                   const uint8_t* inputs, int steps, int batch);
std::vector<float> ReferenceLstmFloat(const TestLstmModel& model, const uint8_t* data,
                                      const float* inputs, int steps, int batch);

// The handwriting model on one item (320 x 40 floats) in double-precision
// loops over the test-side layer table, with buffers of its own; 80 x 456
// scores.
std::vector<float> ReferenceHwr(const uint8_t* data, const float* input);

// The eight-bit softmax of one row (probabilities of 1/256).
std::vector<uint8_t> ReferenceSoftmax(const std::vector<uint8_t>& logits, int32_t beta_multiplier,
                                      int32_t beta_left_shift, int32_t diff_min);

// The requantisation of one sum by a layer's constants (output offset 0,
// range 0..255).
uint8_t ReferenceRequantize(int32_t sum, const TestLayer& layer);

}  // namespace testing
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_SEGMENTATION_TESTING_COMPAX_REFERENCE_H_
