// libFuzzer entry point: one input is a serialised pipeline IR as a stored
// graph carries it, built into a compiled application for the IPU of
// hardware id 9 and printed. Inconsistent IRs stop at the builder's designed
// fatal checks.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "compiler/mapping/compiled_application.h"
#include "compiler/pipeline_ir/proto/pipeline_ir.pb.h"
#include "hardware/config/build_ipu_description.h"
#include "hardware/config/builtin_hardware_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const hardware::IpuDescription* ipu = [] {
    auto* description = new hardware::IpuDescription;
    hardware::RuntimeCompilerConfig settings;
    hardware::BuildIpuDescription(hardware::BuiltinHardwareConfig(9), &settings, description);
    return description;
  }();
  pipeline_ir::PipelineIr ir;
  if (!ir.ParseFromArray(data, static_cast<int>(size))) return 0;
  auto application = mapping::CompiledApplication::FromPipelineIr(ir, *ipu);
  std::ostringstream text;
  text << *application;
  return 0;
}
