// Helpers of the co-processor path's tests: the stand-ins' journals as lists
// of lines, the trace as a tree, and the log lines of one severity.
#ifndef ML_OCR_NNAPI_COPROC_TEST_UTIL_H_
#define ML_OCR_NNAPI_COPROC_TEST_UTIL_H_

#include <string>
#include <vector>

#include "absl/strings/str_split.h"
#include "platform/android/log.h"
#include "platform/nnapi/fake_controls.h"

namespace coproc_test {

inline std::vector<std::string> Lines(const char* text) {
  if (text == nullptr) return {};
  return absl::StrSplit(text, '\n', absl::SkipEmpty());
}

// The journal of the neural-network stand-in (empty when it is absent).
inline std::vector<std::string> NnJournal() {
  auto* journal =
      FakeControl<decltype(FakeNnapi_Journal)>("libneuralnetworks.so", "FakeNnapi_Journal");
  return journal != nullptr ? Lines(journal()) : std::vector<std::string>();
}

inline void FailNnCall(const char* entry, int nth, int code) {
  FakeControl<decltype(FakeNnapi_FailCall)>("libneuralnetworks.so", "FakeNnapi_FailCall")(
      entry, nth, code);
}

inline int NnLiveObjects() {
  return FakeControl<decltype(FakeNnapi_LiveObjects)>("libneuralnetworks.so",
                                                      "FakeNnapi_LiveObjects")();
}

inline int WakelockCount(int command) {
  return FakeControl<decltype(FakeNnapi_WakelockCount)>("libneuralnetworks.so",
                                                        "FakeNnapi_WakelockCount")(command);
}

// Resets every stand-in that is on the library path.
inline void ResetFakes() {
  if (auto* f = FakeControl<decltype(FakeNnapi_Reset)>("libneuralnetworks.so", "FakeNnapi_Reset"))
    f();
  if (auto* f = FakeControl<decltype(FakeHardwareBuffer_Reset)>("libnativewindow.so",
                                                                "FakeHardwareBuffer_Reset"))
    f();
  if (auto* f = FakeControl<decltype(FakeTrace_Reset)>("libandroid.so", "FakeTrace_Reset")) f();
  android_log::Clear();
}

// The trace as nested sections, "A(B,C(D)),E"; "!" marks an end without an
// open section and "..." sections left open.
inline std::string TraceTree() {
  auto* journal = FakeControl<decltype(FakeTrace_Journal)>("libandroid.so", "FakeTrace_Journal");
  if (journal == nullptr) return "";
  std::string out;
  std::vector<int> children{0};  // Per open section, the root first.
  for (const std::string& line : Lines(journal())) {
    if (line.rfind("begin ", 0) == 0) {
      if (children.back() > 0) {
        out += ",";
      } else if (children.size() > 1) {
        out += "(";
      }
      ++children.back();
      out += line.substr(6);
      children.push_back(0);
    } else if (children.size() == 1) {
      out += "!";
    } else {
      if (children.back() > 0) out += ")";
      children.pop_back();
    }
  }
  if (children.size() > 1) out += "...";
  return out;
}

// The texts of the log lines of `priority` since the last reset.
inline std::vector<std::string> LogLines(int priority) {
  std::vector<std::string> lines;
  for (const android_log::Record& r : android_log::Records()) {
    if (r.priority == priority) lines.push_back(r.text);
  }
  return lines;
}

}  // namespace coproc_test

#endif  // ML_OCR_NNAPI_COPROC_TEST_UTIL_H_
