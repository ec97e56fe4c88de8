// Failure reports of the Halide IPU runtime, and small text helpers. Every
// failure of the runtime ends the process: a broken assertion prints
// "<source>:<line> Assert failed: <condition>" through Halide's print hook
// and aborts; a host-API call that does not succeed is reported through
// Halide's error hook as "<call> error: <code>" and then asserted.
#ifndef RUNTIME_IPU_IPU_UTILS_H_
#define RUNTIME_IPU_IPU_UTILS_H_

#include <cstddef>
#include <cstdint>

#include "HalideRuntime.h"
#include "host_sw/api/osk_api.h"

namespace IPU {

// Prints the assertion line and aborts.
[[noreturn]] void AssertFailed(void* user_context, const char* source, int line,
                               const char* condition);
// Reports "<call> error: <code>" through halide_error.
void ReportCallError(void* user_context, const char* call, OskError code);

// Whether `text` ends with `suffix`; null texts end with nothing.
bool ends_with(const char* text, const char* suffix);

// snprintf into a fixed buffer that must hold the whole result: a text that
// would be cut names another file or key, so it is an assertion instead.
void FormatFitting(void* user_context, const char* source, int line, char* buffer, size_t size,
                   const char* format, ...) __attribute__((format(printf, 6, 7)));

}  // namespace IPU

// Each source file defines IPU_SOURCE_PATH before using these and undefines
// it at its end, so that the next source of a unity build can define its own.
#define IPU_ASSERT(user_context, condition)                                                   \
  do {                                                                                        \
    if (!(condition)) IPU::AssertFailed(user_context, IPU_SOURCE_PATH, __LINE__, #condition); \
  } while (0)

// `text` is the call as the report names it.
#define IPU_CHECK_CALL(user_context, text, call)                 \
  do {                                                           \
    OskError ipu_call_ret = (call);                              \
    if (ipu_call_ret != OSK_SUCCESS) {                           \
      IPU::ReportCallError(user_context, text, ipu_call_ret);    \
      IPU::AssertFailed(user_context, IPU_SOURCE_PATH, __LINE__, \
                        "ret == OSK_SUCCESS && \"" text "\"");   \
    }                                                            \
  } while (0)

#define IPU_FORMAT(user_context, buffer, size, ...) \
  IPU::FormatFitting(user_context, IPU_SOURCE_PATH, __LINE__, buffer, size, __VA_ARGS__)

#endif  // RUNTIME_IPU_IPU_UTILS_H_
