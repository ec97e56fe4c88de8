// MobileDetectorClient: a detector client over one compiled detector model.
// It runs a batch in float or, for quantised models, through the subclass's
// RunQuantizedInference (on the CPU or the imaging co-processor), turns the
// output into a float heat map and hands it back raw or decoded into boxes.
#ifndef OCR_SCENE_DETECTION_TENSORFLOW_MOBILE_DETECTOR_CLIENT_H_
#define OCR_SCENE_DETECTION_TENSORFLOW_MOBILE_DETECTOR_CLIENT_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ocr/scene/detection/tensorflow/tensor_detector_client.h"
#include "ocr/scene/segmentation/compax_model_interface.h"

// detector_model_directory, the directory the detector models are loaded
// from, is one of the engine's directory settings.
#include "ocr/scene/utils/data_dirs.h"

namespace ocr {
namespace scene {

class MobileDetectorClient : public TensorDetectorClient {
 public:
  // Loads the compiled model `model` from detector_model_directory; without
  // it logs "No model " and the name and stays not initialised. Settings
  // that ask for normalised 8-bit input (which bytes cannot hold) are
  // refused the same way. Fatal: heat-map scale or bias lists longer than 1
  // whose lengths differ.
  MobileDetectorClient(const TensorflowTextDetectorClientSettings& settings,
                       ComputeResourceManager* resource_manager);
  ~MobileDetectorClient() override;

  // Fatal: not exactly one input, an input whose height, width or channels
  // differ from the model's, a float input to a quantised model ("Quantized
  // model supports uint8 input only"), scale/bias pairs that fit neither
  // one nor every heat-map channel. Must only be called when initialised.
  void RunInference(const NamedTensors& inputs, const std::vector<std::string>& output_names,
                    std::vector<tf::Tensor>* outputs, util::Status* status) const override;

  // One quantised run of `batch` tiles: `input` holds the batch's input
  // bytes, `output` receives the model's output bytes, `scratch` is the
  // model's scratch for the batch at its alignment.
  virtual util::Status RunQuantizedInference(const uint8_t* input, uint8_t* output, void* scratch,
                                             int32_t batch) const = 0;

 protected:
  // The CPU run: a private single-threaded gemmlowp context for the call.
  bool RunOnCpu(const uint8_t* input, uint8_t* output, void* scratch, int32_t batch) const;

  const CompaxModelInterface* model() const { return model_.get(); }

 public:
  // Per heat-map channel (scale, bias); empty when none are configured.
  const std::vector<std::pair<float, float>>& scale_bias() const { return scale_bias_; }

 private:
  std::unique_ptr<CompaxModelInterface> model_;
  std::vector<std::pair<float, float>> scale_bias_;
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_DETECTION_TENSORFLOW_MOBILE_DETECTOR_CLIENT_H_
