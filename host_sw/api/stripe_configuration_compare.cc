// Comparing the stripes of two compiled graphs belongs to the reading of
// precompiled graph files, which this build does not have yet: this entry
// refuses, and the server never reaches it (its policy loads only the
// built-in programs, and every cluster is static).
#include "base/logging.h"
#include "host_sw/api/osk_api.h"

namespace {

OskError OskQuarnCompareStripeConfigurations(OskCompiledGraphHandle first,
                                             OskCompiledGraphHandle second) {
  LOG(ERROR) << "OskCompareStripeConfigurations: precompiled graph files are not supported yet";
  return OSK_FAILURE;
}

}  // namespace

OskError OskCompareStripeConfigurations(OskCompiledGraphHandle first,
                                        OskCompiledGraphHandle second) {
  return OskQuarnCompareStripeConfigurations(first, second);
}
