// The copy model's library for whole-process runs: one more entry of
// CALYRA_FAKE_DRIVERS, after the fake IPU driver itself. It registers the
// copy model under the test clusters' names.
#include "platform/fake_mosaro/cluster_model.h"

extern "C" CALYRA_PLATFORM_EXPORT void CalyraRegisterFakeDriver() {
  for (const char* cluster : {"IpuTestCopyHalide_cluster0", "IpuTestCopyHalideHash7_cluster0"}) {
    platform::RegisterClusterModel(cluster, &platform::CopyClusterModel);
  }
}
