// Captures the Halide runtime's error messages for a test's scope, so a
// failed argument check returns its code instead of stopping the process.
#ifndef PIPELINES_IPU_TWIN_TESTING_HALIDE_ERROR_LOG_H_
#define PIPELINES_IPU_TWIN_TESTING_HALIDE_ERROR_LOG_H_

#include <string>
#include <vector>

#include "HalideRuntime.h"

namespace ipu_twin {

class HalideErrorLog {
 public:
  HalideErrorLog() : previous_(halide_set_error_handler(&Handle)) { Messages().clear(); }
  ~HalideErrorLog() { halide_set_error_handler(previous_); }
  HalideErrorLog(const HalideErrorLog&) = delete;
  HalideErrorLog& operator=(const HalideErrorLog&) = delete;

  // Every message since the log was made, joined by newlines.
  std::string text() const {
    std::string out;
    for (const std::string& m : Messages()) out += m + "\n";
    return out;
  }
  void Clear() { Messages().clear(); }

 private:
  static std::vector<std::string>& Messages() {
    static std::vector<std::string> messages;
    return messages;
  }
  static void Handle(void*, const char* message) { Messages().push_back(message); }

  halide_error_handler_t previous_;
};

}  // namespace ipu_twin

#endif  // PIPELINES_IPU_TWIN_TESTING_HALIDE_ERROR_LOG_H_
