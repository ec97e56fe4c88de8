// The four twins' embedded cluster programs, in the order the driver runs
// the twins, for tests of their registration and preload.
#ifndef PIPELINES_EXPOSURE_FUSION_TESTING_CLUSTER_PROGRAMS_H_
#define PIPELINES_EXPOSURE_FUSION_TESTING_CLUSTER_PROGRAMS_H_

#include <cstdint>

// Declares symbols that the linker must supply and gathers them in one table, so that a test can
// loop over address, size and name together. The arrays have no bound here, so sizeof cannot give
// their length and each comes with its own size symbol.
extern "C" const unsigned char cluster_program_IpuBeginExposureFusionHalide_cluster0[];
extern "C" const int32_t cluster_program_IpuBeginExposureFusionHalide_cluster0_size;
extern "C" const unsigned char cluster_program_IpuContinueExposureFusionHalide_cluster0[];
extern "C" const int32_t cluster_program_IpuContinueExposureFusionHalide_cluster0_size;
extern "C" const unsigned char cluster_program_IpuCollapseLaplacianPyramidHalide_cluster0[];
extern "C" const int32_t cluster_program_IpuCollapseLaplacianPyramidHalide_cluster0_size;
extern "C" const unsigned char cluster_program_IpuEndExposureFusionHalide_cluster0[];
extern "C" const int32_t cluster_program_IpuEndExposureFusionHalide_cluster0_size;

namespace exposure_fusion {
namespace testing {

struct ClusterProgram {
  // Points at the linked bytes themselves; the table neither copies nor owns them.
  const void* address;
  int32_t size;
  // The symbol without its `cluster_program_` prefix, the same string ModelTwinRuntime gives
  // SetModel.
  const char* name;
};

// The values of the sizes are not visible here, so the table is filled by dynamic initialization;
// another static's initializer may run before that and must not rely on it.
inline const ClusterProgram kClusterPrograms[] = {
    {cluster_program_IpuBeginExposureFusionHalide_cluster0,
     cluster_program_IpuBeginExposureFusionHalide_cluster0_size,
     "IpuBeginExposureFusionHalide_cluster0"},
    {cluster_program_IpuContinueExposureFusionHalide_cluster0,
     cluster_program_IpuContinueExposureFusionHalide_cluster0_size,
     "IpuContinueExposureFusionHalide_cluster0"},
    {cluster_program_IpuCollapseLaplacianPyramidHalide_cluster0,
     cluster_program_IpuCollapseLaplacianPyramidHalide_cluster0_size,
     "IpuCollapseLaplacianPyramidHalide_cluster0"},
    {cluster_program_IpuEndExposureFusionHalide_cluster0,
     cluster_program_IpuEndExposureFusionHalide_cluster0_size,
     "IpuEndExposureFusionHalide_cluster0"},
};

}  // namespace testing
}  // namespace exposure_fusion

#endif  // PIPELINES_EXPOSURE_FUSION_TESTING_CLUSTER_PROGRAMS_H_
