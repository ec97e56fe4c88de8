// A fixture for tests of the Halide IPU runtime: the fake IPU driver on the
// default node "/dev/mosaro" (the runtime names no path) over the recording
// fake ION, with the log captured. Every test must release what it
// acquires, since the runtime's state lives for the whole process.
#ifndef RUNTIME_IPU_TESTING_RUNTIME_FAKE_DEVICE_H_
#define RUNTIME_IPU_TESTING_RUNTIME_FAKE_DEVICE_H_

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "HalideRuntime.h"
#include "gtest/gtest.h"
#include "hardware/lib/ion/ion.h"
#include "host_sw/api/testing/recording_ion.h"
#include "platform/android/log.h"
#include "platform/fake_mosaro/fake_mosaro.h"
#include "runtime/ipu/ipu.h"

namespace ipu_testing {

// Halide's default print writes to standard output, which death tests do not
// read: tests send the runtime's assertion lines to standard error.
inline void PrintHalideToStderr(void* /*user_context*/, const char* text) { fputs(text, stderr); }
inline const bool kHalidePrintToStderr = (halide_set_custom_print(&PrintHalideToStderr), true);

class RuntimeFakeDeviceTest : public ::testing::Test {
 protected:
  explicit RuntimeFakeDeviceTest(uint32_t hardware_id = 6)
      : RuntimeFakeDeviceTest(platform::FakeMosaroOptionsForHardwareId(hardware_id)) {}
  explicit RuntimeFakeDeviceTest(const platform::FakeMosaroOptions& options) : fake_(options) {}

  void SetUp() override {
    platform::RegisterFakeDevice("/dev/mosaro", &fake_);
    ion_internal::ResetInterfaceGeneration();
    osk_testing::InstallRecordingIon(false);
    android_log::Clear();
  }
  void TearDown() override { platform::RegisterFakeDevice("/dev/mosaro", nullptr); }

  // Whether a captured line contains `text`.
  static bool Logged(const std::string& text) {
    for (const android_log::Record& r : android_log::Records()) {
      if (r.text.find(text) != std::string::npos) return true;
    }
    return false;
  }

  platform::FakeMosaro fake_;
};

// The same with the device acquired for the whole test, as a request holds it.
class AcquiredRuntimeDeviceTest : public RuntimeFakeDeviceTest {
 protected:
  using RuntimeFakeDeviceTest::RuntimeFakeDeviceTest;
  void SetUp() override {
    RuntimeFakeDeviceTest::SetUp();
    halide_ipu_acquire_hardware();
  }
  void TearDown() override {
    halide_ipu_release_hardware();
    RuntimeFakeDeviceTest::TearDown();
  }
};

// The same as the server starts it: a 2000 ms default time-out, synchronous
// execution and the preload of the registered programs, with the cluster
// models RegisterModels() names registered before the preload.
class PreloadedRuntimeDeviceTest : public RuntimeFakeDeviceTest {
 protected:
  using RuntimeFakeDeviceTest::RuntimeFakeDeviceTest;
  virtual void RegisterModels() {}
  // Called once the preloaded graphs are freed.
  virtual void UnregisterModels() {}

  void SetUp() override {
    RuntimeFakeDeviceTest::SetUp();
    RegisterModels();
    setenv("HL_IPU_SAVE_LOAD_PRECOMPILED_GRAPH", "load", 1);
    halide_ipu_set_default_timeout_ms(2000);
    halide_ipu_set_async_execution(0);
    halide_ipu_preload_precompiled_graphs();
  }
  void TearDown() override {
    // Buffers freed after their request's release may have made a device
    // without a reference: a counted acquisition and its release delete it
    // while its fake driver still exists.
    halide_ipu_acquire_hardware();
    halide_ipu_release_hardware();
    halide_ipu_free_precompiled_graphs();
    UnregisterModels();
    halide_ipu_set_default_timeout_ms(0);
    RuntimeFakeDeviceTest::TearDown();
  }
};

}  // namespace ipu_testing

#endif  // RUNTIME_IPU_TESTING_RUNTIME_FAKE_DEVICE_H_
