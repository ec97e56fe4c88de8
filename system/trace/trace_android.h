// Named sections of the platform's system trace. The trace library
// ("libandroid.so") is opened on the first section of the process; without
// it, sections cost nothing and the process logs one ERROR line.
//
// Sections belong to the calling thread and nest: a begin and its end must
// run on one thread.
#ifndef SYSTEM_TRACE_TRACE_ANDROID_H_
#define SYSTEM_TRACE_TRACE_ANDROID_H_

namespace mosaro {

// Opens a section named `name` (a C string, not null).
void TraceBeginSection(const char* name);
// Closes the calling thread's innermost section.
void TraceEndSection();

// A section from construction to the end of the scope.
class ScopedTrace {
 public:
  explicit ScopedTrace(const char* name) { TraceBeginSection(name); }
  ~ScopedTrace() { TraceEndSection(); }
  ScopedTrace(const ScopedTrace&) = delete;
  ScopedTrace& operator=(const ScopedTrace&) = delete;
};

}  // namespace mosaro

#endif  // SYSTEM_TRACE_TRACE_ANDROID_H_
