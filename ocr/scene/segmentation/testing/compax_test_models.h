// A test-side description of the compiled models of the convolutional
// families, transcribed apart from the production tables: where each tensor
// lies and each layer's constants. Blob writers and reference networks use it,
// so that an offset or constant slipped on either side shows as a mismatch.
#ifndef OCR_SCENE_SEGMENTATION_TESTING_COMPAX_TEST_MODELS_H_
#define OCR_SCENE_SEGMENTATION_TESTING_COMPAX_TEST_MODELS_H_

#include <stdint.h>

#include <string>
#include <vector>

namespace ocr {
namespace scene {
namespace testing {

enum class Family {
  kLineConv,       // eight-bit line recogniser front end
  kLineConvFloat,  // its float form
  kRpnDetector,    // eight-bit region-proposal detector
};

struct TestLayer {
  bool depthwise;  // else pointwise
  int in_depth;
  int out_depth;
  uint32_t bias_offset;    // bytes from the start of the data region
  uint32_t filter_offset;  // likewise
  // Eight-bit only:
  int32_t filter_zero_point;
  int32_t multiplier;
  int32_t shift;
  int32_t input_offset;
};

struct TestModel {
  std::string class_name;
  std::string model_name;
  Family family;
  uint32_t data_size;
  std::vector<TestLayer> layers;  // in network order
};

// The recurrent models: LSTM layers over 384 inputs, then fully connected
// heads. A head reads the last activation or an earlier head's logits; each
// head marked `softmax` yields part of the output (in head order).
struct TestLstmLayer {
  int units;
  uint32_t weights, bias;                         // data offsets
  int32_t weights_zero_point, multiplier, shift;  // eight-bit only
};
struct TestLstmHead {
  int inputs, outputs;
  int from_head;  // -1: the last LSTM activation
  bool softmax;
  uint32_t weights, bias;
  int32_t input_zero_point, filter_zero_point, output_zero_point, multiplier, shift;
};
struct TestLstmModel {
  std::string class_name;
  std::string model_name;
  bool quantized;
  uint32_t data_size;
  int outputs;
  std::vector<TestLstmLayer> layers;
  std::vector<TestLstmHead> heads;
  int32_t beta_multiplier, beta_left_shift, diff_min;  // every softmax of the model
};
const std::vector<TestLstmModel>& TestLstmModels();
// Null when `class_name` is not a recurrent model.
const TestLstmModel* FindTestLstmModel(const std::string& class_name);

// The handwriting model's float layers (in run order) and gated blocks.
struct TestHwrLayer {
  const char* name;
  int kernel_rows, kernel_cols, stride, pad_rows, pad_cols;
  int in_depth, out_depth, out_rows, out_cols;
  bool relu6;
  uint32_t filter, bias;
};
struct TestHwrBlock {
  int channels, width;
  uint32_t filter_a, bias_a1, filter_b, bias_b1, bias_a2, bias_b2;
};
const std::vector<TestHwrLayer>& TestHwrLayers();
const std::vector<TestHwrBlock>& TestHwrBlocks();
constexpr uint32_t kTestHwrDataSize = 42434304;
constexpr uint32_t kTestHwrInputScale = 36660800;
constexpr uint32_t kTestHwrPermutation = 42434240;

// All described models, in class-name order.
const std::vector<TestModel>& TestModels();
// The description of `class_name`; aborts when there is none.
const TestModel& FindTestModel(const std::string& class_name);

}  // namespace testing
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_SEGMENTATION_TESTING_COMPAX_TEST_MODELS_H_
