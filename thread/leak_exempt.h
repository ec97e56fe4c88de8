// Marks per-thread objects that live as long as their thread (which may be
// the whole process) so that leak checkers do not report them.
#ifndef THREAD_LEAK_EXEMPT_H_
#define THREAD_LEAK_EXEMPT_H_

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

template <typename T>
T* ExemptFromLeakReports(T* object) {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_ignore_object(object);
#endif
  return object;
}

#endif  // THREAD_LEAK_EXEMPT_H_
