// One OCR network on the imaging co-processor, through the neural-network
// interface. The co-processor's driver offers its networks as one vendor
// operation and picks the network by a selector operand; a wrapper builds a
// model of that single operation over the client's constant buffers, then
// runs it once per batch on shared hardware buffers.
//
// Model kinds (selector; input; output), batch = images per execution:
//   0 (10001)  batch x 256 x 256   batch x 16 x 16 x 7
//   1 (10000)  batch x 112 x 24    28 x batch x 304
//   2 (10002)  batch x 112 x 24    28 x batch x 3667
//   3 (10003)  batch x 112 x 24    28 x batch x 7083
//   4 (10004)  batch x 112 x 24    28 x batch x 16
//   5 (2)      batch x 256 x 256   batch x 16 x 16 x 7   (text detection)
//   6 (3)      batch x 112 x 24    28 x batch x 64       (line recognition)
//   7 (4)      batch x 112 x 24    28 x batch x 3667
//   8 (5)      batch x 112 x 24    28 x batch x 7083
//   9 (6)      batch x 112 x 24    28 x batch x 16
// All tensors are TENSOR_OEM_BYTE.
//
// Result codes are the interface's (0 success); every failure is logged by
// CheckNnApiResult, and the caller falls back to its CPU model. The wrapper
// holds no lock: after the build, executions only read the compilation, so
// several may run at once, each with its own handle and buffers; the build
// and the destruction must not overlap any other call.
#ifndef ML_OCR_NNAPI_OCR_NNAPI_WRAPPER_H_
#define ML_OCR_NNAPI_OCR_NNAPI_WRAPPER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "system/buffer/android_hardware_buffer.h"

namespace mosaro_nn {

class OcrNNApiWrapper {
 public:
  // An execution in flight: the execution, its completion event, and the
  // memories of the input and the output, each possibly null. It owns them
  // until WaitForExecution, or a failed ExecuteAsync, frees them.
  using ExecutionHandle = std::vector<void*>;
  static constexpr size_t TOTAL_SIZE = 4;

  virtual ~OcrNNApiWrapper() = default;
  OcrNNApiWrapper(const OcrNNApiWrapper&) = delete;
  OcrNNApiWrapper& operator=(const OcrNNApiWrapper&) = delete;

  // A wrapper for `kind` that holds no interface objects yet, or null on a
  // device that may not use the co-processor (nothing is asked of the
  // interface then). The kind is checked by the shape queries.
  static std::unique_ptr<OcrNNApiWrapper> Create(int32_t kind);

  // ExecuteAsync and, when it succeeded, WaitForExecution on a handle of
  // its own: the first failing code, or 0 with the output in `output`.
  virtual int ExecuteSync(int32_t batch, mosaro::AndroidHardwareBuffer* input,
                          mosaro::AndroidHardwareBuffer* output) = 0;
  // Starts one execution of `batch` images from `input` into `output`
  // (both not null, unlocked, alive until the wait) and fills `handle` (not
  // null). On failure the handle is emptied, its objects freed, and the
  // caller must not wait on it.
  virtual int ExecuteAsync(int32_t batch, mosaro::AndroidHardwareBuffer* input,
                           mosaro::AndroidHardwareBuffer* output, ExecutionHandle* handle) = 0;
  // Waits for the execution of `handle` (fatal unless it holds TOTAL_SIZE
  // entries), frees its objects and empties it; returns the wait's code.
  virtual int WaitForExecution(ExecutionHandle* handle) = 0;

  // The shapes of the table for this kind; fatal ("model not supported.")
  // for a kind outside 0 to 9.
  virtual void GetInputDims(int32_t batch, std::vector<uint32_t>* dims) const;
  virtual void GetOutputDims(int32_t batch, std::vector<uint32_t>* dims) const;

  // Builds the model and its compilation once, over the constant buffers
  // (not null), which must outlive the wrapper. 0 means ready; after a
  // failure the objects made so far stay for the destructor.
  virtual int BuildModelAndCompilation(
      const std::vector<mosaro::AndroidHardwareBuffer*>& constants) = 0;

 protected:
  explicit OcrNNApiWrapper(int32_t kind) : kind_(kind) {}

  // The selector of this kind; fatal for an unknown kind.
  int32_t Selector() const;

  const int32_t kind_;
};

}  // namespace mosaro_nn

#endif  // ML_OCR_NNAPI_OCR_NNAPI_WRAPPER_H_
