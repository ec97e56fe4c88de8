// libFuzzer entry point: one input is the capabilities record the IPU driver
// answers, as the device setup reads it and builds the IPU description from
// it and the built-in configuration of the reported hardware id.
//   bytes 0-3: hardware id; then version major, minor, increment, the STP,
//   interrupt, line-buffer pool and DMA channel counts (4 bytes LE each);
//   then one byte of flags (bit 0 simulator, bit 1 FPGA, bit 2 the id as is)
// An id the built-in configuration does not know stops at a designed fatal
// check; unless flag bit 2 asks for the id as it is, an unknown id is mapped
// onto a known one, so that most inputs reach the description. The counts
// are taken mod 256; counts the description cannot hold stop at the setup's
// designed fatal checks.
// The driver here answers the capabilities query only: the setup asks
// nothing else, and a full fake driver would allocate the memories of every
// unit it reports for each input.
#include <errno.h>
#include <sys/eventfd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hardware/hal/hardware_setup.h"
#include "hardware/hal/ipu_driver_commands.h"
#include "platform/device/device.h"

namespace {

// The ids of the built-in configurations.
constexpr uint32_t kKnownIds[] = {3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};

uint32_t KnownId(uint32_t id) {
  for (uint32_t known : kKnownIds) {
    if (known == id) return id;
  }
  return kKnownIds[id % (sizeof(kKnownIds) / sizeof(kKnownIds[0]))];
}

class CapabilitiesDriver : public platform::FakeDevice {
 public:
  explicit CapabilitiesDriver(const mosaro_driver::IpuCapabilities& caps) : caps_(caps) {}
  int Open(int) override { return eventfd(0, EFD_CLOEXEC); }
  int Ioctl(int, unsigned long request, void* arg) override {
    if (request != mosaro_driver::MO_GET_IPU_CAPABILITIES) {
      errno = ENOTTY;
      return -1;
    }
    std::memcpy(arg, &caps_, sizeof(caps_));
    return 0;
  }

 private:
  mosaro_driver::IpuCapabilities caps_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kFields = 8;
  if (size < kFields * 4 + 1) return 0;
  uint32_t v[kFields];
  std::memcpy(v, data, sizeof(v));
  const uint8_t flags = data[kFields * 4];
  mosaro_driver::IpuCapabilities caps = {};
  caps.hardware_id = (flags & 4) != 0 ? v[0] : KnownId(v[0]);
  caps.version_major = v[1];
  caps.version_minor = v[2];
  caps.version_increment = v[3];
  caps.num_stps = v[4] % 256;
  caps.num_interrupts = v[5] % 256;
  caps.num_lbps = v[6] % 256;
  caps.num_dma_channels = v[7] % 256;
  caps.is_simulator = (flags & 1) != 0;
  caps.is_fpga = (flags & 2) != 0;
  CapabilitiesDriver driver(caps);
  static const char kPath[] = "/dev/mosaro_fuzz";
  platform::RegisterFakeDevice(kPath, &driver);
  {
    auto setup = hardware::CreateIpuHardwareSetup(kPath);
    if (setup != nullptr) {
      for (int32_t i = 0; i < setup->GetNumMipiInputInterfaces(); ++i) {
        setup->GetMipiInputInterface(i);
      }
      for (int32_t i = 0; i < setup->GetNumMipiOutputInterfaces(); ++i) {
        setup->GetMipiOutputInterface(i);
      }
    }
  }
  platform::RegisterFakeDevice(kPath, nullptr);
  return 0;
}
