// Helpers shared by the comm tests.
#ifndef SYSTEM_COMM_COMM_TEST_UTIL_H_
#define SYSTEM_COMM_COMM_TEST_UTIL_H_

#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/android/log.h"

namespace quarn_test {

// Whether a line of `priority` containing `text` was logged since the last
// android_log::Clear().
inline bool Logged(int priority, const std::string& text) {
  for (const android_log::Record& r : android_log::Records()) {
    if (r.priority == priority && r.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// Waits until `done` holds. The bound only keeps a broken build from hanging;
// nothing is measured.
inline bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 20000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// A link namespace of this process only.
inline std::string PrivateNamespace(const char* test) {
  return std::string(test) + "-" + std::to_string(getpid());
}

}  // namespace quarn_test

#endif  // SYSTEM_COMM_COMM_TEST_UTIL_H_
