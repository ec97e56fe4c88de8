// What the tests of the IPU target share: descriptions of the built-in
// configurations, and stages and slices mapped by hand the way a mapper
// would (the node appended and recorded on the stage or buffer).
#ifndef COMPILER_MAPPING_IPU_TARGET_TEST_UTIL_H_
#define COMPILER_MAPPING_IPU_TARGET_TEST_UTIL_H_

#include <cstdint>

#include "compiler/mapping/ipu_target.h"
#include "hardware/config/build_ipu_description.h"
#include "hardware/config/builtin_hardware_config.h"
#include "hardware/interfaces/ipu_description.h"

namespace mapping {

// Hardware id 6: line-buffer pool version 0, no chaining. Id 9: version
// above 0, chaining.
constexpr uint32_t kNoChainingHardwareId = 6;
constexpr uint32_t kChainingHardwareId = 9;

inline hardware::IpuDescription BuiltinDescription(uint32_t hardware_id) {
  hardware::RuntimeCompilerConfig settings;
  hardware::IpuDescription description;
  hardware::BuildIpuDescription(hardware::BuiltinHardwareConfig(hardware_id), &settings,
                                &description);
  return description;
}

inline void MapStageOn(IpuNode* node, PipelineStage* stage) {
  node->MapStage(stage);
  stage->SetIpuNode(node, 0);
}

inline void MapSliceOn(IpuNode* node, PipelineBuffer* buffer, int32_t slice_id = 0) {
  node->MapSlice(buffer, slice_id);
  buffer->SetIpuNode(node, slice_id);
}

}  // namespace mapping

#endif  // COMPILER_MAPPING_IPU_TARGET_TEST_UTIL_H_
