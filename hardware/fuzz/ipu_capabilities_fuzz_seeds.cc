// Writes the capabilities fuzzer's seeds: the records of the fake driver's
// options for every built-in hardware id.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/fake_mosaro/fake_mosaro.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
    return 2;
  }
  for (uint32_t id : {3u, 5u, 6u, 8u, 9u, 12u, 14u, 19u}) {
    platform::FakeMosaroOptions o = platform::FakeMosaroOptionsForHardwareId(id);
    const uint32_t v[] = {o.hardware_id,  o.version_major,  o.version_minor,
                          o.version_increment, o.num_stps, o.num_interrupts,
                          o.num_lbps, o.num_dma_channels};
    std::string bytes(reinterpret_cast<const char*>(v), sizeof(v));
    bytes.push_back(static_cast<char>((o.is_simulator ? 1 : 0) | (o.is_fpga ? 2 : 0)));
    std::ofstream(std::string(argv[1]) + "/id_" + std::to_string(id), std::ios::binary) << bytes;
  }
  return 0;
}
