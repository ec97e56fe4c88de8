// Run-time services of the Halide IPU applications: the flags the runtime
// reads, whether the process runs on the co-processor, and the number
// parser of the image readers.
#ifndef APPS_HALIDE_COMMON_RUNTIME_UTILS_H_
#define APPS_HALIDE_COMMON_RUNTIME_UTILS_H_

#include "base/commandlineflags.h"

DECLARE_string(simulator_options);
DECLARE_bool(dump_to_sluice);
DECLARE_bool(use_async_ipu_runtime);
DECLARE_bool(logtostderr);
DECLARE_string(test_srcdir);

// True when the co-processor link's server node ("/dev/quarncomm-server")
// exists, that is, the process runs on the co-processor. Asked of the
// device seam once per process (thread-safe); later calls return the
// cached answer.
bool IsQuarnServer();
// Tests only: makes IsQuarnServer answer `on_server` from now on, whether
// or not it was asked before.
void SetQuarnServerForTesting(bool on_server);

// Reads one number at `*cursor` (strtol rules: "0x" hexadecimal, a leading
// "0" octal), clamped to int32, into `*out`. The number must be followed by
// the end of the string or one of `delimiters`; then the cursor moves past
// that delimiter (null at the end of the string) and the result is true.
// A null cursor, no digits or another following character give false and
// leave the cursor where it was.
bool ParseUintToken(const char** cursor, const char* delimiters, int* out);

#endif  // APPS_HALIDE_COMMON_RUNTIME_UTILS_H_
