// Copies between device buffers and a device, on the hardware access layer
// over the fake IPU driver.
#include <cstring>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "hardware/hal/hal_test_fixture.h"
#include "hardware/lib/ion/ion.h"
#include "host_sw/api/device.h"
#include "host_sw/api/device_buffer.h"
#include "host_sw/api/testing/recording_ion.h"

namespace {

// A device that is initialised on the given hardware access layer.
class InitialisedDevice : public OskDevice {
 public:
  // Takes over the hardware access layer and sets the initialised mark directly, with no
  // initialisation call. Without the mark a copy dies on the initialized_ check, as MisuseIsFatal
  // shows with a plain OskDevice.
  explicit InitialisedDevice(std::unique_ptr<HalInterface> hal) {
    hal_ = std::move(hal);
    initialized_ = true;
  }
};

// The parameter is the buffer size in bytes, which also picks the memory: 256 is within the
// 1024-byte malloc limit, 8192 is above it.
class DeviceBufferCopyTest : public ::testing::TestWithParam<uint64_t> {
 protected:
  // The recording ION has to be in place before the buffer is created, because the larger size
  // allocates through it. The layer is checked before the move, which leaves ipu_.hal null.
  void SetUp() override {
    ion_internal::ResetInterfaceGeneration();
    osk_testing::InstallRecordingIon(false);
    ASSERT_NE(ipu_.hal, nullptr);
    device_ = std::make_unique<InitialisedDevice>(std::move(ipu_.hal));
    ASSERT_EQ(OskQuarnCreateDeviceBufferSimple(GetParam(), 0, &buffer_), OSK_SUCCESS);
    // Locking maps the buffer, and the address stays valid for the buffer's life, so the tests can
    // inspect its bytes through own_ at any time.
    ASSERT_EQ(OskQuarnLockDeviceBuffer(buffer_, &own_), OSK_SUCCESS);
  }
  void TearDown() override { OskQuarnDeleteDeviceBuffer(buffer_); }

  // Byte i is (seed + 7 * i) mod 256: seed 3 gives 3, 10, 17, and i = 37 wraps from 262 to 6. As 7
  // is odd, the values repeat only after 256 bytes, so a short or slightly shifted copy shows up.
  std::vector<uint8_t> Pattern(uint8_t seed) const {
    std::vector<uint8_t> bytes(GetParam());
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
  }

  // Declared before device_, so the fake outlives the device that holds its access layer.
  hardware::testing::FakeIpu ipu_{6};
  std::unique_ptr<InitialisedDevice> device_;
  OskDeviceBufferHandle buffer_ = nullptr;
  void* own_ = nullptr;
};

TEST_P(DeviceBufferCopyTest, SynchronousCopiesMoveTheWholeBuffer) {
  const std::vector<uint8_t> in = Pattern(3);
  EXPECT_EQ(buffer_->CopyHostToDevice(const_cast<uint8_t*>(in.data()), device_.get()), 0);
  EXPECT_EQ(memcmp(own_, in.data(), in.size()), 0);
  EXPECT_TRUE(buffer_->IsOnDevice(false));

  std::vector<uint8_t> out(GetParam(), 0);
  OskCopyDeviceBufferInfo info;
  OskQuarnDefaultCopyDeviceBufferInfo(&info);
  EXPECT_EQ(OskQuarnCopyDeviceBufferToHostVaddr(device_.get(), &info, buffer_, out.data()),
            OSK_SUCCESS);
  EXPECT_EQ(out, in);
  // Copies of the buffer onto itself move nothing and succeed.
  EXPECT_EQ(buffer_->CopyDeviceToHost(device_.get(), nullptr), 0);
  EXPECT_EQ(buffer_->CopyHostToDevice(nullptr, device_.get()), 0);
}

TEST_P(DeviceBufferCopyTest, DeferredCopyStartsAndIsWaitedFor) {
  const std::vector<uint8_t> in = Pattern(9);
  OskCopyDeviceBufferInfo info;
  OskQuarnDefaultCopyDeviceBufferInfo(&info);
  ASSERT_EQ(OskQuarnCopyDeviceBufferFromHostVaddrDeferred(device_.get(), &info,
                                                          const_cast<uint8_t*>(in.data()), buffer_),
            OSK_SUCCESS);
  EXPECT_TRUE(buffer_->HasDeferredCopyHostToDevice(device_.get()));
  // A null address starts the recorded copy. The source bytes in `in` must stay alive until the
  // wait below has finished.
  ASSERT_EQ(buffer_->CopyHostToDeviceAsync(nullptr, device_.get()), 0);
  EXPECT_FALSE(buffer_->HasDeferredCopyHostToDevice(device_.get()));
  EXPECT_EQ(buffer_->host_to_device_copy_state_for_testing(), OskDeviceBuffer::CopyState::kActive);
  // The death statement runs in a child process, so here the copy stays active and can still be
  // waited for.
  EXPECT_DEATH(buffer_->CopyHostToDeviceAsync(nullptr, device_.get()),
               "CopyHostToDeviceAsync Buffer copy \\(from host-to-device\\) already active");
  ASSERT_EQ(buffer_->CopyHostToDeviceWait(device_.get(), absl::Seconds(1)), 0);
  EXPECT_EQ(buffer_->host_to_device_copy_state_for_testing(), OskDeviceBuffer::CopyState::kIdle);
  EXPECT_TRUE(buffer_->IsOnDevice(false));
  EXPECT_EQ(memcmp(own_, in.data(), in.size()), 0);
  // Idle: the wait returns at once.
  EXPECT_EQ(buffer_->CopyHostToDeviceWait(device_.get(), absl::Seconds(1)), 0);
}

TEST_P(DeviceBufferCopyTest, MisuseIsFatal) {
  OskDevice other;
  const std::vector<uint8_t> in = Pattern(1);
  // One recorded copy serves the checks below, since each death statement runs in its own child.
  // It is never started here, and TearDown deletes the buffer with it.
  ASSERT_EQ(buffer_->CopyHostToDeviceDeferred(const_cast<uint8_t*>(in.data()), device_.get()), 0);
  EXPECT_DEATH(buffer_->HasDeferredCopyHostToDevice(&other),
               "HasDeferredCopyHostToDevice: pending_device is different from input device");
  EXPECT_DEATH(buffer_->CopyHostToDeviceWait(&other, absl::Seconds(1)),
               "Check failed: pending_device_ == device");
  // A non-null address asks for a new copy while one is already recorded.
  EXPECT_DEATH(buffer_->CopyHostToDeviceAsync(const_cast<uint8_t*>(in.data()), device_.get()),
               "Undefined behavior.");
  EXPECT_DEATH(buffer_->CopyDeviceToHost(&other, nullptr), "Check failed: initialized_ ");
  OskCopyDeviceBufferInfo info;
  info.access_pattern_type = static_cast<OskDeviceBufferAccessPatternType>(1);
  EXPECT_DEATH(OskQuarnCopyDeviceBufferToHostVaddr(device_.get(), &info, buffer_, nullptr),
               "OSK_DEVICE_BUFFER_ACCESS_PATTERN_DEFAULT == copy_info->access_pattern_type");
}

// A malloc'd and an ION buffer.
INSTANTIATE_TEST_SUITE_P(Memories, DeviceBufferCopyTest, ::testing::Values(256u, 8192u));

}  // namespace
