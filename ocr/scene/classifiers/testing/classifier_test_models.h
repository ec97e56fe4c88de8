// Small image classifiers of the inference library in the one shape the
// Tessel classifier client specialises (no trained model exists): 3 x 3
// convolution "conv0_w" with K kernels, ReLU, 3 x 3 max pool with stride 2,
// 1 x 1 projection "proj0_w" with P kernels, ReLU, dense layers "nnI_w" and
// "softmax_w" with their biases, SoftmaxActivation. The graph reads "input"
// (N, height, width, 1) and writes "prob".
#ifndef OCR_SCENE_CLASSIFIERS_TESTING_CLASSIFIER_TEST_MODELS_H_
#define OCR_SCENE_CLASSIFIERS_TESTING_CLASSIFIER_TEST_MODELS_H_

#include <stdint.h>

#include <vector>

#include "nn/proto/model.pb.h"

namespace ocr {
namespace scene {
namespace testing {

struct ClassifierNetShape {
  int32_t width = 24;
  int32_t height = 24;
  int32_t kernels = 8;      // K
  int32_t projections = 4;  // P
  std::vector<int32_t> hidden = {32};
  int32_t classes = 10;
  bool relu6 = false;  // Relu6 activations in place of Relu
  // When not 0, the softmax operator carries this multiplier.
  float softmax_multiplier = 0;
  uint32_t seed = 1;
};

// Random weights N(0, 1 / fan-in), biases N(0, 0.1), from `shape.seed`.
norvane::tessel::ComputeGraphProto RandomClassifierModel(const ClassifierNetShape& shape);

// A two-class text/blank classifier for 36 x 24 windows of dark ink on a
// light background: the convolution kernels are edge detectors, the
// projection sums them and the dense layers average the edge energy over
// the window; class 1 ("text") wins when the window has ink edges.
norvane::tessel::ComputeGraphProto InkClassifierModel();

}  // namespace testing
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_CLASSIFIERS_TESTING_CLASSIFIER_TEST_MODELS_H_
