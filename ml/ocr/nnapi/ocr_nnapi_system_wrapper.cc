/*
 * Takes and drops the co-processor's wake lock by running two tiny compiled models. Create() picks
 * the implementation and hands it out only after both models are built, each with its command
 * fixed as a constant. Every later acquire or release makes a fresh execution on the stored
 * compilation, waits for it and frees it. In each sequence the first failing code stops the
 * remaining interface calls and is returned.
 */
#include "ml/ocr/nnapi/ocr_nnapi_system_wrapper.h"

#include <mutex>
#include <utility>

#include "base/logging.h"
#include "ml/ocr/nnapi/nnapi_utils.h"
#include "system/trace/trace_android.h"

namespace mosaro_nn {
namespace {

// Guards the function held by TestCreator(). The mutex is allocated once and not deleted, so it
// stays usable while other statics are destroyed at exit.
std::mutex& CreatorMutex() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

// Callers hold CreatorMutex() while they read or replace the returned function. An empty function,
// the initial state, means no test creator is set.
OcrNNApiSystemWrapper::Creator& TestCreator() {
  static OcrNNApiSystemWrapper::Creator* creator = new OcrNNApiSystemWrapper::Creator;
  return *creator;
}

// The one implementation: two tiny models, one per command.
class OcrNNApiSystemAndroid : public OcrNNApiSystemWrapper {
 public:
  OcrNNApiSystemAndroid() = default;
  ~OcrNNApiSystemAndroid() override;
  OcrNNApiSystemAndroid(const OcrNNApiSystemAndroid&) = delete;
  OcrNNApiSystemAndroid& operator=(const OcrNNApiSystemAndroid&) = delete;

  int InitializeWakelockOemModel() override;
  int AcquireWakelock() override;
  int ReleaseWakelock() override;

 private:
  static int BuildModel(int32_t command, ANeuralNetworksModel** model,
                        ANeuralNetworksCompilation** compilation);
  static int Execute(ANeuralNetworksCompilation* compilation);

  // Owned handles, null until a build fills them. The destructor relies on this to free a wrapper
  // whose build stopped half-way.
  ANeuralNetworksModel* acquire_model_ = nullptr;
  ANeuralNetworksModel* release_model_ = nullptr;
  ANeuralNetworksCompilation* acquire_compilation_ = nullptr;
  ANeuralNetworksCompilation* release_compilation_ = nullptr;
  // Becomes true only when both models are compiled, so Execute() is not reached with a missing
  // compilation.
  bool initialized_ = false;
};

// Each compilation is freed before the model it was made from. The null checks cover an early
// failure: if the acquire build stops at its model's finish step, only acquire_model_ is set.
OcrNNApiSystemAndroid::~OcrNNApiSystemAndroid() {
  if (acquire_compilation_ != nullptr) nnapi::ANeuralNetworksCompilation_free(acquire_compilation_);
  if (acquire_model_ != nullptr) nnapi::ANeuralNetworksModel_free(acquire_model_);
  if (release_compilation_ != nullptr) nnapi::ANeuralNetworksCompilation_free(release_compilation_);
  if (release_model_ != nullptr) nnapi::ANeuralNetworksModel_free(release_model_);
}

// Builds one graph: operand 0 is the command, operand 1 a placeholder input, operand 2 the output.
// Operands are numbered in the order they are added, so the addOperand calls must keep this order.
// On failure whatever was made stays in the out parameters for the destructor to free.
int OcrNNApiSystemAndroid::BuildModel(int32_t command, ANeuralNetworksModel** model,
                                      ANeuralNetworksCompilation** compilation) {
  int status = TracedStep("NNModel_create", [&] {
    return CheckNnApiResult(nnapi::ANeuralNetworksModel_create(model));
  });
  if (status != 0) return status;
  status = TracedStep("NNModel_addOperand calls", [&] {
    ANeuralNetworksOperandType command_type = MakeInt32ScalarOperandType();
    ANeuralNetworksOperandType oem_type = MakeOemScalarOperandType();
    int s = CheckNnApiResult(nnapi::ANeuralNetworksModel_addOperand(*model, &command_type));
    if (s == 0) s = CheckNnApiResult(nnapi::ANeuralNetworksModel_addOperand(*model, &oem_type));
    if (s == 0) s = CheckNnApiResult(nnapi::ANeuralNetworksModel_addOperand(*model, &oem_type));
    return s;
  });
  if (status != 0) return status;
  // The address of a local parameter is enough here, because the interface copies values this
  // small (4 bytes) at once.
  status = TracedStep("NNModel_setOperandValue", [&] {
    return CheckNnApiResult(
        nnapi::ANeuralNetworksModel_setOperandValue(*model, 0, &command, sizeof(command)));
  });
  if (status != 0) return status;
  const uint32_t inputs[] = {0, 1};
  // The operation reads operands 0 and 1, but operand 0 already has a constant value, so only
  // operand 1 is declared as an input of the model.
  const uint32_t model_input = 1;
  const uint32_t output = 2;
  status = TracedStep("NNModel_addOperation", [&] {
    return CheckNnApiResult(nnapi::ANeuralNetworksModel_addOperation(
        *model, ANEURALNETWORKS_OEM_OPERATION, 2, inputs, 1, &output));
  });
  if (status != 0) return status;
  status = TracedStep("NNModel_identifyIO", [&] {
    return CheckNnApiResult(
        nnapi::ANeuralNetworksModel_identifyInputsAndOutputs(*model, 1, &model_input, 1, &output));
  });
  if (status != 0) return status;
  return FinishAndCompile(*model, compilation);
}

int OcrNNApiSystemAndroid::InitializeWakelockOemModel() {
  mosaro::ScopedTrace trace("InitializeWakelockOemModel");
  if (initialized_) return 0;
  int status = TracedStep("InitializeWakelockOemModel: ACQUIRE_WAKELOCK", [&] {
    return BuildModel(ACQUIRE_WAKELOCK, &acquire_model_, &acquire_compilation_);
  });
  if (status != 0) return status;
  status = TracedStep("InitializeWakelockOemModel: RELEASE_WAKELOCK", [&] {
    return BuildModel(RELEASE_WAKELOCK, &release_model_, &release_compilation_);
  });
  // If the release build fails, the flag stays false even though the acquire model exists, and
  // acquiring remains fatal.
  initialized_ = status == 0;
  return status;
}

// Runs one compiled command to completion. The command is in the model, so input and output carry
// no data: both are passed as null with length 0. Each step runs only if the one before it
// succeeded, while the frees at the end run on every path.
int OcrNNApiSystemAndroid::Execute(ANeuralNetworksCompilation* compilation) {
  mosaro::ScopedTrace trace("ExecuteWakelockOemModel");
  ANeuralNetworksExecution* execution = nullptr;
  ANeuralNetworksEvent* event = nullptr;
  const ANeuralNetworksOperandType type = MakeOemScalarOperandType();
  int status = TracedStep("NNExecution_create", [&] {
    return CheckNnApiResult(nnapi::ANeuralNetworksExecution_create(compilation, &execution));
  });
  if (status == 0) {
    // Index 0 counts within the model's declared inputs, so it means operand 1 of the graph; in
    // the output call below, index 0 means operand 2.
    status = TracedStep("NNExecution_setInput", [&] {
      return CheckNnApiResult(
          nnapi::ANeuralNetworksExecution_setInput(execution, 0, &type, nullptr, 0));
    });
  }
  if (status == 0) {
    status = TracedStep("NNExecution_setOutput", [&] {
      return CheckNnApiResult(
          nnapi::ANeuralNetworksExecution_setOutput(execution, 0, &type, nullptr, 0));
    });
  }
  if (status == 0) {
    status = TracedStep("NNExecution_startCompute", [&] {
      return CheckNnApiResult(nnapi::ANeuralNetworksExecution_startCompute(execution, &event));
    });
  }
  if (status == 0) {
    status = TracedStep("NNEvent_wait",
                        [&] { return CheckNnApiResult(nnapi::ANeuralNetworksEvent_wait(event)); });
  }
  mosaro::ScopedTrace free_trace("NNEvent_free calls");
  // The event is null when the start failed or was never reached, and the execution is null when
  // it could not be created.
  if (event != nullptr) nnapi::ANeuralNetworksEvent_free(event);
  if (execution != nullptr) nnapi::ANeuralNetworksExecution_free(execution);
  return status;
}

int OcrNNApiSystemAndroid::AcquireWakelock() {
  mosaro::ScopedTrace trace("AcquireWakelock");
  CHECK(initialized_) << "Initialize before calling AcquireWakelock";
  LOG(INFO) << "acquire wakelock";
  return Execute(acquire_compilation_);
}

int OcrNNApiSystemAndroid::ReleaseWakelock() {
  mosaro::ScopedTrace trace("ReleaseWakelock");
  CHECK(initialized_) << "Initialize before calling ReleaseWakelock";
  LOG(INFO) << "release wakelock";
  return Execute(release_compilation_);
}

}  // namespace

void OcrNNApiSystemWrapper::SetCreatorForTesting(Creator creator) {
  std::lock_guard<std::mutex> lock(CreatorMutex());
  TestCreator() = std::move(creator);
}

std::unique_ptr<OcrNNApiSystemWrapper> OcrNNApiSystemWrapper::Create() {
  // The function is copied under the lock and called after it is released, so a creator may itself
  // call SetCreatorForTesting() without deadlock.
  Creator creator;
  {
    std::lock_guard<std::mutex> lock(CreatorMutex());
    creator = TestCreator();
  }
  std::unique_ptr<OcrNNApiSystemWrapper> wrapper;
  // A test creator takes precedence over the device check, so tests can run on a device that is
  // not listed.
  if (creator) {
    wrapper = creator();
  } else if (IsSupportedDevice()) {
    wrapper = std::make_unique<OcrNNApiSystemAndroid>();
  }
  if (wrapper == nullptr) return nullptr;
  // When this fails, returning null destroys the wrapper, which frees the parts already built.
  int status = wrapper->InitializeWakelockOemModel();
  if (status != 0) {
    LOG(ERROR) << "Could not initialize nnapi system wrapper, error " << status;
    return nullptr;
  }
  return wrapper;
}

}  // namespace mosaro_nn
