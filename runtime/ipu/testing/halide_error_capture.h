// Collects what the Halide runtime reports through its error hook while the
// object lives (the default hook would abort), then puts the earlier hook
// back.
#ifndef RUNTIME_IPU_TESTING_HALIDE_ERROR_CAPTURE_H_
#define RUNTIME_IPU_TESTING_HALIDE_ERROR_CAPTURE_H_

#include <string>
#include <vector>

#include "HalideRuntime.h"

namespace ipu_testing {

class HalideErrorCapture {
 public:
  HalideErrorCapture() : earlier_(halide_set_error_handler(&Record)) { Errors().clear(); }
  HalideErrorCapture(const HalideErrorCapture&) = delete;
  HalideErrorCapture& operator=(const HalideErrorCapture&) = delete;
  ~HalideErrorCapture() { halide_set_error_handler(earlier_); }

  static std::vector<std::string>& Errors() {
    static std::vector<std::string> errors;
    return errors;
  }
  // Whether a report contains `text`.
  static bool Reported(const std::string& text) {
    for (const std::string& e : Errors()) {
      if (e.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  static void Record(void* /*user_context*/, const char* message) {
    Errors().push_back(message != nullptr ? message : "");
  }
  halide_error_handler_t earlier_;
};

}  // namespace ipu_testing

#endif  // RUNTIME_IPU_TESTING_HALIDE_ERROR_CAPTURE_H_
