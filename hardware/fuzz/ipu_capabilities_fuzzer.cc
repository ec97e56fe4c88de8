// libFuzzer entry point: one input is the capabilities record the IPU driver
// answers, as the device setup reads it and builds the IPU description from
// it and the built-in configuration of the reported hardware id.
//   bytes 0-3: hardware id; then version major, minor, increment, the STP,
//   interrupt, line-buffer pool and DMA channel counts (4 bytes LE each);
//   then one byte of flags (bit 0 simulator, bit 1 FPGA, bit 2 the id as is)
// An id the built-in configuration does not know stops at a designed fatal
// check; unless flag bit 2 asks for the id as it is, an unknown id is mapped
// onto a known one, so that most inputs reach the description and the HAL.
// The counts are taken mod 256: the fake driver holds memories for every unit
// it reports. Counts the description cannot hold stop at the setup's designed
// fatal checks.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hardware/hal/hardware_setup.h"
#include "platform/fake_mosaro/fake_mosaro.h"

namespace {

// The ids of the built-in configurations.
constexpr uint32_t kKnownIds[] = {3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};

uint32_t KnownId(uint32_t id) {
  for (uint32_t known : kKnownIds) {
    if (known == id) return id;
  }
  return kKnownIds[id % (sizeof(kKnownIds) / sizeof(kKnownIds[0]))];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kFields = 8;
  if (size < kFields * 4 + 1) return 0;
  uint32_t v[kFields];
  std::memcpy(v, data, sizeof(v));
  platform::FakeMosaroOptions options;
  const uint8_t flags = data[kFields * 4];
  options.hardware_id = (flags & 4) != 0 ? v[0] : KnownId(v[0]);
  options.version_major = v[1];
  options.version_minor = v[2];
  options.version_increment = v[3];
  options.num_stps = v[4] % 256;
  options.num_interrupts = v[5] % 256;
  options.num_lbps = v[6] % 256;
  options.num_dma_channels = v[7] % 256;
  options.is_simulator = (flags & 1) != 0;
  options.is_fpga = (flags & 2) != 0;
  platform::FakeMosaro fake(options);
  static const char kPath[] = "/dev/mosaro_fuzz";
  platform::RegisterFakeDevice(kPath, &fake);
  {
    auto setup = hardware::CreateIpuHardwareSetup(kPath);
    if (setup != nullptr) {
      for (int32_t i = 0; i < setup->GetNumMipiInputInterfaces(); ++i) {
        setup->GetMipiInputInterface(i);
      }
      for (int32_t i = 0; i < setup->GetNumMipiOutputInterfaces(); ++i) {
        setup->GetMipiOutputInterface(i);
      }
      delete setup->CreateHal();
    }
  }
  platform::RegisterFakeDevice(kPath, nullptr);
  return 0;
}
