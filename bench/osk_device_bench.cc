// Acquiring, resetting and deleting the IPU device (every request of the
// server does this) on the fake IPU driver, against issuing the same driver
// commands directly on the fake: open and capabilities for the set-up, open
// and capabilities for the HAL, one bulk allocation, a DMA interrupt binding
// per channel, the reset and the close. The difference is the host API's own
// work: descriptions, the target, the VRAM images (ION buffers) and logging.
// Run with 2>/dev/null: every acquisition writes its INFO lines.
#include <fcntl.h>

#include <cstdint>

#include "benchmark/benchmark.h"
#include "hardware/hal/ipu_driver_commands.h"
#include "host_sw/api/device.h"
#include "host_sw/api/osk_api.h"
#include "platform/device/device.h"
#include "platform/fake_ion/fake_ion.h"
#include "platform/fake_mosaro/fake_mosaro.h"

namespace {

void InstallFakes() {
  static const bool installed = [] {
    platform::RegisterFakeDevice(fake_ion::kPath, &fake_ion::Instance());
    CalyraRegisterFakeDriver();
    return true;
  }();
  (void)installed;
}

void BM_OskAcquireResetDelete(benchmark::State& state) {
  InstallFakes();
  OskDeviceDescription d = {};
  d.core_resource_description_mode = OSK_ALL_RESOURCES_DESCRIPTION;
  d.io_resource_description_mode = OSK_NO_RESOURCES_DESCRIPTION;
  for (auto _ : state) {
    OskDeviceHandle device = nullptr;
    if (OskGetDeviceWithOptionsBlocking(&d, 0, nullptr, 2000000000, &device) != OSK_SUCCESS) {
      state.SkipWithError("acquisition failed");
      break;
    }
    OskResetDevice(device);
    OskDeleteDevice(device);
  }
}
BENCHMARK(BM_OskAcquireResetDelete)->Unit(benchmark::kMicrosecond);

void BM_DirectDriverCommands(benchmark::State& state) {
  InstallFakes();
  using namespace mosaro_driver;
  for (auto _ : state) {
    IpuCapabilities caps = {};
    int fd = platform::dev::Open("/dev/mosaro", O_RDWR | O_CLOEXEC);
    platform::dev::Ioctl(fd, MO_GET_IPU_CAPABILITIES, &caps);
    platform::dev::Close(fd);
    fd = platform::dev::Open("/dev/mosaro", O_RDWR | O_CLOEXEC);
    platform::dev::Ioctl(fd, MO_GET_IPU_CAPABILITIES, &caps);
    // Bit n of the driver's STP mask is STP n + 1.
    AllocateResources all = {};
    all.stp_mask = (uint64_t{1} << caps.num_stps) - 1;
    all.lbp_mask = (uint64_t{1} << caps.num_lbps) - 1;
    all.dma_channel_mask = (uint64_t{1} << caps.num_dma_channels) - 1;
    all.interrupt_mask = all.dma_channel_mask | (all.stp_mask << 16);
    all.timeout_ns = 2000000000;
    if (platform::dev::Ioctl(fd, MO_ALLOCATE_RESOURCES, &all) != 0) {
      state.SkipWithError("bulk allocation failed");
      break;
    }
    for (uint32_t c = 0; c < caps.num_dma_channels; ++c) {
      uint32_t bind[2] = {c, c};
      platform::dev::Ioctl(fd, MO_BIND_DMA_INTERRUPT, bind);
    }
    platform::dev::Ioctl(fd, MO_RESET_IPU, nullptr);
    platform::dev::Close(fd);
  }
}
BENCHMARK(BM_DirectDriverCommands)->Unit(benchmark::kMicrosecond);

}  // namespace
