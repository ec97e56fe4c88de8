// pir_tool stripes FILE.pb --hardware_id=ID --width=W --height=H
//   Fits the serialised pipeline IR in FILE.pb to a W x H output, cuts it
//   into stripes and prints each stripe's configuration, as the IPU of the
//   built-in hardware id ID would get it, in protobuf text format.
// pir_tool compile FILE.pb --hardware_id=ID [--width=W --height=H]
//   Compiles the IR statically on a fake device of hardware id ID, with
//   transfer nodes of W x H (the compiled sizes without them), and prints
//   the STP programs (id, name, size), the data blobs and the stripe
//   configurations of the compiled graph.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "hardware/config/build_ipu_description.h"
#include "hardware/config/builtin_hardware_config.h"
#include "host_sw/api/device.h"
#include "platform/device/device.h"
#include "platform/fake_ion/fake_ion.h"
#include "platform/fake_mosaro/fake_mosaro.h"
#include "tools/pir_tool/compile.h"
#include "tools/pir_tool/stripes.h"

namespace {

// Image sides far beyond any sensor are refused before they reach the
// shape arithmetic.
constexpr long long kMaxSide = 1 << 16;

int Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s stripes FILE.pb --hardware_id=ID --width=W --height=H\n"
               "       %s compile FILE.pb --hardware_id=ID [--width=W --height=H]\n",
               program, program);
  return 2;
}

// The value of "--name=<number>" in `arg`, within [lo, hi].
bool ParseNumberFlag(const char* arg, const char* name, long long lo, long long hi,
                     long long* out) {
  const std::string prefix = std::string("--") + name + "=";
  if (std::strncmp(arg, prefix.c_str(), prefix.size()) != 0) return false;
  const char* text = arg + prefix.size();
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < lo || value > hi) return false;
  *out = value;
  return true;
}

}  // namespace

// The device of a fake IPU driver of hardware `id`, over the fake ION, on
// paths of this process only.
int Compile(const char* program, const std::string& blob, uint32_t id, int32_t width,
            int32_t height) {
  static platform::FakeMosaro fake(platform::FakeMosaroOptionsForHardwareId(id));
  const char* path = "/dev/mosaro_pir_tool";
  platform::RegisterFakeDevice(path, &fake);
  platform::RegisterFakeDevice(fake_ion::kPath, &fake_ion::Instance());
  OskDeviceDescription description = {};
  description.core_resource_description_mode = OSK_ALL_RESOURCES_DESCRIPTION;
  description.io_resource_description_mode = OSK_NO_RESOURCES_DESCRIPTION;
  description.device_path = path;
  OskDeviceHandle device = nullptr;
  if (OskGetDeviceWithOptionsBlocking(&description, 0, nullptr, 2000000000, &device) !=
      OSK_SUCCESS) {
    std::fprintf(stderr, "%s: cannot acquire the fake IPU of hardware id %u\n", program, id);
    return 1;
  }
  std::string report, error;
  const bool ok = pir_tool::CompileReport(blob, device, width, height, &report, &error);
  OskDeleteDevice(device);
  if (!ok) {
    std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    return 1;
  }
  std::cout << report;
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "compile") == 0) {
    long long id = -1, width = 0, height = 0;
    bool have_id = false;
    for (int i = 3; i < argc; ++i) {
      if (ParseNumberFlag(argv[i], "hardware_id", 0, UINT32_MAX, &id)) {
        have_id = true;
      } else if (!ParseNumberFlag(argv[i], "width", 1, kMaxSide, &width) &&
                 !ParseNumberFlag(argv[i], "height", 1, kMaxSide, &height)) {
        std::fprintf(stderr, "%s: bad argument: %s\n", argv[0], argv[i]);
        return Usage(argv[0]);
      }
    }
    // Both sides or neither: one alone would keep the other's compiled size
    // for some transfers only.
    if (!have_id || (width == 0) != (height == 0)) return Usage(argv[0]);
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    if (!in) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[2]);
      return 1;
    }
    return Compile(argv[0], bytes.str(), static_cast<uint32_t>(id), static_cast<int32_t>(width),
                   static_cast<int32_t>(height));
  }
  if (argc != 6 || std::strcmp(argv[1], "stripes") != 0) return Usage(argv[0]);
  long long id = -1, width = 0, height = 0;
  bool have_id = false, have_width = false, have_height = false;
  for (int i = 3; i < argc; ++i) {
    if (ParseNumberFlag(argv[i], "hardware_id", 0, UINT32_MAX, &id)) {
      have_id = true;
    } else if (ParseNumberFlag(argv[i], "width", 1, kMaxSide, &width)) {
      have_width = true;
    } else if (ParseNumberFlag(argv[i], "height", 1, kMaxSide, &height)) {
      have_height = true;
    } else {
      std::fprintf(stderr, "%s: bad argument: %s\n", argv[0], argv[i]);
      return Usage(argv[0]);
    }
  }
  if (!have_id || !have_width || !have_height) return Usage(argv[0]);

  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  pipeline_ir::PipelineIr ir;
  if (!in || !ir.ParseFromString(bytes.str())) {
    std::fprintf(stderr, "%s: cannot read a pipeline IR from %s\n", argv[0], argv[2]);
    return 1;
  }

  // The splitter cuts stripes on the seed stages' alignment units.
  for (const auto& seed : ir.reshape_info().seed_stage()) {
    if (seed.split_alignment() <= 0 || width % seed.split_alignment() != 0) {
      std::fprintf(stderr, "%s: the width must be a multiple of %d (seed stage %d)\n", argv[0],
                   seed.split_alignment(), seed.stage_id());
      return 2;
    }
  }

  const hardware::RuntimeHardwareConfig config =
      hardware::BuiltinHardwareConfig(static_cast<uint32_t>(id));
  hardware::RuntimeCompilerConfig settings;
  hardware::IpuDescription desc;
  hardware::BuildIpuDescription(config, &settings, &desc);

  const pipeline_ir::PipelineShape target =
      pir_tool::FitPipelineShape(ir, static_cast<int32_t>(width), static_cast<int32_t>(height));
  std::cout << pir_tool::StripeConfigurationsText(
      pir_tool::GenerateStripeConfigurations(ir, desc, target));
  return 0;
}
