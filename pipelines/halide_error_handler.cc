#include "pipelines/halide_error_handler.h"

#include <mutex>
#include <string>

#include "HalideRuntime.h"
#include "platform/android/log.h"

namespace pipelines {
namespace {

// The runtime's default handler aborts; a bad request must not take the
// server down, so the message is logged and the pipeline returns its code.
void LogHalideError(void* /*user_context*/, const char* message) {
  std::string line = "Error: ";
  line += message != nullptr ? message : "";
  __android_log_write(ANDROID_LOG_ERROR, "halide", line.c_str());
}

}  // namespace

void InstallHalideErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] { halide_set_error_handler(&LogHalideError); });
}

}  // namespace pipelines
