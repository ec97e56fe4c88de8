// The Halide IPU device interface moving a non-zero-copy 12 MP int16 buffer
// to its IPU device buffer and back (halide_copy_to_device, then
// halide_copy_to_host), on the fake IPU driver over the fake ION
// allocator, against memcpy of the same bytes there and back between two
// heap blocks. The ratio of the two times is the interface's overhead over
// the copies themselves.
#include <cstring>
#include <vector>

#include "HalideBuffer.h"
#include "benchmark/benchmark.h"
#include "platform/fake_ion/fake_ion.h"
#include "platform/fake_mosaro/fake_mosaro.h"
#include "runtime/ipu/ipu.h"
#include "runtime/ipu/ipu_device.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;
constexpr size_t kBytes = size_t{kWidth} * kHeight * sizeof(int16_t);

void InstallFakes() {
  static const bool installed = [] {
    static platform::FakeMosaro* fake =
        new platform::FakeMosaro(platform::FakeMosaroOptionsForHardwareId(6));
    platform::RegisterFakeDevice("/dev/mosaro", fake);
    platform::RegisterFakeDevice(fake_ion::kPath, &fake_ion::Instance());
    return true;
  }();
  (void)installed;
}

void BM_IpuCopyToDeviceAndHost(benchmark::State& state) {
  InstallFakes();
  halide_ipu_acquire_hardware();
  {
    Halide::Runtime::Buffer<int16_t> buffer(kWidth, kHeight);
    buffer.fill(3);
    for (auto _ : state) {
      buffer.set_host_dirty();
      if (halide_copy_to_device(nullptr, buffer.raw_buffer(), halide_ipu_device_interface()) != 0) {
        state.SkipWithError("copy to device failed");
        break;
      }
      buffer.set_device_dirty();
      if (halide_copy_to_host(nullptr, buffer.raw_buffer()) != 0) {
        state.SkipWithError("copy to host failed");
        break;
      }
      benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kBytes);
  }
  halide_ipu_release_hardware();
}
BENCHMARK(BM_IpuCopyToDeviceAndHost)->Unit(benchmark::kMillisecond);

// Reference: the same bytes there and back with memcpy.
void BM_MemcpyThereAndBack(benchmark::State& state) {
  std::vector<uint8_t> host(kBytes, 3), device(kBytes);
  for (auto _ : state) {
    memcpy(device.data(), host.data(), kBytes);
    benchmark::ClobberMemory();
    memcpy(host.data(), device.data(), kBytes);
    benchmark::DoNotOptimize(host.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kBytes);
}
BENCHMARK(BM_MemcpyThereAndBack)->Unit(benchmark::kMillisecond);

}  // namespace
