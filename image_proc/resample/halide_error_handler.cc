// The Halide runtime's default error handler aborts the process. A refused
// argument must only make the export return false, so this library's
// handler writes the runtime's message to standard error and returns; the
// pipeline then returns its negative code.
#include <cstdio>

extern "C" void halide_error(void* /*user_context*/, const char* msg) {
  std::fprintf(stderr, "Error: %s\n", msg);
}
