// The IPU device on the fake IPU driver (hardware id 6: 8 STPs, 9 LBPs, 16
// DMA channels): acquisition, reset and deletion through the C entries, the
// resource flags, the VRAM image pool, device buffers with a device,
// performance monitors and the DMA channel debug dumps.
#include "host_sw/api/device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/commandlineflags.h"
#include "base/vlog_is_on.h"
#include "compiler/mapping/ipu_target.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "hardware/hal/hal_test_fixture.h"
#include "hardware/hal/ipu_driver_commands.h"
#include "hardware/lib/ion/ion.h"
#include "hardware/profiler/profiler.h"
#include "host_sw/api/compiled_graph.h"
#include "host_sw/api/device_buffer.h"
#include "host_sw/api/ipu_config_debug_utils.h"
#include "host_sw/api/performance_monitor.h"
#include "host_sw/api/testing/profile_reader.h"
#include "host_sw/api/testing/recording_ion.h"
#include "platform/android/log.h"
#include "platform/fake_mosaro/fake_mosaro.h"
#include "util/testing/scratch_dir.h"

// Flags are process-wide, so a value set by one test would reach the next. DeviceTest::TearDown
// sets them to fixed values for that reason.
DECLARE_int32(num_allocated_stps);
DECLARE_int32(num_allocated_lbps);
DECLARE_int32(num_allocated_dma_channels);
DECLARE_string(performance_monitor_config);
DECLARE_string(performance_monitor_out);
DECLARE_uint64(vram_image_sets);

namespace {

using hardware::testing::At;
using hardware::testing::Logged;
using profiler::MosaroTimeslice;
using ::testing::ElementsAre;

// In nanoseconds, the unit of the blocking acquisition's timeout.
constexpr int64_t kTwoSeconds = 2000000000;

// `name` in the program's own directory, which goes at exit.
std::string TempPath(const std::string& name) {
  // The static makes one directory on the first call and shares it between tests, so tests must
  // use different names or remove their files.
  static const util::ScratchDir dir("host_api_device_test_");
  return dir.File(name);
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the caller goes on.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// The events of `type` in a profile file.
std::vector<osk_testing::ProfileEvent> EventsOf(const std::string& path, int32_t type) {
  // Keeps the order in which the reader returns the events, so tests may index the result.
  std::vector<osk_testing::ProfileEvent> events;
  for (auto& e : osk_testing::ReadProfileEvents(path)) {
    if (e.mosaro.type() == type) events.push_back(e);
  }
  return events;
}

// A file that cannot be opened gives an empty string, so callers notice it only through their own
// check of the text.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives each test its own fake IPU under its own device path, together with a recording ION
// allocator and an empty log. Derived fixtures must call this SetUp first and this TearDown last,
// because the path resolves to the fake only between the two.
class DeviceTest : public ::testing::Test {
 protected:
  DeviceTest()
      : fake_(platform::FakeMosaroOptionsForHardwareId(6)),
        path_("/dev/mosaro_device_test_" + std::to_string(++counter_)) {}
  void SetUp() override {
    platform::RegisterFakeDevice(path_.c_str(), &fake_);
    // The VRAM images are ION buffers of the session's allocator.
    ion_internal::ResetInterfaceGeneration();
    // Must be in place before a device is acquired, as the device's VRAM images come from this
    // allocator.
    osk_testing::InstallRecordingIon(false);
    // Logged() searches the recorded log, so lines left by an earlier test could otherwise satisfy
    // a check.
    android_log::Clear();
  }
  void TearDown() override {
    FLAGS_num_allocated_stps = -1;
    FLAGS_num_allocated_lbps = -1;
    FLAGS_num_allocated_dma_channels = -1;
    FLAGS_vram_image_sets = 2;
    FLAGS_performance_monitor_config = "";
    FLAGS_performance_monitor_out = "";
    // Drops the registered pointer while fake_ still exists; the member is destroyed only after
    // TearDown.
    platform::RegisterFakeDevice(path_.c_str(), nullptr);
  }

  // Asks for all core resources and no MIPI streams. The description borrows path_'s characters,
  // so it must not outlive the fixture.
  OskDeviceDescription All() {
    OskDeviceDescription d = {};
    d.core_resource_description_mode = OSK_ALL_RESOURCES_DESCRIPTION;
    d.io_resource_description_mode = OSK_NO_RESOURCES_DESCRIPTION;
    d.device_path = path_.c_str();
    return d;
  }
  // Reports a failed acquisition with EXPECT and still returns the handle, so callers assert that
  // it is not null before using it.
  OskDeviceHandle Acquire() {
    OskDeviceDescription d = All();
    OskDeviceHandle device = nullptr;
    EXPECT_EQ(OskGetDeviceWithOptionsBlocking(&d, 0, nullptr, kTwoSeconds, &device), OSK_SUCCESS);
    return device;
  }
  // An owner of -1 means the unit is free. STP ids run from 1 to 8, while DMA channels run from 0
  // to 15.
  void ExpectEveryUnitFree() {
    for (int32_t s = 1; s <= 8; ++s) EXPECT_EQ(fake_.OwnerOfProcessor(s), -1) << "stp " << s;
    for (int32_t c = 0; c < 16; ++c) EXPECT_EQ(fake_.OwnerOfDmaChannel(c), -1) << "channel " << c;
  }

  platform::FakeMosaro fake_;
  std::string path_;
  // Shared by all fixtures derived from DeviceTest, so no two test objects in the process get the
  // same device path.
  static inline int counter_ = 0;
};

TEST_F(DeviceTest, AcquireResetDeleteAndAcquireAgain) {
  const std::string profile = TempPath("device_profile");
  // The profiler has to run before the acquisition, or the initialization event checked below
  // would not be recorded.
  ASSERT_TRUE(hardware::StartProfiler(profile));
  OskDeviceHandle device = Acquire();
  ASSERT_NE(device, nullptr);
  OskDeviceIdentifier id = {};
  EXPECT_EQ(OskGetDeviceIdentifier(device, &id), OSK_SUCCESS);
  // The identifier equals the hardware id the fake was built with.
  EXPECT_EQ(id.device_hash, 6);

  std::ostringstream line;
  // The cast prints the address rather than anything about the object, to match how the device
  // logs its handle.
  line << "IPU Device: handle=" << static_cast<const void*>(device)
       << " resources=STP Ids: [1,2,3,4,5,6,7,8,] LBP Ids: [0,1,2,3,4,5,6,7,8,] Core DMA Channel "
          "Ids: [0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,] MIPI Input Dma Channel Ids: [] MIPI "
          "Output Dma Channel Ids: []";
  EXPECT_TRUE(Logged(line.str(), ANDROID_LOG_INFO)) << line.str();
  EXPECT_TRUE(Logged("Time to acquire IPU (blocking bulk allocation): ", ANDROID_LOG_INFO));
  // rfind with position 0 tests for a prefix. It confirms that the expected line itself was built
  // with a hexadecimal address.
  EXPECT_EQ(line.str().rfind("IPU Device: handle=0x", 0), 0u);
  // The acquisition timeout of 2000000000 ns has become the job queue's timeout.
  EXPECT_EQ(device->job_queue()->timeout(), absl::Seconds(2));

  EXPECT_EQ(OskResetDevice(device), OSK_SUCCESS);
  EXPECT_TRUE(Logged("Time to reset IPU: ", ANDROID_LOG_INFO));
  // The journal covers the whole life of the fake, so a count of one also shows that acquiring the
  // device did not reset the IPU.
  EXPECT_EQ(fake_.JournalOf(mosaro_driver::MO_RESET_IPU).size(), 1u);
  // A reset keeps the allocation: the last STP still has an owner.
  EXPECT_NE(fake_.OwnerOfProcessor(8), -1);

  EXPECT_EQ(OskDeleteDevice(device), OSK_SUCCESS);
  // Deletion stopped the profiler after the device was gone.
  EXPECT_FALSE(hardware::IsProfilerEnabled());
  ExpectEveryUnitFree();
  std::vector<osk_testing::ProfileEvent> events = EventsOf(profile, MosaroTimeslice::CONFIG_TASK);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].description, "IPU initialization");
  // The initialization is recorded as an event without duration.
  EXPECT_EQ(events[0].elapsed_time, 0);

  // Every request acquires afresh: nothing is left held by the first device.
  device = Acquire();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(OskDeleteDevice(device), OSK_SUCCESS);
  ExpectEveryUnitFree();
  unlink(profile.c_str());
}

TEST_F(DeviceTest, AbsentNodeTimesOut) {
  fake_.SetPresent(false);
  OskDeviceDescription d = All();
  // Starts from a non-null dummy value, so the null check after the call proves that a failed
  // acquisition clears the output.
  OskDeviceHandle device = reinterpret_cast<OskDeviceHandle>(&d);
  EXPECT_EQ(OskGetDeviceWithOptionsBlocking(&d, 0, nullptr, kTwoSeconds, &device), OSK_TIMEOUT);
  EXPECT_EQ(device, nullptr);
  EXPECT_TRUE(Logged("Timeout when trying to get IPU device; timeout value(ns): 2000000000",
                     ANDROID_LOG_WARN));
  device = reinterpret_cast<OskDeviceHandle>(&d);
  // The non-blocking entry has no wait to run out, so the same absent node gives a plain failure
  // instead of a timeout.
  EXPECT_EQ(OskGetDeviceWithOptions(&d, 0, nullptr, &device), OSK_FAILURE);
  EXPECT_EQ(device, nullptr);
}

TEST_F(DeviceTest, NonBlockingAcquisitionReturnsTheAllocatorsCode) {
  // Another descriptor holds STP 3 with its interrupt: an ALL request
  // cannot have it without waiting.
  std::unique_ptr<hardware::IpuHardwareSetup> setup = hardware::CreateIpuHardwareSetup(path_);
  ASSERT_NE(setup, nullptr);
  std::unique_ptr<HalInterface> other(setup->CreateHal());
  // The fake records the owner per descriptor, so a second HAL in the same process competes like
  // another client.
  ASSERT_EQ(other->AllocateProcessor(3), 0);
  OskDeviceDescription d = All();
  OskDeviceHandle device = nullptr;
  EXPECT_EQ(OskGetDeviceWithOptions(&d, 0, nullptr, &device), OSK_RESOURCE_UNAVAILABLE);
  EXPECT_EQ(device, nullptr);
  // Destroying the other HAL gives STP 3 back, and the same request then succeeds.
  other.reset();
  EXPECT_EQ(OskGetDeviceWithOptions(&d, 0, nullptr, &device), OSK_SUCCESS);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(OskDeleteDevice(device), OSK_SUCCESS);
}

TEST_F(DeviceTest, DescriptionReadsBackTheHeldIds) {
  OskDeviceHandle device = Acquire();
  ASSERT_NE(device, nullptr);
  OskDeviceDescription d = {};
  // The mode selects which part of the description is filled in, so it is set before the call
  // although the description is an output.
  d.core_resource_description_mode = OSK_SPECIFIC_RESOURCES_DESCRIPTION;
  int32_t lbps[3] = {-1, -1, -1};
  d.specific_resources.specific_lbps = lbps;
  // On input the count is the capacity of the array. The device holds 9 LBPs, but only the first 3
  // ids fit.
  d.specific_resources.specific_lbps_count = 3;
  EXPECT_EQ(OskGetDeviceDescription(device, &d), OSK_SUCCESS);
  // No array was supplied for STPs or DMA channels, so their counts come back as the full numbers
  // held, 8 and 16.
  EXPECT_EQ(d.specific_resources.specific_stps_count, 8);
  EXPECT_EQ(d.specific_resources.specific_lbps_count, 3);
  EXPECT_THAT(lbps, ElementsAre(0, 1, 2));
  EXPECT_EQ(d.specific_resources.specific_dma_channels_count, 16);
  EXPECT_EQ(OskDeleteDevice(device), OSK_SUCCESS);
}

// Each pair of description modes reaches its allocation: the held lists tell.
TEST_F(DeviceTest, DescriptionModesChooseTheAllocation) {
  int32_t stps[] = {2, 5};
  int32_t lbps[] = {1};
  int32_t channels[] = {4, 6};
  // One request and the allocation it must lead to. With mipi set, num_channels is not checked,
  // because the streams take channels from the same 16.
  struct Case {
    const char* name;
    OskResourceDescriptionMode core;
    OskResourceDescriptionMode io;
    std::vector<int32_t> stps;
    size_t num_channels;
    bool mipi;
  };
  // A request by number is served from the lowest ids, so 3 STPs are 1, 2 and 3. A specific
  // request gets exactly the ids it lists.
  const Case cases[] = {
      {"number",
       OSK_NUMBER_OF_RESOURCES_DESCRIPTION,
       OSK_NO_RESOURCES_DESCRIPTION,
       {1, 2, 3},
       2,
       false},
      {"specific",
       OSK_SPECIFIC_RESOURCES_DESCRIPTION,
       OSK_NO_RESOURCES_DESCRIPTION,
       {2, 5},
       2,
       false},
      {"available",
       OSK_AVAILABLE_RESOURCES_DESCRIPTION,
       OSK_NO_RESOURCES_DESCRIPTION,
       {1, 2, 3, 4, 5, 6, 7, 8},
       16,
       false},
      {"available with all mipi",
       OSK_AVAILABLE_RESOURCES_DESCRIPTION,
       OSK_ALL_RESOURCES_DESCRIPTION,
       {1, 2, 3, 4, 5, 6, 7, 8},
       0,
       true},
  };
  for (const Case& t : cases) {
    // All() supplies the device path; both modes are then replaced by those of the case.
    OskDeviceDescription d = All();
    d.core_resource_description_mode = t.core;
    d.io_resource_description_mode = t.io;
    if (t.core == OSK_NUMBER_OF_RESOURCES_DESCRIPTION) {
      d.num_resources.num_stps = 3;
      d.num_resources.num_lbps = 1;
      d.num_resources.num_dma_channels = 2;
    } else if (t.core == OSK_SPECIFIC_RESOURCES_DESCRIPTION) {
      // Each array is followed by its length, in the order STPs, LBPs, DMA channels. The arrays
      // are locals of the test and outlive the call.
      d.specific_resources = {stps, 2, lbps, 1, channels, 2};
    }
    OskDeviceHandle device = nullptr;
    ASSERT_EQ(OskGetDeviceWithOptions(&d, 0, nullptr, &device), OSK_SUCCESS) << t.name;
    const SimpleIpuResourceAllocator& a = *device->resource_allocator();
    EXPECT_EQ(a.GetStpIds(), t.stps) << t.name;
    // Both sides are booleans: the input stream list must be empty exactly when the case expects
    // no MIPI.
    EXPECT_EQ(a.GetMipiInputStreamIds().empty(), !t.mipi) << t.name;
    if (t.mipi) {
      // The core channels are those left by the MIPI streams.
      EXPECT_EQ(a.GetDmaChannelIds().size() + a.GetMipiInputDmaChannelIds().size() +
                    a.GetMipiOutputDmaChannelIds().size(),
                16u)
          << t.name;
    } else {
      EXPECT_EQ(a.GetDmaChannelIds().size(), t.num_channels) << t.name;
    }
    EXPECT_EQ(OskDeleteDevice(device), OSK_SUCCESS) << t.name;
    // Each case needs a fully free IPU, so a unit leaked here would also disturb the next one.
    ExpectEveryUnitFree();
  }
}

TEST_F(DeviceTest, StpFlagLimitsAnAllRequest) {
  FLAGS_num_allocated_stps = 2;
  OskDeviceHandle device = Acquire();
  ASSERT_NE(device, nullptr);
  EXPECT_THAT(device->resource_allocator()->GetStpIds(), ElementsAre(1, 2));
  // The STP flag narrows only the STPs; LBPs and DMA channels are still allocated in full.
  EXPECT_EQ(device->resource_allocator()->GetLbpIds().size(), 9u);
  EXPECT_EQ(device->resource_allocator()->GetDmaChannelIds().size(), 16u);
  // The STPs beyond the limit are left for other clients rather than held and hidden.
  EXPECT_EQ(fake_.OwnerOfProcessor(3), -1);
  EXPECT_EQ(OskDeleteDevice(device), OSK_SUCCESS);

  OskDeviceDescription d = All();
  // One MIPI input stream is enough to conflict with the STP flag, which is still 2 here. The
  // combination ends the process instead of returning an error.
  int32_t streams = 1;
  d.io_resource_description_mode = OSK_NUMBER_OF_RESOURCES_DESCRIPTION;
  d.num_mipi_resources.num_mipi_in_streams = &streams;
  d.num_mipi_resources.num_mipi_in_streams_count = 1;
  EXPECT_DEATH(OskGetDeviceWithOptionsBlocking(&d, 0, nullptr, kTwoSeconds, &device),
               "Command line resource allocation override is not supported if some resources are "
               "allocated to IO \\(e.g. mipi streams\\)");
}

TEST_F(DeviceTest, SimulatorOptionsSetFlags) {
  // As on a command line, the first entry is the program's name.
  const char* options[] = {"osk", "--num_allocated_stps=3"};
  OskDeviceDescription d = All();
  OskDeviceHandle device = nullptr;
  // The count of 2 includes the program name. The parsed flag stays set after the call, and
  // TearDown resets it.
  ASSERT_EQ(OskGetDeviceWithOptionsBlocking(&d, 2, options, kTwoSeconds, &device), OSK_SUCCESS);
  EXPECT_THAT(device->resource_allocator()->GetStpIds(), ElementsAre(1, 2, 3));
  EXPECT_EQ(OskDeleteDevice(device), OSK_SUCCESS);
}

TEST_F(DeviceTest, VramPoolWaitsForARelease) {
  FLAGS_num_allocated_stps = 4;
  FLAGS_vram_image_sets = 2;
  OskDeviceHandle device = Acquire();
  ASSERT_NE(device, nullptr);
  std::vector<VectorRamImage*> images;
  // The pool holds one image per STP and set: 4 STPs times 2 sets make 8, so these calls succeed
  // without a release.
  for (int i = 0; i < 8; ++i) {
    images.push_back(device->AcquireVramImage(absl::Milliseconds(10)));
    ASSERT_NE(images.back(), nullptr);
  }
  // The ninth request finds no free image, waits out its 20 ms and returns null.
  EXPECT_EQ(device->AcquireVramImage(absl::Milliseconds(20)), nullptr);
  EXPECT_TRUE(Logged("Timed out waiting for a VRAM buffer", ANDROID_LOG_ERROR));

  std::thread releaser([&] {
    // The delay lets the main thread start waiting first, so the release has to wake a blocked
    // caller.
    absl::SleepFor(absl::Milliseconds(20));
    device->ReleaseVramImage(images[5]);
  });
  // Only images[5] was released, so it is the one image that can be returned. The long limit keeps
  // a slow machine from failing the test.
  EXPECT_EQ(device->AcquireVramImage(absl::Seconds(10)), images[5]);
  releaser.join();
  // Null was never handed out, so it is not in the set of used images and the erase removes
  // nothing.
  EXPECT_DEATH(device->ReleaseVramImage(nullptr), "used_vram_images_.erase\\(image\\) == 1");
  // All eight images are still checked out here, and deletion succeeds nevertheless.
  EXPECT_EQ(OskDeleteDevice(device), OSK_SUCCESS);
}

// Device buffers with an acquired device, through the C entries.
class DeviceBufferWithDeviceTest : public DeviceTest {
 protected:
  void SetUp() override {
    // Registers the fake first; Acquire would find no device at this path otherwise.
    DeviceTest::SetUp();
    device_ = Acquire();
    ASSERT_NE(device_, nullptr);
    OskDefaultCopyDeviceBufferInfo(&info_);
  }
  void TearDown() override {
    // Goes before the base TearDown, which unregisters the fake the device runs on. The handle is
    // null when the acquisition in SetUp failed, since TearDown runs even then.
    if (device_ != nullptr) OskDeleteDevice(device_);
    DeviceTest::TearDown();
  }
  OskDeviceHandle device_ = nullptr;
  OskCopyDeviceBufferInfo info_;
};

TEST_F(DeviceBufferWithDeviceTest, CopiesMoveTheWholeBuffer) {
  OskDeviceBufferHandle buffer = nullptr;
  ASSERT_EQ(OskCreateDeviceBufferSimple(256, 0, &buffer), OSK_SUCCESS);
  void* own = nullptr;
  // Gives a host view of the buffer's own memory, used at the end to check the content without
  // another copy.
  ASSERT_EQ(OskLockDeviceBuffer(buffer, &own), OSK_SUCCESS);
  std::vector<uint8_t> in(256), out(256, 0);
  // Since 5 is odd, the 256 bytes all differ (index 51 gives 256, stored as 0), so a shifted or
  // partial copy shows up.
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 5 + 1);
  EXPECT_EQ(buffer->CopyHostToDevice(in.data(), device_), 0);
  EXPECT_EQ(OskCopyDeviceBufferToHostVaddr(device_, &info_, buffer, out.data()), OSK_SUCCESS);
  EXPECT_EQ(out, in);

  // Deferred, started by the job's finalisation, then waited for.
  for (auto& b : in) b ^= 0xff;
  // Every byte of the input was inverted just before, so data left by the first copy cannot pass
  // the final comparison. This call only registers the copy; the source memory must stay valid
  // until the wait below.
  ASSERT_EQ(OskCopyDeviceBufferFromHostVaddrDeferred(device_, &info_, in.data(), buffer),
            OSK_SUCCESS);
  EXPECT_TRUE(buffer->HasDeferredCopyHostToDevice(device_));
  // A device that took no part in the copy. Asking about it is fatal rather than answered with
  // false, because a pending copy belongs to one device.
  OskDevice other;
  EXPECT_DEATH(buffer->HasDeferredCopyHostToDevice(&other),
               "pending_device is different from input device");
  ASSERT_EQ(buffer->CopyHostToDeviceAsync(nullptr, device_), 0);
  // The copy counts as active until it is waited for, even if the data has already moved, so a
  // second start is fatal.
  EXPECT_DEATH(buffer->CopyHostToDeviceAsync(nullptr, device_),
               "Buffer copy \\(from host-to-device\\) already active");
  // Completes the copy and returns the state to idle; only then is the content compared.
  ASSERT_EQ(buffer->CopyHostToDeviceWait(device_, absl::Seconds(1)), 0);
  EXPECT_EQ(buffer->host_to_device_copy_state_for_testing(), OskDeviceBuffer::CopyState::kIdle);
  EXPECT_TRUE(buffer->IsOnDevice(false));
  EXPECT_EQ(memcmp(own, in.data(), in.size()), 0);
  EXPECT_EQ(OskDeleteDeviceBuffer(buffer), OSK_SUCCESS);
}

TEST_F(DeviceBufferWithDeviceTest, AsyncDeletionWaitsForEarlierItems) {
  OskDeviceBufferHandle buffer = nullptr;
  ASSERT_EQ(OskCreateDeviceBufferSimple(8192, 0, &buffer), OSK_SUCCESS);
  int fd = -1;
  // The buffer's descriptor serves as a probe: it stays open while the buffer lives and is closed
  // with it.
  ASSERT_FALSE(OskDeviceBuffer::TryGetShareFd(buffer, &fd));
  std::vector<std::string> order;
  device_->job_queue()->Enqueue(JobQueueItem([&](JobQueueItem*) {
    // Leaves time for the deletion to be requested while this item runs. If it did not wait its
    // turn, the descriptor would be closed before the next line.
    absl::SleepFor(absl::Milliseconds(20));
    // F_GETFD fails with -1 on a closed descriptor and has no side effects.
    order.push_back(fcntl(fd, F_GETFD) != -1 ? "item, buffer alive" : "item, buffer gone");
    return OSK_SUCCESS;
  }));
  EXPECT_EQ(OskDeleteDeviceBufferAsync(buffer, device_), OSK_SUCCESS);
  // The queued lambda refers to locals of this test, so the queue must be empty before they are
  // read or go out of scope.
  EXPECT_EQ(OskWaitForJobQueueEmpty(device_), OSK_SUCCESS);
  EXPECT_THAT(order, ElementsAre("item, buffer alive"));
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST_F(DeviceBufferWithDeviceTest, DeletionAfterAnAsyncDeletionIsFatal) {
  // Called only inside EXPECT_DEATH, so the queue it blocks and the buffer it deletes twice belong
  // to the child process.
  auto blocked_delete = [this](bool second_async) {
    OskDeviceBufferHandle buffer = nullptr;
    // A failure here would also end the child, but with a different message, so it could not pass
    // for the expected death.
    CHECK_EQ(OskCreateDeviceBufferSimple(64, 0, &buffer), OSK_SUCCESS);
    // Longer than the 5 second item below, so that the queue does not time out while it is held
    // up.
    device_->job_queue()->set_timeout(absl::Seconds(10));
    // Keeps the queue busy, so the first asynchronous deletion is still pending when the second
    // deletion arrives.
    device_->job_queue()->Enqueue(JobQueueItem([](JobQueueItem*) {
      absl::SleepFor(absl::Seconds(5));
      return OSK_SUCCESS;
    }));
    OskDeleteDeviceBufferAsync(buffer, device_);
    if (second_async) {
      OskDeleteDeviceBufferAsync(buffer, device_);
    } else {
      OskDeleteDeviceBuffer(buffer);
    }
  };
  EXPECT_DEATH(blocked_delete(false),
               "Double deletion \\(after an earlier async delete\\); buffer: ");
  EXPECT_DEATH(blocked_delete(true), "Double Async deletion; buffer: ");
}

// Performance monitors.
class PerformanceMonitorTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    config_path_ = TempPath("pmon_config");
    // The tests address these entries by position, DMA as 0 and STP as 1. The first leaves out
    // core_mask on purpose, to test its default.
    WriteFile(config_path_,
              "performance_monitor_config {\n"
              "  block: PERFORMANCE_MONITOR_DMA\n"
              "  mode: PERFORMANCE_MONITOR_INCREMENT\n"
              "  inc { sel: 3 }\n"
              "  label: \"dma reads\"\n"
              "}\n"
              "performance_monitor_config {\n"
              "  block: PERFORMANCE_MONITOR_STP\n"
              "  core_mask: 3\n"
              "  mode: PERFORMANCE_MONITOR_ACCUMULATE\n"
              "  dec { sel: 2 mask: 4 }\n"
              "}\n");
  }
  void TearDown() override {
    unlink(config_path_.c_str());
    DeviceTest::TearDown();
  }
  // A valid DMA counter. Different inc_sel values give different counters, and GetValue later
  // finds a counter by this same configuration.
  CounterConfig Dma(int32_t inc_sel) {
    CounterConfig c;
    c.block = DMA;
    c.mode = 1;
    c.inc_sel = inc_sel;
    return c;
  }
  std::string config_path_;
};

TEST_F(PerformanceMonitorTest, ConfigurationIsLoadedAtInit) {
  FLAGS_performance_monitor_config = config_path_;
  OskDeviceHandle device = Acquire();
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(device->performance_monitor_configs().performance_monitor_config_size(), 2);
  const auto& dma = device->performance_monitor_configs().performance_monitor_config(0);
  // The file gives no mask for this entry, so the default of -1 is read.
  EXPECT_EQ(dma.core_mask(), -1);
  EXPECT_EQ(dma.label(), "dma reads");
  EXPECT_EQ(OskDeleteDevice(device), OSK_SUCCESS);

  // The name is never written, so the file does not exist. Acquisition then ends the process
  // rather than going on without monitors.
  FLAGS_performance_monitor_config = TempPath("missing_pmon_config");
  EXPECT_DEATH(Acquire(), "Can't open --performance_monitor_config='");
}

TEST_F(PerformanceMonitorTest, CountersOutsideTheirRangesAreRefused) {
  OskDeviceHandle device = Acquire();
  ASSERT_NE(device, nullptr);
  // Each case changes a valid DMA counter, so a refusal can be traced to that change. The lambdas
  // capture nothing and therefore convert to plain function pointers.
  struct Case {
    const char* name;
    void (*change)(CounterConfig*);
    OskError expected;
  };
  // The limits are tested from both sides where it matters: threshold 255 passes and 256 fails,
  // STP core 8 passes and 9 fails. STP cores count from 1, while a DMA counter accepts no core 1.
  const Case cases[] = {
      {"valid", [](CounterConfig*) {}, OSK_SUCCESS},
      {"threshold 256", [](CounterConfig* c) { c->threshold = 256; }, OSK_FAILURE},
      {"threshold 255", [](CounterConfig* c) { c->threshold = 255; }, OSK_SUCCESS},
      {"inc sel 64", [](CounterConfig* c) { c->inc_sel = 64; }, OSK_FAILURE},
      {"dec mask 16", [](CounterConfig* c) { c->dec_mask = 16; }, OSK_FAILURE},
      {"channel 16", [](CounterConfig* c) { c->channel_id_0 = 16; }, OSK_FAILURE},
      {"channel -1", [](CounterConfig* c) { c->channel_id_1 = -1; }, OSK_FAILURE},
      {"mode 7", [](CounterConfig* c) { c->mode = 7; }, OSK_FAILURE},
      {"dma core 1", [](CounterConfig* c) { c->core = 1; }, OSK_FAILURE},
      {"stp core 0", [](CounterConfig* c) { c->block = STP; }, OSK_FAILURE},
      {"stp core 8", [](CounterConfig* c) { c->block = STP, c->core = 8; }, OSK_SUCCESS},
      {"stp core 9", [](CounterConfig* c) { c->block = STP, c->core = 9; }, OSK_FAILURE},
      {"lbp core 8", [](CounterConfig* c) { c->block = LBP, c->core = 8; }, OSK_SUCCESS},
  };
  for (const Case& t : cases) {
    // A new monitor for each case, so counters added earlier cannot influence the result.
    PerformanceMonitor monitor(device);
    CounterConfig c = Dma(1);
    t.change(&c);
    EXPECT_EQ(monitor.AddCounter(c), t.expected) << t.name;
  }
  EXPECT_EQ(OskDeleteDevice(device), OSK_SUCCESS);
}

TEST_F(PerformanceMonitorTest, CountersOfOneCoreAreArmedInOneShot) {
  OskDeviceHandle device = Acquire();
  ASSERT_NE(device, nullptr);
  {
    PerformanceMonitor monitor(device);
    for (int32_t sel = 1; sel <= 3; ++sel) ASSERT_EQ(monitor.AddCounter(Dma(sel)), OSK_SUCCESS);
    // Forgets the commands sent so far, so the counts below cover only this monitor's work.
    fake_.ClearJournal();
    ASSERT_EQ(monitor.ConfigureBlocks(31), OSK_SUCCESS);
    const auto writes = fake_.JournalOf(mosaro_driver::MO_PMON_CONFIG_WRITE);
    ASSERT_EQ(writes.size(), 3u);
    for (int32_t i = 0; i < 3; ++i) {
      // The record holds the block at offset 0 and the counter's index at offset 8; the three
      // counters take indices 0, 1 and 2.
      EXPECT_EQ(At<int32_t>(writes[i].record, 0), DMA);
      EXPECT_EQ(At<int32_t>(writes[i].record, 8), i);
    }
    // Three counters but a single enable: all are written first and then started together.
    EXPECT_EQ(fake_.JournalOf(mosaro_driver::MO_PMON_ENABLE).size(), 1u);
    CounterValue v;
    // Configuring does not produce a value; a counter is found only after ReadValues.
    EXPECT_EQ(monitor.GetValue(Dma(1), &v), OSK_NOT_FOUND);
    platform::FakeMosaro::PmonCounter counter;
    counter.count = 42;
    // Index 0 belongs to Dma(1), the first counter added, so the 42 must come back for that
    // configuration.
    fake_.SetPmonCounter(DMA, 0, 0, counter);
    ASSERT_EQ(monitor.ReadValues(), OSK_SUCCESS);
    ASSERT_EQ(monitor.GetValue(Dma(1), &v), OSK_SUCCESS);
    EXPECT_EQ(v.count, 42);
  }
  // The DMA block's monitor went back with the job's monitor.
  EXPECT_EQ(fake_.JournalOf(mosaro_driver::MO_PMON_RELEASE).size(), 1u);
  {
    PerformanceMonitor monitor(device);
    // Adding five counters to one core is accepted. The refusal comes from ConfigureBlocks, which
    // sees that they do not fit at once.
    for (int32_t sel = 1; sel <= 5; ++sel) ASSERT_EQ(monitor.AddCounter(Dma(sel)), OSK_SUCCESS);
    EXPECT_EQ(monitor.ConfigureBlocks(31), OSK_FAILURE);
    EXPECT_TRUE(
        Logged("Specified performance monitor configs cannot be configured in a single "
               "shot.",
               ANDROID_LOG_ERROR));
  }
  EXPECT_EQ(OskDeleteDevice(device), OSK_SUCCESS);
}

TEST_F(PerformanceMonitorTest, FirstStripeNamesTheProgramsAtVerbosityTwo) {
  FLAGS_performance_monitor_config = "";
  OskDeviceHandle device = Acquire();
  ASSERT_NE(device, nullptr);
  OskCompiledGraph graph("blur");
  // The key is the STP id that appears in the log line.
  graph.stp_programs[1].name = "h_pass";
  graph.stp_programs[2].name = "v_pass";
  PerformanceMonitor monitor(device);
  // Verbosity is global, so it is saved here and restored after the loop.
  const int32_t previous = base_logging::VerboseLevel();
  struct Case {
    int32_t verbosity;
    bool job_done_before;  // false: a later stripe of the job
    int expected;
  };
  // Program names are logged only with verbosity 2 and at the start of a job, once for each of the
  // two programs.
  const Case cases[] = {{1, true, 0}, {2, false, 0}, {2, true, 2}};
  for (const Case& c : cases) {
    base_logging::SetVerboseLevel(c.verbosity);
    // Ending the previous stripe decides how the next start counts: true closes the job, so a
    // first stripe follows; false leaves it open.
    ASSERT_EQ(device->ReadPerformanceMonitors(&monitor, c.job_done_before), OSK_SUCCESS);
    // Cleared after the read, so the count covers the records of StartPerformanceMonitors alone.
    android_log::Clear();
    ASSERT_EQ(device->StartPerformanceMonitors(&monitor, &graph), OSK_SUCCESS);
    int n = 0;
    for (const android_log::Record& r : android_log::Records()) {
      // Adds 1 for each record containing the text, as the comparison converts to 0 or 1.
      n += r.text.find("For Job ID: ") != std::string::npos;
    }
    EXPECT_EQ(n, c.expected) << c.verbosity << c.job_done_before;
  }
  base_logging::SetVerboseLevel(previous);
  // Starting a job does not change the id, so it is still the one logged in the last case, whose
  // records are the ones left in the log.
  const std::string job = std::to_string(device->job_id());
  EXPECT_TRUE(
      Logged("For Job ID: " + job + " and STP ID: 1, Program Name: h_passand Graph name: blur",
             ANDROID_LOG_VERBOSE));
  EXPECT_TRUE(
      Logged("For Job ID: " + job + " and STP ID: 2, Program Name: v_passand Graph name: blur",
             ANDROID_LOG_VERBOSE));
  EXPECT_EQ(OskDeleteDevice(device), OSK_SUCCESS);
}

TEST_F(PerformanceMonitorTest, ValuesAreWrittenAtDeletion) {
  FLAGS_performance_monitor_config = config_path_;
  const std::string out = TempPath("pmon_out");
  const std::string profile = TempPath("pmon_profile");
  FLAGS_performance_monitor_out = out;
  // Removes any earlier output, so a file found later must come from the deletion of the device.
  unlink(out.c_str());
  ASSERT_TRUE(hardware::StartProfiler(profile));
  OskDeviceHandle device = Acquire();
  ASSERT_NE(device, nullptr);
  {
    // A job on STPs 1 and 2 that records no DMA cores: the DMA counter
    // counts on core 0, the STP one on both STPs.
    PerformanceMonitor monitor(device);
    (*monitor.cores_in_use())[STP] = {1, 2};
    ASSERT_EQ(device->StartPerformanceMonitors(&monitor, nullptr), OSK_SUCCESS);
    // Nothing was read from the hardware for this stripe, so no values are found. The stripe is
    // counted all the same.
    EXPECT_EQ(device->ReadPerformanceMonitors(&monitor, false), OSK_NOT_FOUND);
    // The second stripe of the same job, this time with counters configured and read before the
    // stripe ends.
    ASSERT_EQ(device->StartPerformanceMonitors(&monitor, nullptr), OSK_SUCCESS);
    ASSERT_EQ(monitor.ConfigureBlocks(31), OSK_SUCCESS);
    platform::FakeMosaro::PmonCounter counter;
    counter.count = 7;
    fake_.SetPmonCounter(DMA, 0, 0, counter);
    ASSERT_EQ(monitor.ReadValues(), OSK_SUCCESS);
    ASSERT_EQ(device->ReadPerformanceMonitors(&monitor, true), OSK_SUCCESS);
    // Passing true finished the job: the job id moved on to 1 and the stripe id went back to 0.
    EXPECT_EQ(device->job_id(), 1);
    EXPECT_EQ(device->stripe_id(), 0);
  }
  const auto& configs = device->performance_monitor_configs();
  ASSERT_EQ(configs.performance_monitor_config(0).value_size(), 1);
  const auto& dma = configs.performance_monitor_config(0).value(0);
  // Core 0 equals the field's zero value, so presence is checked separately to show that it was
  // written.
  EXPECT_TRUE(dma.has_core_id());
  EXPECT_EQ(dma.core_id(), 0);
  EXPECT_EQ(dma.count(), 7);
  // The failed read took stripe 0, so the recorded value belongs to stripe 1.
  EXPECT_EQ(dma.stripe_id(), 1);
  // One value per STP the job used, in id order, so index 1 is STP 2.
  ASSERT_EQ(configs.performance_monitor_config(1).value_size(), 2);
  EXPECT_EQ(configs.performance_monitor_config(1).value(1).core_id(), 2);

  EXPECT_EQ(OskDeleteDevice(device), OSK_SUCCESS);
  struct stat st = {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  // The mask keeps the permission bits: the owner may read and write, nobody else has access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_THAT(ReadFile(out), ::testing::HasSubstr("count: 7"));
  std::vector<osk_testing::ProfileEvent> events = EventsOf(profile, MosaroTimeslice::PMON_CONFIGS);
  ASSERT_EQ(events.size(), 1u);
  // The single event carries the whole configuration, both entries with their values.
  EXPECT_EQ(events[0].mosaro.performance_monitors().performance_monitor_config_size(), 2);
  // Must go before the second part, which checks that no such file is created.
  unlink(out.c_str());

  // Without a configuration: no file and no event.
  FLAGS_performance_monitor_config = "";
  // Deleting the device stopped the profiler, so it is started again. The same path is used, and
  // the old events must not remain in it.
  ASSERT_TRUE(hardware::StartProfiler(profile));
  device = Acquire();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(OskDeleteDevice(device), OSK_SUCCESS);
  EXPECT_NE(access(out.c_str(), F_OK), 0);
  EXPECT_EQ(EventsOf(profile, MosaroTimeslice::PMON_CONFIGS).size(), 0u);
  // Shows that the profile was recorded at all, so the zero count above does not come from an
  // empty file.
  EXPECT_EQ(EventsOf(profile, MosaroTimeslice::CONFIG_TASK).size(), 1u);
  unlink(profile.c_str());
}

TEST(DmaChannelDebugInfoTest, LogsBothFiles) {
  // The slash belongs to the root, because the file paths are appended directly.
  const std::string root = TempPath("debugfs") + "/";
  ASSERT_EQ(system(("mkdir -p " + root + "dma/channel3").c_str()), 0);
  WriteFile(root + "dma/channel3/regs", "ctrl=0x1\n");
  WriteFile(root + "dma/channel3/stats", "bytes=4096\n");
  // Redirects the debug reader to this directory; the setting is global and is changed again at
  // the end.
  osk_internal::SetIpuDebugFsRootForTesting(root);
  android_log::Clear();
  LogDmaChannelDebugInfo(3);
  std::vector<std::string> info;
  for (const auto& r : android_log::Records()) {
    if (r.priority == ANDROID_LOG_INFO) info.push_back(r.text);
  }
  // Each file gives two records, a heading and then its text, with the registers before the
  // statistics.
  ASSERT_EQ(info.size(), 4u);
  EXPECT_THAT(info[0], ::testing::HasSubstr("(debugfs) DmaChannel CSRs for channel: 3"));
  EXPECT_THAT(info[1], ::testing::HasSubstr("ctrl=0x1"));
  EXPECT_THAT(info[2], ::testing::HasSubstr("(debugfs) DmaChannel Stats for channel: 3"));
  EXPECT_THAT(info[3], ::testing::HasSubstr("bytes=4096"));

  // A file that cannot be read is an empty text and an error, not the end.
  android_log::Clear();
  // Only channel 3 was created, so the file for channel 4 is missing.
  EXPECT_EQ(ReadDmaChannelStats(4), "");
  EXPECT_TRUE(Logged("dma/channel4/stats", ANDROID_LOG_ERROR));
  osk_internal::SetIpuDebugFsRootForTesting("");
  ASSERT_EQ(system(("rm -rf " + root).c_str()), 0);
}

}  // namespace
