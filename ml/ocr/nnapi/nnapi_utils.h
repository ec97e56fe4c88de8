// What the co-processor path needs below its two wrappers: the device check
// that admits it, the run-time binding of the neural-network interface
// (which the library does not link), the result check that logs every
// failing call, and the operand types of the OCR and wake-lock models.
#ifndef ML_OCR_NNAPI_NNAPI_UTILS_H_
#define ML_OCR_NNAPI_NNAPI_UTILS_H_

#include <stddef.h>
#include <stdint.h>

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

// The entry points, with the platform's signatures, resolved by name from
// "libneuralnetworks.so" on their first call (the library is opened once).
// A library or entry point that cannot be found prints one line to standard
// error; an entry point that is missing then answers
// ANEURALNETWORKS_BAD_STATE (a free does nothing), so that the caller falls
// back instead of using an object that was never made.
namespace nnapi {

int ANeuralNetworksModel_create(ANeuralNetworksModel** model);
void ANeuralNetworksModel_free(ANeuralNetworksModel* model);
int ANeuralNetworksModel_finish(ANeuralNetworksModel* model);
int ANeuralNetworksModel_addOperand(ANeuralNetworksModel* model,
                                    const ANeuralNetworksOperandType* type);
int ANeuralNetworksModel_setOperandValue(ANeuralNetworksModel* model, int32_t index,
                                         const void* buffer, size_t length);
int ANeuralNetworksModel_setOperandValueFromMemory(ANeuralNetworksModel* model, int32_t index,
                                                   const ANeuralNetworksMemory* memory,
                                                   size_t offset, size_t length);
int ANeuralNetworksModel_addOperation(ANeuralNetworksModel* model,
                                      ANeuralNetworksOperationType type, uint32_t inputCount,
                                      const uint32_t* inputs, uint32_t outputCount,
                                      const uint32_t* outputs);
int ANeuralNetworksModel_identifyInputsAndOutputs(ANeuralNetworksModel* model, uint32_t inputCount,
                                                  const uint32_t* inputs, uint32_t outputCount,
                                                  const uint32_t* outputs);
int ANeuralNetworksCompilation_create(ANeuralNetworksModel* model,
                                      ANeuralNetworksCompilation** compilation);
void ANeuralNetworksCompilation_free(ANeuralNetworksCompilation* compilation);
int ANeuralNetworksCompilation_finish(ANeuralNetworksCompilation* compilation);
int ANeuralNetworksMemory_createFromFd(size_t size, int protect, int fd, size_t offset,
                                       ANeuralNetworksMemory** memory);
void ANeuralNetworksMemory_free(ANeuralNetworksMemory* memory);
int ANeuralNetworksExecution_create(ANeuralNetworksCompilation* compilation,
                                    ANeuralNetworksExecution** execution);
void ANeuralNetworksExecution_free(ANeuralNetworksExecution* execution);
int ANeuralNetworksExecution_setInput(ANeuralNetworksExecution* execution, int32_t index,
                                      const ANeuralNetworksOperandType* type, const void* buffer,
                                      size_t length);
int ANeuralNetworksExecution_setInputFromMemory(ANeuralNetworksExecution* execution, int32_t index,
                                                const ANeuralNetworksOperandType* type,
                                                const ANeuralNetworksMemory* memory, size_t offset,
                                                size_t length);
int ANeuralNetworksExecution_setOutput(ANeuralNetworksExecution* execution, int32_t index,
                                       const ANeuralNetworksOperandType* type, void* buffer,
                                       size_t length);
int ANeuralNetworksExecution_setOutputFromMemory(ANeuralNetworksExecution* execution, int32_t index,
                                                 const ANeuralNetworksOperandType* type,
                                                 const ANeuralNetworksMemory* memory, size_t offset,
                                                 size_t length);
int ANeuralNetworksExecution_startCompute(ANeuralNetworksExecution* execution,
                                          ANeuralNetworksEvent** event);
int ANeuralNetworksEvent_wait(ANeuralNetworksEvent* event);
void ANeuralNetworksEvent_free(ANeuralNetworksEvent* event);

}  // namespace nnapi
}  // namespace mosaro_nn

#endif  // ML_OCR_NNAPI_NNAPI_UTILS_H_
