// Writes the capabilities fuzzer's seeds: the record a driver reports for
// each of several built-in hardware configurations.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "hardware/config/builtin_hardware_config.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
    return 2;
  }
  // Each id here is also in the fuzzer's list of known ids, so its mapping leaves them unchanged.
  for (uint32_t id : {3u, 5u, 6u, 8u, 9u, 12u, 14u, 19u}) {
    const hardware::RuntimeHardwareConfig c = hardware::BuiltinHardwareConfig(id);
    // The order must match the fuzzer's reads: id, major, minor, increment, then the STP,
    // interrupt, line-buffer pool and DMA channel counts. Eight words and the flag byte make 33
    // bytes, the shortest input the fuzzer does not skip.
    const uint32_t v[] = {id,
                          static_cast<uint32_t>(c.hardware_version_major),
                          static_cast<uint32_t>(c.hardware_version_minor),
                          0,
                          static_cast<uint32_t>(c.num_stencil_processors),
                          static_cast<uint32_t>(c.interrupt_controller_config.num_interrupts),
                          static_cast<uint32_t>(c.num_line_buffer_pools),
                          static_cast<uint32_t>(c.dma_config.num_channels)};
    std::string bytes(reinterpret_cast<const char*>(v), sizeof(v));
    bytes.push_back(0);  // neither simulator nor FPGA
    std::ofstream(std::string(argv[1]) + "/id_" + std::to_string(id), std::ios::binary) << bytes;
  }
  return 0;
}
