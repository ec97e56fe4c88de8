/*
 * Defines the command-line flags, caches whether the link's server node exists in an atomic filled
 * once per process or by the test override, and parses delimited numbers.
 */
#include "apps/halide/common/runtime_utils.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/device/device.h"
#include "system/comm/quarn_comm_link_abi.h"

DEFINE_string(simulator_options, "", "Usage: --simulator_options=<key0>:<val0>,<key1>:<val1>,...");
DEFINE_bool(dump_to_sluice, false, "Dump simulator outputs to $TEST_UNDECLARED_OUTPUTS.");
DEFINE_bool(use_async_ipu_runtime, true, "Use Async Mosaro runtime API to run IPU jobs.");
// Placeholders: accepted on the command line, read by nothing.
DEFINE_bool(logtostderr, false, "");
DEFINE_string(test_srcdir, "", "");

namespace {

std::once_flag quarn_server_once;
std::atomic<bool> quarn_server{false};

}  // namespace

bool IsQuarnServer() {
  // Through the device seam, so that the fake link driver answers in tests
  // and under the preload shim.
  std::call_once(quarn_server_once, [] {
    quarn_server.store(platform::dev::Access(quarn::kQuarnServerNode, F_OK) == 0);
  });
  return quarn_server.load();
}

void SetQuarnServerForTesting(bool on_server) {
  // Spends the once flag, so a later IsQuarnServer does not probe the node and overwrite the value
  // stored here.
  std::call_once(quarn_server_once, [] {});
  quarn_server.store(on_server);
}

bool ParseUintToken(const char** cursor, const char* delimiters, int* out) {
  if (cursor == nullptr || *cursor == nullptr) return false;
  const char* text = *cursor;
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 0);
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  *out = static_cast<int>(value);
  // Without digits strtol leaves end at the start. `out` is already written at this point, so a
  // false result changes it too.
  if (end == text) return false;
  // Must come before strchr, which also matches the terminating NUL and would let the cursor move
  // past the string.
  if (*end == '\0') {
    *cursor = nullptr;
    return true;
  }
  if (std::strchr(delimiters, *end) == nullptr) return false;
  *cursor = end + 1;
  return true;
}
