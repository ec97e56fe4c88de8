// Stand-in for the platform's system trace: a journal of sections and a
// stack of open sections per thread (see fake_controls.h).
#include <mutex>
#include <string>
#include <vector>

#include "platform/nnapi/fake_controls.h"
#include "platform/nnapi/trace.h"

// Records the begin and end of trace sections as text lines in one journal, shared by all threads
// under a mutex. Each thread also keeps its own stack of open names, which lets an end line name
// the section it closes.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct State {
  std::mutex mu;
  std::string journal;
  std::string journal_copy;
};

State& S() {
  static State* s = new State;
  return *s;
}

thread_local std::vector<std::string> open_sections;

}  // namespace

FAKE_EXPORT void FakeTrace_Reset(void) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().journal.clear();
  // Empties only the calling thread's stack; sections open on other threads remain.
  open_sections.clear();
}

FAKE_EXPORT const char* FakeTrace_Journal(void) {
  std::lock_guard<std::mutex> lock(S().mu);
  // The returned pointer refers to this copy, so later sections leave it intact until the next
  // call here overwrites it.
  S().journal_copy = S().journal;
  return S().journal_copy.c_str();
}

FAKE_EXPORT void ATrace_beginSection(const char* sectionName) {
  std::string name = sectionName != nullptr ? sectionName : "";
  open_sections.push_back(name);
  std::lock_guard<std::mutex> lock(S().mu);
  S().journal += "begin " + name + "\n";
}

FAKE_EXPORT void ATrace_endSection(void) {
  std::string name = "<none>";
  if (!open_sections.empty()) {
    name = open_sections.back();
    open_sections.pop_back();
  }
  std::lock_guard<std::mutex> lock(S().mu);
  S().journal += "end " + name + "\n";
}

FAKE_EXPORT bool ATrace_isEnabled(void) { return true; }
