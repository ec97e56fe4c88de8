#include "pipelines/halide_error_handler.h"

#include <mutex>
#include <string>

#include "HalideRuntime.h"
#include "platform/android/log.h"

namespace pipelines {
namespace {

// The runtime's default handler aborts; a bad request must not take the
// server down, so the message is logged and the pipeline returns its code.
//
// A pipeline built for several targets has its later targets' names made
// unique with "$1", "$2", ... ("output_uv$1.1"): that suffix is left out, so
// that a message names a buffer as its pipeline does on every processor.
void LogHalideError(void* /*user_context*/, const char* message) {
  std::string line = "Error: ";
  for (const char* c = message != nullptr ? message : ""; *c != '\0'; ++c) {
    if (*c == '$' && c[1] >= '0' && c[1] <= '9') {
      while (c[1] >= '0' && c[1] <= '9') ++c;
      continue;
    }
    line += *c;
  }
  __android_log_write(ANDROID_LOG_ERROR, "halide", line.c_str());
}

}  // namespace

void InstallHalideErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] { halide_set_error_handler(&LogHalideError); });
}

}  // namespace pipelines
