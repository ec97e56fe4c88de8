// Precompiled graph files are not read by this build yet: this entry
// refuses, and the server never reaches it (its policy loads only the
// built-in programs, and every cluster is static).
#include "base/logging.h"
#include "host_sw/api/osk_api.h"

namespace {

OskError OskQuarnPreloadPrecompiledGraphs(const char* root_directory, const char* file_name,
                                          const char* binary_isa_directory,
                                          OskPrecompiledGraphsHandle* precompiled_graphs) {
  LOG(ERROR) << "OskPreloadPrecompiledGraphs: precompiled graph files are not supported yet";
  return OSK_FAILURE;
}

}  // namespace

OskError OskPreloadPrecompiledGraphs(const char* root_directory, const char* file_name,
                                     const char* binary_isa_directory,
                                     OskPrecompiledGraphsHandle* precompiled_graphs) {
  return OskQuarnPreloadPrecompiledGraphs(root_directory, file_name, binary_isa_directory,
                                          precompiled_graphs);
}
