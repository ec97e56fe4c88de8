// Looking at the log records a test captured, and editing the text fixtures
// of tests.
#ifndef HOST_SW_API_TESTING_LOG_RECORDS_H_
#define HOST_SW_API_TESTING_LOG_RECORDS_H_

#include <string>

#include "gtest/gtest.h"
#include "platform/android/log.h"

namespace osk_testing {

// How many log records captured since the last android_log::Clear() hold
// `text`.
inline int CountLogged(const std::string& text) {
  int n = 0;
  for (const android_log::Record& r : android_log::Records()) {
    n += r.text.find(text) != std::string::npos;
  }
  return n;
}

inline bool Logged(const std::string& text) { return CountLogged(text) > 0; }

// `text` with its first `from` replaced by `to`; a test failure, and `text`
// unchanged, when it holds no `from`.
inline std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace osk_testing

#endif  // HOST_SW_API_TESTING_LOG_RECORDS_H_
