// The imaging co-processor's wake lock, as the OCR engine's compute-resource
// manager sees it.
#ifndef ML_OCR_NNAPI_OCR_NNAPI_SYSTEM_WRAPPER_H_
#define ML_OCR_NNAPI_OCR_NNAPI_SYSTEM_WRAPPER_H_

#include <functional>
#include <memory>

namespace mosaro_nn {

class OcrNNApiSystemWrapper {
 public:
  virtual ~OcrNNApiSystemWrapper() = default;

  // Each returns a neural-network result code, 0 on success.
  // Initialising an initialised wrapper does nothing and returns 0.
  virtual int InitializeWakelockOemModel() = 0;
  virtual int AcquireWakelock() = 0;
  virtual int ReleaseWakelock() = 0;

  // An initialised wrapper, or null when this device has no supported
  // co-processor or the wrapper fails to initialise.
  static std::unique_ptr<OcrNNApiSystemWrapper> Create();

  // Tests stand in for the device: while a creator is set, Create() returns
  // what it makes (null included), initialised as on a supported device.
  // An empty function restores the default.
  using Creator = std::function<std::unique_ptr<OcrNNApiSystemWrapper>()>;
  static void SetCreatorForTesting(Creator creator);
};

}  // namespace mosaro_nn

#endif  // ML_OCR_NNAPI_OCR_NNAPI_SYSTEM_WRAPPER_H_
