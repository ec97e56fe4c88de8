// The Android neural-network interface as the OCR library's co-processor path
// uses it: records, constants and the 22 entry points, with the platform's
// layouts and signatures. Nothing links these functions: the OCR library
// resolves them at run time from "libneuralnetworks.so" (on this machine the
// stand-in built beside this header).
#ifndef PLATFORM_NNAPI_NEURAL_NETWORKS_H_
#define PLATFORM_NNAPI_NEURAL_NETWORKS_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Declares the C interface through which a network is described, compiled and run. Operands and
// operations go into a model, which is finished and passed to a compilation; the finished
// compilation yields executions, which get their inputs and outputs, are started and are then
// awaited through an event. Memory objects can supply constants, inputs and outputs in place of
// plain pointers. Functions returning int give one of these result codes, with 0 for success, and
// new objects come back through a pointer argument.
enum {
  ANEURALNETWORKS_NO_ERROR = 0,
  ANEURALNETWORKS_OUT_OF_MEMORY = 1,
  ANEURALNETWORKS_INCOMPLETE = 2,
  ANEURALNETWORKS_UNEXPECTED_NULL = 3,
  ANEURALNETWORKS_BAD_DATA = 4,
  ANEURALNETWORKS_OP_FAILED = 5,
  ANEURALNETWORKS_BAD_STATE = 6,
};

// Operand types.
enum {
  ANEURALNETWORKS_INT32 = 1,
  ANEURALNETWORKS_OEM_SCALAR = 10000,
  ANEURALNETWORKS_TENSOR_OEM_BYTE = 10001,
};

// Operation types.
enum {
  // Shares the number 10000 with ANEURALNETWORKS_OEM_SCALAR without conflict, since operand types
  // and operation types are passed in separate arguments.
  ANEURALNETWORKS_OEM_OPERATION = 10000,
};

typedef int32_t ANeuralNetworksOperationType;

typedef struct ANeuralNetworksModel ANeuralNetworksModel;
typedef struct ANeuralNetworksCompilation ANeuralNetworksCompilation;
typedef struct ANeuralNetworksExecution ANeuralNetworksExecution;
typedef struct ANeuralNetworksMemory ANeuralNetworksMemory;
typedef struct ANeuralNetworksEvent ANeuralNetworksEvent;

// Describes one operand. A scalar has a dimensionCount of 0 and needs no dimensions array; scale
// and zeroPoint matter only for quantized types and are otherwise 0.
typedef struct ANeuralNetworksOperandType {
  int32_t type;
  uint32_t dimensionCount;
  const uint32_t* dimensions;
  float scale;
  int32_t zeroPoint;
} ANeuralNetworksOperandType;

int ANeuralNetworksModel_create(ANeuralNetworksModel** model);
void ANeuralNetworksModel_free(ANeuralNetworksModel* model);
int ANeuralNetworksModel_finish(ANeuralNetworksModel* model);
// Hands back no index: operands are numbered from 0 in the order they are added, so the third one
// is operand 2 and the caller must keep count.
int ANeuralNetworksModel_addOperand(ANeuralNetworksModel* model,
                                    const ANeuralNetworksOperandType* type);
// Large values are kept by pointer, so the buffer must stay alive and unchanged for as long as the
// model is in use.
int ANeuralNetworksModel_setOperandValue(ANeuralNetworksModel* model, int32_t index,
                                         const void* buffer, size_t length);
int ANeuralNetworksModel_setOperandValueFromMemory(ANeuralNetworksModel* model, int32_t index,
                                                   const ANeuralNetworksMemory* memory,
                                                   size_t offset, size_t length);
int ANeuralNetworksModel_addOperation(ANeuralNetworksModel* model,
                                      ANeuralNetworksOperationType type, uint32_t inputCount,
                                      const uint32_t* inputs, uint32_t outputCount,
                                      const uint32_t* outputs);
// The order of these lists sets the index used by the execution setters: with inputs {4, 7},
// setInput index 1 binds operand 7.
int ANeuralNetworksModel_identifyInputsAndOutputs(ANeuralNetworksModel* model, uint32_t inputCount,
                                                  const uint32_t* inputs, uint32_t outputCount,
                                                  const uint32_t* outputs);

int ANeuralNetworksCompilation_create(ANeuralNetworksModel* model,
                                      ANeuralNetworksCompilation** compilation);
void ANeuralNetworksCompilation_free(ANeuralNetworksCompilation* compilation);
int ANeuralNetworksCompilation_finish(ANeuralNetworksCompilation* compilation);

// The protect argument takes the PROT_ flags of mmap.
int ANeuralNetworksMemory_createFromFd(size_t size, int protect, int fd, size_t offset,
                                       ANeuralNetworksMemory** memory);
void ANeuralNetworksMemory_free(ANeuralNetworksMemory* memory);

int ANeuralNetworksExecution_create(ANeuralNetworksCompilation* compilation,
                                    ANeuralNetworksExecution** execution);
void ANeuralNetworksExecution_free(ANeuralNetworksExecution* execution);
// A null type keeps the one given when the operand was added to the model.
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
// Returns without waiting for the result, so bound buffers and memory must stay valid until the
// event has been waited on.
int ANeuralNetworksExecution_startCompute(ANeuralNetworksExecution* execution,
                                          ANeuralNetworksEvent** event);

// Blocks until the run ends and returns its outcome, so a failure may show up here although
// startCompute succeeded.
int ANeuralNetworksEvent_wait(ANeuralNetworksEvent* event);
void ANeuralNetworksEvent_free(ANeuralNetworksEvent* event);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // PLATFORM_NNAPI_NEURAL_NETWORKS_H_
