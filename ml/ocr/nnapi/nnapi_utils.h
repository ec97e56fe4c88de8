// What the co-processor path needs below its two wrappers: the device check
// that admits it, the run-time binding of the neural-network interface
// (which the library does not link), the result check that logs every
// failing call, and the operand types of the OCR and wake-lock models.
#ifndef ML_OCR_NNAPI_NNAPI_UTILS_H_
#define ML_OCR_NNAPI_NNAPI_UTILS_H_

#include <stddef.h>
#include <stdint.h>

#include <mutex>
#include <type_traits>
#include <vector>

#include "platform/nnapi/neural_networks.h"
#include "system/buffer/android_hardware_buffer.h"
#include "system/trace/trace_android.h"

namespace mosaro_nn {

// Whether this phone's model ("ro.product.model") is one of the supported
// device models, compared exactly. The list is read once from the
// environment variable CALYRA_NNAPI_SUPPORTED_MODELS (names separated by
// ','); empty or unset, no device uses the co-processor. False without the
// platform's property reader.
bool IsSupportedDevice();

// Logs a code other than ANEURALNETWORKS_NO_ERROR at ERROR ("NN API fail,
// error code <code>"); returns `code`.
int CheckNnApiResult(int code);

// Scalars of type INT32 and OEM_SCALAR: no dimensions, scale and zero point 0.
ANeuralNetworksOperandType MakeInt32ScalarOperandType();
ANeuralNetworksOperandType MakeOemScalarOperandType();

// A TENSOR_OEM_BYTE of `dims`; the result points into `dims`, which must
// outlive every use of it.
ANeuralNetworksOperandType MakeOemByteTensorOperandType(const std::vector<uint32_t>& dims);

// One-dimensional TENSOR_OEM_BYTE types, one per buffer (not null), of the
// buffer's byte size. Both outputs are resized to the number of buffers; the
// dimension of (*types)[i] points at (*sizes)[i], so `sizes` must neither
// change nor die while the types are used.
void MakeWeightOperandTypes(const std::vector<mosaro::AndroidHardwareBuffer*>& buffers,
                            std::vector<uint32_t>* sizes,
                            std::vector<ANeuralNetworksOperandType>* types);

// Runs `step` (returning a result code) inside the trace section `section`.
template <typename F>
int TracedStep(const char* section, F&& step) {
  mosaro::ScopedTrace trace(section);
  return step();
}

// The last three steps of every build, each in its own section
// ("NNModel_finish", "NNCompilation_create", "NNCompilation_finish"): finish
// `model` and compile it into *compilation (no execution preference). The
// first failing code (logged), or 0.
int FinishAndCompile(ANeuralNetworksModel* model, ANeuralNetworksCompilation** compilation);

namespace internal {

// The address of `name` in "libneuralnetworks.so" (opened once), or null;
// prints the interface's error line for a library or entry point that
// cannot be found.
void* ResolveNnApiEntry(const char* name);

// One entry point: called like the platform function, resolved on its
// first call. Constant-initialised, so usable from any static initialiser.
template <typename F>
class NnApiEntry;
template <typename R, typename... Args>
class NnApiEntry<R (*)(Args...)> {
 public:
  constexpr explicit NnApiEntry(const char* name) : name_(name) {}
  NnApiEntry(const NnApiEntry&) = delete;
  NnApiEntry& operator=(const NnApiEntry&) = delete;

  R operator()(Args... args) const {
    std::call_once(
        once_, [this] { function_ = reinterpret_cast<R (*)(Args...)>(ResolveNnApiEntry(name_)); });
    if constexpr (std::is_void_v<R>) {
      if (function_ != nullptr) function_(args...);
    } else {
      return function_ != nullptr ? function_(args...) : ANEURALNETWORKS_BAD_STATE;
    }
  }

 private:
  const char* name_;
  mutable std::once_flag once_;
  mutable R (*function_)(Args...) = nullptr;
};

}  // namespace internal

// The entry points, with the platform's signatures, resolved by name from
// "libneuralnetworks.so" on their first call (the library is opened once).
// A library or entry point that cannot be found prints one line to standard
// error; an entry point that is missing then answers
// ANEURALNETWORKS_BAD_STATE (a free does nothing), so that the caller falls
// back instead of using an object that was never made.
#define CALYRA_NNAPI_ENTRIES(X)                     \
  X(ANeuralNetworksModel_create)                    \
  X(ANeuralNetworksModel_free)                      \
  X(ANeuralNetworksModel_finish)                    \
  X(ANeuralNetworksModel_addOperand)                \
  X(ANeuralNetworksModel_setOperandValue)           \
  X(ANeuralNetworksModel_setOperandValueFromMemory) \
  X(ANeuralNetworksModel_addOperation)              \
  X(ANeuralNetworksModel_identifyInputsAndOutputs)  \
  X(ANeuralNetworksCompilation_create)              \
  X(ANeuralNetworksCompilation_free)                \
  X(ANeuralNetworksCompilation_finish)              \
  X(ANeuralNetworksMemory_createFromFd)             \
  X(ANeuralNetworksMemory_free)                     \
  X(ANeuralNetworksExecution_create)                \
  X(ANeuralNetworksExecution_free)                  \
  X(ANeuralNetworksExecution_setInput)              \
  X(ANeuralNetworksExecution_setInputFromMemory)    \
  X(ANeuralNetworksExecution_setOutput)             \
  X(ANeuralNetworksExecution_setOutputFromMemory)   \
  X(ANeuralNetworksExecution_startCompute)          \
  X(ANeuralNetworksEvent_wait)                      \
  X(ANeuralNetworksEvent_free)

namespace nnapi {

#define CALYRA_NNAPI_DECLARE_ENTRY(name) extern const internal::NnApiEntry<decltype(&::name)> name;
CALYRA_NNAPI_ENTRIES(CALYRA_NNAPI_DECLARE_ENTRY)
#undef CALYRA_NNAPI_DECLARE_ENTRY

}  // namespace nnapi
}  // namespace mosaro_nn

#endif  // ML_OCR_NNAPI_NNAPI_UTILS_H_
