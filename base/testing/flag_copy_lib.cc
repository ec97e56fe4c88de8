// A shared library that carries its own copy of the base library and defines
// the flag "shared_name". Built twice (copies a and b) by the flag tests.
#include <string>

#include "base/commandlineflags.h"

DEFINE_string(shared_name, "default", "Defined by every copy.");

#define FLAG_COPY_CAT2(a, b) a##b
#define FLAG_COPY_CAT(a, b) FLAG_COPY_CAT2(a, b)

// Sets this copy's flag by name (unless `value` is null) and returns the
// value the copy reads.
extern "C" __attribute__((visibility("default"))) const char* FLAG_COPY_CAT(
    FlagCopySetAndRead_, FLAG_COPY_NAME)(const char* value) {
  if (value != nullptr) base::SetFlagValueByName("shared_name", value);
  return FLAGS_shared_name.c_str();
}
