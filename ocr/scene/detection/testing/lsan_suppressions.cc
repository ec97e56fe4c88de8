// Leak-report suppressions of the sanitized detector tests. The calling
// thread's execution context lives as long as the thread; the thread library
// exempts it from leak reports only when it is itself built sanitized.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:ExecutionContext::Current\n";
}
