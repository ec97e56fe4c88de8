// The test clusters of the built-in program tests, as their registrars
// hand them over, and what the preload leaves of them.
//   test_copy_cluster: "IpuTestCopyHalide_cluster0", device hash 6;
//   test_copy_cluster_hash7: "IpuTestCopyHalideHash7_cluster0", hash 7.
// Both are the copy cluster with the fake IPU driver's cluster tag, made at
// build time into LOADER_FIXTURE_DIR.
#ifndef HOST_SW_API_TESTING_PRECOMPILED_GRAPH_LOADER_FIXTURES_H_
#define HOST_SW_API_TESTING_PRECOMPILED_GRAPH_LOADER_FIXTURES_H_

#include <fstream>
#include <sstream>
#include <string>

#include "host_sw/api/osk_api.h"

namespace osk_testing {

// The serialised program `name`; it lives for the process, as a
// registrar's bytes do.
inline const std::string& LoaderFixture(const std::string& name) {
  std::ifstream in(std::string(LOADER_FIXTURE_DIR) + "/" + name + ".pb", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return *new std::string(bytes.str());
}

inline void RegisterLoaderFixture(const std::string& bytes) {
  OskRegisterPipelineIrBlob(bytes.data(), static_cast<int32_t>(bytes.size()));
}

}  // namespace osk_testing

#endif  // HOST_SW_API_TESTING_PRECOMPILED_GRAPH_LOADER_FIXTURES_H_
