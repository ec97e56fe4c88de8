/*
 * Forwards section begins and ends to the platform's trace functions, which are looked up by name
 * at run time. The first call of either function fills one shared table; later calls read it, and
 * a null entry turns the call into a no-op.
 */
#include "system/trace/trace_android.h"

#include <dlfcn.h>

#include <mutex>

#include "base/logging.h"
#include "platform/nnapi/trace.h"

namespace mosaro {
namespace {

struct TraceFunctions {
  decltype(&ATrace_beginSection) begin_section = nullptr;
  decltype(&ATrace_endSection) end_section = nullptr;
  decltype(&ATrace_isEnabled) is_enabled = nullptr;
};

// Set up once; the library stays open for the life of the process.
const TraceFunctions& Functions() {
  static TraceFunctions* functions = [] {
    auto* f = new TraceFunctions;
    void* lib = dlopen("libandroid.so", RTLD_NOW);
    if (lib == nullptr) {
      LOG(ERROR) << "Failed to open libandroid.so";
      return f;
    }
    f->begin_section =
        reinterpret_cast<decltype(&ATrace_beginSection)>(dlsym(lib, "ATrace_beginSection"));
    f->end_section =
        reinterpret_cast<decltype(&ATrace_endSection)>(dlsym(lib, "ATrace_endSection"));
    f->is_enabled = reinterpret_cast<decltype(&ATrace_isEnabled)>(dlsym(lib, "ATrace_isEnabled"));
    // A missing symbol is logged as 0 too. The flag is read just this once, so it tells the state
    // at load time and never gates a section.
    LOG(INFO) << "loaded libandroid.so, tracing enabled: "
              << (f->is_enabled != nullptr && f->is_enabled() ? 1 : 0);
    return f;
  }();
  return *functions;
}

}  // namespace

void TraceBeginSection(const char* name) {
  const TraceFunctions& f = Functions();
  if (f.begin_section != nullptr) f.begin_section(name);
}

void TraceEndSection() {
  const TraceFunctions& f = Functions();
  if (f.end_section != nullptr) f.end_section();
}

}  // namespace mosaro
