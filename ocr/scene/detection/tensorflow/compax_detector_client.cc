/*
 * Supplies the quantised step that MobileDetectorClient::RunInference calls, by running the model
 * through RunOnCpu and turning a false result into a status.
 */
#include "ocr/scene/detection/tensorflow/compax_detector_client.h"

namespace ocr {
namespace scene {

util::Status CompaxDetectorClient::RunQuantizedInference(const uint8_t* input, uint8_t* output,
                                                         void* scratch, int32_t batch) const {
  if (!RunOnCpu(input, output, scratch, batch)) return util::Status(13, "Model inference failed.");
  return util::Status();
}

}  // namespace scene
}  // namespace ocr
