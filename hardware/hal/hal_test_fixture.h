// A fake IPU driver on a path of its own, a configured setup and an
// initialised HAL over it, for the HAL's tests.
#ifndef HARDWARE_HAL_HAL_TEST_FIXTURE_H_
#define HARDWARE_HAL_HAL_TEST_FIXTURE_H_

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "hardware/hal/hardware_setup.h"
#include "hardware/hal/ipu_hardware_hal.h"
#include "platform/android/log.h"
#include "platform/fake_mosaro/fake_mosaro.h"

namespace hardware {
namespace testing {

struct FakeIpu {
  explicit FakeIpu(const platform::FakeMosaroOptions& options)
      : fake(options), path("/dev/mosaro_test_" + std::to_string(++counter)) {
    platform::RegisterFakeDevice(path.c_str(), &fake);
    setup = CreateIpuHardwareSetup(path);
    if (setup != nullptr) {
      hal.reset(static_cast<IpuHardwareHal*>(setup->CreateHal()));
      if (hal != nullptr) {
        EXPECT_EQ(hal->Initialize(), 0);
      }
    }
    fake.ClearJournal();
    android_log::Clear();
  }
  explicit FakeIpu(uint32_t hardware_id)
      : FakeIpu(platform::FakeMosaroOptionsForHardwareId(hardware_id)) {}
  ~FakeIpu() {
    hal.reset();
    platform::RegisterFakeDevice(path.c_str(), nullptr);
  }

  // The only journal entry of `command`.
  std::vector<uint8_t> Record(unsigned long command) {
    auto entries = fake.JournalOf(command);
    EXPECT_EQ(entries.size(), 1u);
    return entries.empty() ? std::vector<uint8_t>() : entries.back().record;
  }

  platform::FakeMosaro fake;
  std::string path;
  std::unique_ptr<IpuHardwareSetup> setup;
  std::unique_ptr<IpuHardwareHal> hal;
  static inline int counter = 0;
};

template <typename T>
T At(const std::vector<uint8_t>& record, size_t offset) {
  T v{};
  EXPECT_LE(offset + sizeof(T), record.size());
  if (offset + sizeof(T) <= record.size()) memcpy(&v, record.data() + offset, sizeof(T));
  return v;
}

// Whether some log line contains `text`, at `priority` when that is not 0.
inline bool Logged(const std::string& text, int priority = 0) {
  for (const auto& r : android_log::Records()) {
    if (r.text.find(text) != std::string::npos && (priority == 0 || r.priority == priority)) {
      return true;
    }
  }
  return false;
}

}  // namespace testing
}  // namespace hardware

#endif  // HARDWARE_HAL_HAL_TEST_FIXTURE_H_
