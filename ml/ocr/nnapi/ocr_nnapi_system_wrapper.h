// The imaging co-processor's wake lock, as the OCR engine's compute-resource
// manager sees it. The co-processor's driver offers the lock as a vendor
// operation of the neural-network interface, whose INT32 operand 0 is the
// command (ACQUIRE_WAKELOCK or RELEASE_WAKELOCK).
//
// No lock: callers serialise their calls on one wrapper. The wrapper keeps
// no count of acquisitions; pairing them is the caller's matter.
#ifndef ML_OCR_NNAPI_OCR_NNAPI_SYSTEM_WRAPPER_H_
#define ML_OCR_NNAPI_OCR_NNAPI_SYSTEM_WRAPPER_H_

#include <stdint.h>

#include <functional>
#include <memory>

namespace mosaro_nn {

enum WakelockCommand : int32_t {
  ACQUIRE_WAKELOCK = 0,
  RELEASE_WAKELOCK = 1,
};

class OcrNNApiSystemWrapper {
 public:
  virtual ~OcrNNApiSystemWrapper() = default;

  // Each returns a neural-network result code, 0 on success.
  // Builds the acquire and the release models; initialising an initialised
  // wrapper does nothing and returns 0.
  virtual int InitializeWakelockOemModel() = 0;
  // Run the acquire or release model once and wait for it; fatal on a
  // wrapper that is not initialised.
  virtual int AcquireWakelock() = 0;
  virtual int ReleaseWakelock() = 0;

  // An initialised wrapper, or null when this device may not use the
  // co-processor (no interface call is made then) or the wrapper fails to
  // initialise (logged at ERROR with the code).
  static std::unique_ptr<OcrNNApiSystemWrapper> Create();

  // Tests stand in for the device: while a creator is set, Create() returns
  // what it makes (null included), initialised as on a supported device.
  // An empty function restores the default.
  using Creator = std::function<std::unique_ptr<OcrNNApiSystemWrapper>()>;
  static void SetCreatorForTesting(Creator creator);
};

}  // namespace mosaro_nn

#endif  // ML_OCR_NNAPI_OCR_NNAPI_SYSTEM_WRAPPER_H_
