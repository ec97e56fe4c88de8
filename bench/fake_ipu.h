// glazer's start-up on the fake drivers for a benchmark, once per process:
// the fake ion heap and co-processor device registered, the cluster models
// that `register_models` adds, then the preloaded graphs, run synchronously.
#ifndef BENCH_FAKE_IPU_H_
#define BENCH_FAKE_IPU_H_

#include "platform/device/device.h"
#include "platform/fake_ion/fake_ion.h"
#include "platform/fake_mosaro/fake_mosaro.h"
#include "runtime/ipu/ipu.h"

namespace bench {

inline void StartFakeIpu(void (*register_models)()) {
  static const bool started = [register_models] {
    static platform::FakeMosaro* fake =
        new platform::FakeMosaro(platform::FakeMosaroOptionsForHardwareId(6));
    platform::RegisterFakeDevice(fake_ion::kPath, &fake_ion::Instance());
    platform::RegisterFakeDevice("/dev/mosaro", fake);
    register_models();
    // A 12-megapixel frame on the emulated device takes far longer than on
    // the phone.
    halide_ipu_set_default_timeout_ms(120000);
    halide_ipu_set_async_execution(0);
    halide_ipu_preload_precompiled_graphs();
    return true;
  }();
  (void)started;
}

}  // namespace bench

#endif  // BENCH_FAKE_IPU_H_
