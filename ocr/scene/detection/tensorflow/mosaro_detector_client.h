// MosaroDetectorClient: the detector client that runs its model on the
// imaging co-processor when the compute-resource manager asks for it, and on
// the CPU (the compiled model) when the co-processor is missing or fails and
// the manager allows the CPU. Failures carry the tag of each compute path
// that failed ("[mosaro_quarn]", "[compax_model]").
#ifndef OCR_SCENE_DETECTION_TENSORFLOW_MOSARO_DETECTOR_CLIENT_H_
#define OCR_SCENE_DETECTION_TENSORFLOW_MOSARO_DETECTOR_CLIENT_H_

#include <memory>

#include "ml/ocr/nnapi/ocr_nnapi_wrapper.h"
#include "ocr/scene/detection/tensorflow/mobile_detector_client.h"
#include "system/buffer/android_hardware_buffer.h"

namespace ocr {
namespace scene {

class MosaroDetectorClient : public MobileDetectorClient {
 public:
  // The compiled model as MobileDetectorClient loads it, then the
  // co-processor model. A device without co-processor support ("Cannot
  // create mosaro detector!"), a failed build or a missing constant buffer
  // ("Cannot prepare mosaro detector!"), or a compiled model of other shapes
  // than the co-processor's leaves the co-processor path off; whether the
  // client is initialised depends on the compiled model only.
  MosaroDetectorClient(const TensorflowTextDetectorClientSettings& settings,
                       ComputeResourceManager* resource_manager);
  ~MosaroDetectorClient() override;

  // False exactly when the co-processor path will be tried: it takes one
  // batch at a time.
  bool SupportsParallelBatches() const override;

  // The co-processor first when the manager prefers it, then the CPU when
  // allowed. Code 13 on failure, its message tagged per failed path; also
  // when no compute path was allowed at all.
  util::Status RunQuantizedInference(const uint8_t* input, uint8_t* output, void* scratch,
                                     int32_t batch) const override;

 private:
  // The constant buffer outlives the co-processor model built over it.
  std::unique_ptr<mosaro::AndroidHardwareBuffer> hardware_buffer_;
  std::unique_ptr<mosaro_nn::OcrNNApiWrapper> nnapi_wrapper_;
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_DETECTION_TENSORFLOW_MOSARO_DETECTOR_CLIENT_H_
