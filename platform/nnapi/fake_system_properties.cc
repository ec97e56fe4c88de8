// Stand-in for the platform's system-property reader: only
// "ro.product.model", from CALYRA_FAKE_PRODUCT_MODEL (see fake_controls.h).
#include <stdlib.h>
#include <string.h>

#include "platform/nnapi/system_properties.h"

// Answers a property lookup from the environment on every call and returns the length written.
// Another name, a null name or an unset variable gives an empty string and 0.
extern "C" __attribute__((visibility("default"))) int __system_property_get(const char* name,
                                                                            char* value) {
  if (value == nullptr) return 0;
  value[0] = '\0';
  const char* model = getenv("CALYRA_FAKE_PRODUCT_MODEL");
  if (name == nullptr || strcmp(name, "ro.product.model") != 0 || model == nullptr) return 0;
  // Cuts an overlong value so that the terminator still fits within PROP_VALUE_MAX bytes.
  size_t n = strnlen(model, PROP_VALUE_MAX - 1);
  memcpy(value, model, n);
  value[n] = '\0';
  return static_cast<int>(n);
}
