// CompaxDetectorClient: the detector client that runs its compiled model on
// the CPU.
#ifndef OCR_SCENE_DETECTION_TENSORFLOW_COMPAX_DETECTOR_CLIENT_H_
#define OCR_SCENE_DETECTION_TENSORFLOW_COMPAX_DETECTOR_CLIENT_H_

#include "ocr/scene/detection/tensorflow/mobile_detector_client.h"

namespace ocr {
namespace scene {

class CompaxDetectorClient : public MobileDetectorClient {
 public:
  using MobileDetectorClient::MobileDetectorClient;

  // Code 13 "Model inference failed." when the model refuses the run.
  util::Status RunQuantizedInference(const uint8_t* input, uint8_t* output, void* scratch,
                                     int32_t batch) const override;
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_DETECTION_TENSORFLOW_COMPAX_DETECTOR_CLIENT_H_
