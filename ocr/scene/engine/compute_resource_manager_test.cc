/*
 * Checks the manager's defaults, its flag derivation, its list of available resources and its
 * wake-lock forwarding, with and without a service. A test that wants a service must install it
 * before constructing the manager, because the constructor is what asks for one. The fake's
 * counters are read through a raw pointer while the manager owns the object.
 */
#include "ocr/scene/engine/compute_resource_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/android/log.h"

namespace ocr {
namespace scene {
namespace {

using mosaro_nn::OcrNNApiSystemWrapper;

// A wake-lock service that counts its calls.
class FakeWakelock : public OcrNNApiSystemWrapper {
 public:
  explicit FakeWakelock(int init_status) : init_status_(init_status) {}
  int InitializeWakelockOemModel() override {
    ++init_calls;
    return init_status_;
  }
  // The comma operator counts the call and then yields the result. Acquire gives 0 and release
  // gives 7, so a test can tell that the manager passes on the service's own value.
  int AcquireWakelock() override { return ++acquires, 0; }
  int ReleaseWakelock() override { return ++releases, 7; }

  int init_calls = 0;
  int acquires = 0;
  int releases = 0;

 private:
  int init_status_;
};

// Installs a device with (or without) the co-processor service.
class DeviceFixture : public ::testing::Test {
 protected:
  // The creator outlives a single test, so it is reset here; otherwise a later test that expects
  // no service could still reach this one's.
  void TearDown() override { OcrNNApiSystemWrapper::SetCreatorForTesting(nullptr); }

  FakeWakelock* InstallService(int init_status = 0) {
    auto* raw = new FakeWakelock(init_status);
    // A lambda that captured the unique_ptr directly could not be copied, so the shared holder
    // makes it copyable. The creator moves the fake out, which means a second call would return
    // null, and the raw pointer is valid just as long as the new owner keeps the fake.
    auto holder = std::make_shared<std::unique_ptr<FakeWakelock>>(raw);
    OcrNNApiSystemWrapper::SetCreatorForTesting(
        [holder]() -> std::unique_ptr<OcrNNApiSystemWrapper> { return std::move(*holder); });
    return raw;
  }
};

struct Entry {
  int type;
  int mode;  // -1: absent
};

ComputeResourcePreferences Prefs(const std::vector<Entry>& entries) {
  ComputeResourcePreferences prefs;
  for (const Entry& e : entries) {
    ComputeResource* r = prefs.add_resources();
    r->set_type(static_cast<ComputeResource::Type>(e.type));
    // A negative mode leaves the field unset, so has_mode() stays false for that entry.
    if (e.mode >= 0) r->set_mode(static_cast<ComputeResource::Mode>(e.mode));
  }
  return prefs;
}

TEST_F(DeviceFixture, NewManagerHoldsTheDefaults) {
  ComputeResourceManager manager;
  EXPECT_TRUE(manager.UseAccelerator());
  EXPECT_TRUE(manager.AllowCpu());
  const ComputeResourcePreferences& p = manager.preferences();
  EXPECT_FALSE(p.has_num_threads());
  ASSERT_EQ(p.resources_size(), 3);
  EXPECT_EQ(p.resources(0).type(), ComputeResource::IPU);
  EXPECT_EQ(p.resources(0).mode(), ComputeResource::ENABLED);
  // Presence is checked as well as value, since mode() returns a default when the field is absent
  // and could not show that this entry sets it explicitly.
  EXPECT_TRUE(p.resources(1).has_mode());
  EXPECT_EQ(p.resources(1).mode(), ComputeResource::MODE_UNSPECIFIED);
  EXPECT_EQ(p.resources(2).type(), ComputeResource::CPU);
  EXPECT_FALSE(p.resources(2).has_mode());
}

TEST_F(DeviceFixture, FlagsFollowThePreferenceWalk) {
  // In these rows type 1 is the CPU and type 3 the IPU, with mode 1 meaning ENABLED. The row {2},
  // {0}, {3, 1}, {1} passes over two other types, sets the accelerator flag at the third entry and
  // stops at the fourth with both flags true.
  struct Case {
    std::vector<Entry> entries;
    bool use_accelerator;
    bool allow_cpu;
  } cases[] = {
      {{}, false, false},
      {{{1, -1}, {3, 1}}, false, true},  // the walk ends at the CPU entry
      {{{3, 0}}, false, false},
      {{{3, 1}}, true, false},
      {{{2, -1}, {0, -1}, {3, 1}, {1, -1}}, true, true},
      {{{3, 2}, {1, -1}}, false, true},
  };
  ComputeResourceManager manager;  // no service on this device
  for (const Case& c : cases) {
    manager.SetComputeResourcePreferences(Prefs(c.entries));
    EXPECT_EQ(manager.UseAccelerator(), c.use_accelerator) << c.entries.size();
    EXPECT_EQ(manager.AllowCpu(), c.allow_cpu) << c.entries.size();
    EXPECT_EQ(manager.preferences().resources_size(), static_cast<int>(c.entries.size()));
  }
}

TEST_F(DeviceFixture, SettingItsOwnPreferencesRecomputesTheFlags) {
  ComputeResourceManager manager;
  manager.SetComputeResourcePreferences(Prefs({{3, 0}}));
  ASSERT_FALSE(manager.AllowCpu());
  ComputeResourcePreferences* stored =
      const_cast<ComputeResourcePreferences*>(&manager.preferences());
  // Editing the stored message does not touch the flags, so AllowCpu() stays false until the next
  // call. That call receives the manager's own message: a size of 2 afterwards shows that it was
  // not cleared, where clearing would leave 0.
  stored->add_resources()->set_type(ComputeResource::CPU);
  manager.SetComputeResourcePreferences(manager.preferences());
  EXPECT_EQ(manager.preferences().resources_size(), 2);
  EXPECT_TRUE(manager.AllowCpu());
}

TEST_F(DeviceFixture, AvailableResourcesWithoutTheService) {
  ComputeResourceManager manager;
  ComputeResourcePreferences available;
  manager.GetAvailableComputeResources(&available);
  EXPECT_TRUE(available.has_num_threads());
  EXPECT_EQ(available.num_threads(), 0);
  ASSERT_EQ(available.resources_size(), 1);
  EXPECT_EQ(available.resources(0).type(), ComputeResource::CPU);
  EXPECT_EQ(manager.AcquireWakelock(), -1);
  EXPECT_EQ(manager.ReleaseWakelock(), -1);
}

TEST_F(DeviceFixture, AvailableResourcesAndWakelockWithTheService) {
  FakeWakelock* service = InstallService();
  ComputeResourceManager manager;
  EXPECT_EQ(service->init_calls, 2);  // by Create, then once more by the manager
  ComputeResourcePreferences available;
  manager.GetAvailableComputeResources(&available);
  ASSERT_EQ(available.resources_size(), 2);
  EXPECT_EQ(available.resources(0).type(), ComputeResource::IPU);
  EXPECT_EQ(available.resources(0).mode(), ComputeResource::ENABLED);
  EXPECT_EQ(available.resources(1).type(), ComputeResource::CPU);
  EXPECT_EQ(manager.AcquireWakelock(), 0);
  EXPECT_EQ(manager.ReleaseWakelock(), 7);
  // The manager is still in scope here and owns the fake, so reading the counters through the raw
  // pointer is valid.
  EXPECT_EQ(service->acquires, 1);
  EXPECT_EQ(service->releases, 1);
}

TEST_F(DeviceFixture, AServiceThatFailsToInitialiseIsDropped) {
  InstallService(/*init_status=*/5);
  // The log is emptied before construction so that a matching record must come from this manager's
  // start.
  android_log::Clear();
  ComputeResourceManager manager;
  EXPECT_EQ(manager.AcquireWakelock(), -1);
  EXPECT_TRUE(manager.UseAccelerator());  // a preference, not a promise
  bool logged = false;
  for (const auto& r : android_log::Records()) {
    if (r.text.find("Could not initialize nnapi system wrapper, error 5") != std::string::npos) {
      logged = true;
    }
  }
  EXPECT_TRUE(logged);
}

TEST_F(DeviceFixture, NullPreferencesAreAProgrammingError) {
  // The death assertion runs its statement in a child process, so the failed CHECK ends that
  // process and the test goes on to the second case.
  EXPECT_DEATH(ComputeResourceManager::GetDefaultComputeResourcePreferences(nullptr),
               "Check failed: prefs != nullptr");
  ComputeResourceManager manager;
  EXPECT_DEATH(manager.GetAvailableComputeResources(nullptr), "Check failed: prefs != nullptr");
}

}  // namespace
}  // namespace scene
}  // namespace ocr
