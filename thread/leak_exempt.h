// Marks per-thread objects that live as long as their thread (which may be
// the whole process) so that leak checkers do not report them.
#ifndef THREAD_LEAK_EXEMPT_H_
#define THREAD_LEAK_EXEMPT_H_

// g++ says it builds with the address sanitizer by a macro, clang only
// through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define THREAD_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define THREAD_LEAK_CHECKED 1
#endif
#endif

#if defined(THREAD_LEAK_CHECKED)
#include <sanitizer/lsan_interface.h>
#endif

template <typename T>
T* ExemptFromLeakReports(T* object) {
#if defined(THREAD_LEAK_CHECKED)
  __lsan_ignore_object(object);
#endif
  return object;
}

#endif  // THREAD_LEAK_EXEMPT_H_
