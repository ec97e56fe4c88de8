// ipu_describe ID: prints the IPU description that the server builds for the
// hardware id ID from its built-in configuration.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "hardware/config/build_ipu_description.h"
#include "hardware/config/builtin_hardware_config.h"
#include "tools/ipu_describe/describe.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s ID\n", argv[0]);
    return 2;
  }
  // The id travels as the driver's 32-bit value: negative ids wrap as there.
  char* end = nullptr;
  errno = 0;
  const long long id = std::strtoll(argv[1], &end, 10);
  if (errno != 0 || end == argv[1] || *end != '\0' || id < INT32_MIN || id > UINT32_MAX) {
    std::fprintf(stderr, "%s: not a hardware id: %s\n", argv[0], argv[1]);
    return 2;
  }
  const hardware::RuntimeHardwareConfig config =
      hardware::BuiltinHardwareConfig(static_cast<uint32_t>(id));
  hardware::RuntimeCompilerConfig settings;
  hardware::IpuDescription description;
  hardware::BuildIpuDescription(config, &settings, &description);
  ipu_describe::DescribeIpu(description, std::cout);
  return 0;
}
