/*
 * Compiles an OCR model as one vendor operation and runs batches of images through it over shared
 * memory. The kind given at creation selects a table row, which sets the operation's selector and
 * the tensor shapes. BuildModelAndCompilation() must succeed before anything is executed.
 * ExecuteAsync() then starts a batch and hands its interface objects to the caller in a handle,
 * and WaitForExecution() waits for the result and frees them. ExecuteSync() is those two calls in
 * a row.
 */
#include "ml/ocr/nnapi/ocr_nnapi_wrapper.h"

#include <algorithm>

#include "base/logging.h"
#include "ml/ocr/nnapi/nnapi_utils.h"
#include "system/trace/trace_android.h"

namespace mosaro_nn {
namespace {

// What differs between model kinds: the number that tells the vendor operation which model to run,
// and the data its tensor shapes depend on.
struct KindInfo {
  int32_t selector;
  bool detector;         // Image tiles in, tile scores out; else line images.
  uint32_t class_count;  // Last output dimension of the line models.
};

// The row position is the kind, so rows must not be reordered. Kind 3 is {10003, false, 7083}:
// selector 10003 and, for batch 2, an output of {28, 2, 7083}. The detector rows hold 0 classes
// because their output shape does not use that field.
constexpr KindInfo kKinds[] = {
    {10001, true, 0},   {10000, false, 304}, {10002, false, 3667}, {10003, false, 7083},
    {10004, false, 16}, {2, true, 0},        {3, false, 64},       {4, false, 3667},
    {5, false, 7083},   {6, false, 16},
};

// LOG(FATAL) ends the process, so the table is not indexed with a kind outside 0 to 9.
const KindInfo& Kind(int32_t kind) {
  if (kind < 0 || kind >= static_cast<int32_t>(sizeof(kKinds) / sizeof(kKinds[0]))) {
    LOG(FATAL) << "model not supported.";
  }
  return kKinds[kind];
}

// The one implementation, over the platform's interface.
class OcrNNApiAndroid : public OcrNNApiWrapper {
 public:
  explicit OcrNNApiAndroid(int32_t kind) : OcrNNApiWrapper(kind) {}
  ~OcrNNApiAndroid() override;

  int ExecuteSync(int32_t batch, mosaro::AndroidHardwareBuffer* input,
                  mosaro::AndroidHardwareBuffer* output) override;
  int ExecuteAsync(int32_t batch, mosaro::AndroidHardwareBuffer* input,
                   mosaro::AndroidHardwareBuffer* output, ExecutionHandle* handle) override;
  int WaitForExecution(ExecutionHandle* handle) override;
  int BuildModelAndCompilation(
      const std::vector<mosaro::AndroidHardwareBuffer*>& constants) override;

 private:
  ANeuralNetworksModel* model_ = nullptr;
  ANeuralNetworksCompilation* compilation_ = nullptr;
  // Memories holding the weights. The compiled model refers to them instead of copying, so they
  // are kept until the destructor.
  std::vector<ANeuralNetworksMemory*> memories_;
};

// Shared memory over the whole of `buffer`.
int CreateMemory(mosaro::AndroidHardwareBuffer* buffer, ANeuralNetworksMemory** memory) {
  return CheckNnApiResult(
      nnapi::ANeuralNetworksMemory_createFromFd(buffer->GetSize(), 0, buffer->GetFd(), 0, memory));
}

// Frees what a handle holds, output memory first, and empties it.
void FreeHandle(OcrNNApiWrapper::ExecutionHandle* handle) {
  mosaro::ScopedTrace trace("NNEvent_free calls");
  // An empty handle skips the frees, so calling this on a handle already freed does nothing.
  if (handle->size() == OcrNNApiWrapper::TOTAL_SIZE) {
    auto* execution = static_cast<ANeuralNetworksExecution*>((*handle)[0]);
    auto* event = static_cast<ANeuralNetworksEvent*>((*handle)[1]);
    auto* input = static_cast<ANeuralNetworksMemory*>((*handle)[2]);
    auto* output = static_cast<ANeuralNetworksMemory*>((*handle)[3]);
    // Single entries can be null when ExecuteAsync() stopped early: if creating the input memory
    // failed, only the execution is set.
    if (output != nullptr) nnapi::ANeuralNetworksMemory_free(output);
    if (input != nullptr) nnapi::ANeuralNetworksMemory_free(input);
    if (event != nullptr) nnapi::ANeuralNetworksEvent_free(event);
    if (execution != nullptr) nnapi::ANeuralNetworksExecution_free(execution);
  }
  handle->clear();
}

// Memories go last, because the model and the compilation refer to the weights in them.
OcrNNApiAndroid::~OcrNNApiAndroid() {
  mosaro::ScopedTrace trace("~OcrNNApiAndroid");
  if (compilation_ != nullptr) nnapi::ANeuralNetworksCompilation_free(compilation_);
  if (model_ != nullptr) nnapi::ANeuralNetworksModel_free(model_);
  for (ANeuralNetworksMemory* memory : memories_) nnapi::ANeuralNetworksMemory_free(memory);
}

// Builds a graph of n + 3 operands: selector, n weights, input, output. With two weights these are
// 0, 1 and 2, 3, and 4. The first failing step returns its code, and what was made so far stays in
// the members for the destructor.
int OcrNNApiAndroid::BuildModelAndCompilation(
    const std::vector<mosaro::AndroidHardwareBuffer*>& constants) {
  mosaro::ScopedTrace trace("BuildModelAndCompilation");
  int status = TracedStep("NNModel_create", [&] {
    return CheckNnApiResult(nnapi::ANeuralNetworksModel_create(&model_));
  });
  if (status != 0) return status;

  // Batch 0 leaves the batch size open until execution.
  const uint32_t n = static_cast<uint32_t>(constants.size());
  ANeuralNetworksOperandType selector_type = MakeInt32ScalarOperandType();
  // The operand types hold pointers into weight_sizes, input_dims and output_dims, so these
  // vectors must stay unchanged until the addOperand calls are done.
  std::vector<uint32_t> weight_sizes;
  std::vector<ANeuralNetworksOperandType> weight_types;
  MakeWeightOperandTypes(constants, &weight_sizes, &weight_types);
  std::vector<uint32_t> input_dims, output_dims;
  GetInputDims(0, &input_dims);
  GetOutputDims(0, &output_dims);
  ANeuralNetworksOperandType input_type = MakeOemByteTensorOperandType(input_dims);
  ANeuralNetworksOperandType output_type = MakeOemByteTensorOperandType(output_dims);

  // Operands get their numbers from the order of these calls, and the index arithmetic further
  // down depends on it.
  status = TracedStep("NNModel_addOperand calls", [&] {
    int s = CheckNnApiResult(nnapi::ANeuralNetworksModel_addOperand(model_, &selector_type));
    for (uint32_t i = 0; s == 0 && i < n; ++i) {
      s = CheckNnApiResult(nnapi::ANeuralNetworksModel_addOperand(model_, &weight_types[i]));
    }
    if (s == 0) s = CheckNnApiResult(nnapi::ANeuralNetworksModel_addOperand(model_, &input_type));
    if (s == 0) s = CheckNnApiResult(nnapi::ANeuralNetworksModel_addOperand(model_, &output_type));
    return s;
  });
  if (status != 0) return status;

  const int32_t selector = Selector();
  status = TracedStep("NNModel_setOperandValue", [&] {
    return CheckNnApiResult(
        nnapi::ANeuralNetworksModel_setOperandValue(model_, 0, &selector, sizeof(selector)));
  });
  if (status != 0) return status;

  status = TracedStep("NNModel_setOperandValueFromMemory", [&] {
    // Every slot starts null, so after a failure the slots not reached can be told apart from real
    // memories and removed below.
    memories_.assign(n, nullptr);
    for (uint32_t i = 0; i < n; ++i) {
      int s = CreateMemory(constants[i], &memories_[i]);
      if (s == 0) {
        // Weight i is operand i + 1, since the selector occupies operand 0.
        s = CheckNnApiResult(nnapi::ANeuralNetworksModel_setOperandValueFromMemory(
            model_, static_cast<int32_t>(i + 1), memories_[i], 0, constants[i]->GetSize()));
      }
      if (s != 0) return s;
    }
    return 0;
  });
  // Memories that were never made are not freed later.
  memories_.erase(std::remove(memories_.begin(), memories_.end(), nullptr), memories_.end());
  if (status != 0) return status;

  // The operation takes everything except the output. With n = 2 its inputs are {0, 1, 2, 3} and
  // its output is 4. Only operand 3 is declared as a model input, because the selector and the
  // weights already have values.
  std::vector<uint32_t> operation_inputs(n + 2);
  for (uint32_t i = 0; i < n + 2; ++i) operation_inputs[i] = i;
  const uint32_t input_index = n + 1;
  const uint32_t output_index = n + 2;
  status = TracedStep("NNModel_addOperation", [&] {
    return CheckNnApiResult(nnapi::ANeuralNetworksModel_addOperation(
        model_, ANEURALNETWORKS_OEM_OPERATION, n + 2, operation_inputs.data(), 1, &output_index));
  });
  if (status != 0) return status;
  status = TracedStep("NNModel_identifyIO", [&] {
    return CheckNnApiResult(nnapi::ANeuralNetworksModel_identifyInputsAndOutputs(
        model_, 1, &input_index, 1, &output_index));
  });
  if (status != 0) return status;
  return FinishAndCompile(model_, &compilation_);
}

// Starts one batch and returns without waiting. On success the handle owns four objects and must
// go to WaitForExecution(); on failure they are freed here and the handle is left empty. Earlier
// contents of the handle are overwritten without being freed, so pass one that is empty or already
// waited on.
int OcrNNApiAndroid::ExecuteAsync(int32_t batch, mosaro::AndroidHardwareBuffer* input,
                                  mosaro::AndroidHardwareBuffer* output, ExecutionHandle* handle) {
  mosaro::ScopedTrace trace("ExecuteAsync");
  CHECK(handle != nullptr) << "handle must be non-null";
  CHECK(input != nullptr && output != nullptr);
  ANeuralNetworksExecution* execution = nullptr;
  ANeuralNetworksEvent* event = nullptr;
  ANeuralNetworksMemory* input_memory = nullptr;
  ANeuralNetworksMemory* output_memory = nullptr;
  std::vector<uint32_t> input_dims, output_dims;
  // Fills in the batch size that the build left at 0. For kind 0 and batch 4 the input is {4, 256,
  // 256} and the output {4, 16, 16, 7}.
  GetInputDims(batch, &input_dims);
  GetOutputDims(batch, &output_dims);
  ANeuralNetworksOperandType input_type = MakeOemByteTensorOperandType(input_dims);
  ANeuralNetworksOperandType output_type = MakeOemByteTensorOperandType(output_dims);

  int status = TracedStep("NNExecution_create", [&] {
    return CheckNnApiResult(nnapi::ANeuralNetworksExecution_create(compilation_, &execution));
  });
  if (status == 0) {
    status = TracedStep("NNExecution_setInput", [&] {
      // The memory is stored in a variable outside the step, so it is still freed if binding it to
      // the execution fails.
      int s = CreateMemory(input, &input_memory);
      if (s != 0) return s;
      return CheckNnApiResult(nnapi::ANeuralNetworksExecution_setInputFromMemory(
          execution, 0, &input_type, input_memory, 0, input->GetSize()));
    });
  }
  if (status == 0) {
    status = TracedStep("NNExecution_setOutput", [&] {
      int s = CreateMemory(output, &output_memory);
      if (s != 0) return s;
      return CheckNnApiResult(nnapi::ANeuralNetworksExecution_setOutputFromMemory(
          execution, 0, &output_type, output_memory, 0, output->GetSize()));
    });
  }
  if (status == 0) {
    status = TracedStep("NNExecution_startCompute", [&] {
      return CheckNnApiResult(nnapi::ANeuralNetworksExecution_startCompute(execution, &event));
    });
  }
  // This order is fixed: FreeHandle() and WaitForExecution() cast the entries by position. The
  // handle is filled after a failure too, so that one function does all the freeing.
  handle->assign({execution, event, input_memory, output_memory});
  if (status != 0) FreeHandle(handle);
  return status;
}

// Uses up the handle whether or not the wait succeeds. It is empty afterwards, so a second wait on
// it fails the size check.
int OcrNNApiAndroid::WaitForExecution(ExecutionHandle* handle) {
  mosaro::ScopedTrace trace("WaitForExecution");
  CHECK(handle != nullptr);
  CHECK(handle->size() == TOTAL_SIZE);
  auto* event = static_cast<ANeuralNetworksEvent*>((*handle)[1]);
  int status = TracedStep(
      "NNEvent_wait", [&] { return CheckNnApiResult(nnapi::ANeuralNetworksEvent_wait(event)); });
  FreeHandle(handle);
  return status;
}

int OcrNNApiAndroid::ExecuteSync(int32_t batch, mosaro::AndroidHardwareBuffer* input,
                                 mosaro::AndroidHardwareBuffer* output) {
  mosaro::ScopedTrace trace("ExecuteSync");
  ExecutionHandle handle;
  int status = ExecuteAsync(batch, input, output, &handle);
  // ExecuteAsync() has already freed everything and emptied the handle, so nothing is left to
  // clean up.
  if (status != 0) return status;
  return WaitForExecution(&handle);
}

}  // namespace

// Only checks the device and makes the object. No model exists until the caller runs
// BuildModelAndCompilation().
std::unique_ptr<OcrNNApiWrapper> OcrNNApiWrapper::Create(int32_t kind) {
  mosaro::ScopedTrace trace("Create");
  if (!IsSupportedDevice()) return nullptr;
  return std::make_unique<OcrNNApiAndroid>(kind);
}

// Becomes the constant value of operand 0. Kind 6, for example, gives 3.
int32_t OcrNNApiWrapper::Selector() const { return Kind(kind_).selector; }

// The build and each execution take their shapes from here, so both agree on every dimension but
// the batch, which is 0 during the build.
void OcrNNApiWrapper::GetInputDims(int32_t batch, std::vector<uint32_t>* dims) const {
  const KindInfo& info = Kind(kind_);
  const uint32_t b = static_cast<uint32_t>(batch);
  if (info.detector) {
    *dims = {b, 256, 256};
  } else {
    *dims = {b, 112, 24};
  }
}

// The batch is not in the same place for both families. It comes first for detectors, {b, 16, 16,
// 7}, but second for line models: kind 4 with batch 2 gives {28, 2, 16}. Code that splits the
// output by image must allow for this.
void OcrNNApiWrapper::GetOutputDims(int32_t batch, std::vector<uint32_t>* dims) const {
  const KindInfo& info = Kind(kind_);
  const uint32_t b = static_cast<uint32_t>(batch);
  if (info.detector) {
    *dims = {b, 16, 16, 7};
  } else {
    *dims = {28, b, info.class_count};
  }
}

}  // namespace mosaro_nn
