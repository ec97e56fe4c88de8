// The classifier front layer as an OpenCV dnn network, the outside reference
// of the specialised kernels' tests and benchmarks: 3 x 3 convolution with
// padding 1, ReLU, 3 x 3 max pool with stride 2 (one row and column of
// padding after the image), 1 x 1 convolution, ReLU.
#ifndef OCR_SCENE_CLASSIFIERS_TESTING_OPENCV_FRONT_LAYER_H_
#define OCR_SCENE_CLASSIFIERS_TESTING_OPENCV_FRONT_LAYER_H_

#include <memory>
#include <vector>

#include "ocr/scene/classifiers/tessel_classifier_client.h"

struct Pix;

namespace ocr {
namespace scene {
namespace testing {

class OpenCvFrontLayer {
 public:
  // The network of `nnp`'s float weights for images of `shape`'s size.
  OpenCvFrontLayer(const SpecializedNetParams& nnp, const Pix* shape);
  ~OpenCvFrontLayer();
  // The output in the kernels' order: (row, column, projection kernel).
  std::vector<float> Run(const Pix* pix);
  // Only the network's forward pass on the input set by the last Run.
  void Forward();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testing
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_CLASSIFIERS_TESTING_OPENCV_FRONT_LAYER_H_
