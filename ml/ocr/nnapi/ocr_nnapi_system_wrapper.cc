#include "ml/ocr/nnapi/ocr_nnapi_system_wrapper.h"

#include <mutex>
#include <utility>

#include "base/logging.h"

namespace mosaro_nn {
namespace {

std::mutex& CreatorMutex() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

OcrNNApiSystemWrapper::Creator& TestCreator() {
  static OcrNNApiSystemWrapper::Creator* creator = new OcrNNApiSystemWrapper::Creator;
  return *creator;
}

}  // namespace

void OcrNNApiSystemWrapper::SetCreatorForTesting(Creator creator) {
  std::lock_guard<std::mutex> lock(CreatorMutex());
  TestCreator() = std::move(creator);
}

std::unique_ptr<OcrNNApiSystemWrapper> OcrNNApiSystemWrapper::Create() {
  Creator creator;
  {
    std::lock_guard<std::mutex> lock(CreatorMutex());
    creator = TestCreator();
  }
  // This machine has no supported co-processor: the CPU path runs.
  if (!creator) return nullptr;
  std::unique_ptr<OcrNNApiSystemWrapper> wrapper = creator();
  if (wrapper == nullptr) return nullptr;
  int status = wrapper->InitializeWakelockOemModel();
  if (status != 0) {
    LOG(ERROR) << "Could not initialize nnapi system wrapper, error " << status;
    return nullptr;
  }
  return wrapper;
}

}  // namespace mosaro_nn
