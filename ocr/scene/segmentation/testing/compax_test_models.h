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

// All described models, in class-name order.
const std::vector<TestModel>& TestModels();
// The description of `class_name`; aborts when there is none.
const TestModel& FindTestModel(const std::string& class_name);

}  // namespace testing
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_SEGMENTATION_TESTING_COMPAX_TEST_MODELS_H_
