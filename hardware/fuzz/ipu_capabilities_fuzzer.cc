// libFuzzer entry point: one input is the capabilities record the IPU driver
// answers, as the device setup reads it and builds the IPU description from
// it and the built-in configuration of the reported hardware id.
//   bytes 0-3: hardware id; then version major, minor, increment, the STP,
//   interrupt, line-buffer pool and DMA channel counts (4 bytes LE each);
//   then one byte of flags (bit 0 simulator, bit 1 FPGA)
// The counts are taken mod 256: the fake driver holds memories for every unit
// it reports. Unknown ids and counts the description cannot hold stop at the
// setup's designed fatal checks.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hardware/hal/hardware_setup.h"
#include "platform/fake_mosaro/fake_mosaro.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kFields = 8;
  if (size < kFields * 4 + 1) return 0;
  uint32_t v[kFields];
  std::memcpy(v, data, sizeof(v));
  platform::FakeMosaroOptions options;
  options.hardware_id = v[0];
  options.version_major = v[1];
  options.version_minor = v[2];
  options.version_increment = v[3];
  options.num_stps = v[4] % 256;
  options.num_interrupts = v[5] % 256;
  options.num_lbps = v[6] % 256;
  options.num_dma_channels = v[7] % 256;
  options.is_simulator = (data[kFields * 4] & 1) != 0;
  options.is_fpga = (data[kFields * 4] & 2) != 0;
  platform::FakeMosaro fake(options);
  static const char kPath[] = "/dev/mosaro_fuzz";
  platform::RegisterFakeDevice(kPath, &fake);
  {
    auto setup = hardware::CreateIpuHardwareSetup(kPath);
    if (setup != nullptr) {
      for (int32_t i = 0; i < setup->GetNumMipiInputInterfaces(); ++i) {
        setup->GetMipiInputInterface(i);
      }
    }
  }
  platform::RegisterFakeDevice(kPath, nullptr);
  return 0;
}
