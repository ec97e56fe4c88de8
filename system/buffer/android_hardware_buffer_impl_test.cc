/*
 * Checks hardware buffers against fake versions of the platform library, whose control functions
 * script rounding, failures and missing descriptors. The fixture's tests need a complete library,
 * while the two plain tests at the end each need one that lacks a function. Since the code under
 * test binds its functions once per process, these three groups cannot pass together in one
 * process: each needs a run of its own with the matching library.
 */
#include "system/buffer/android_hardware_buffer_impl.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>

#include <memory>
#include <string>
#include <vector>

#include "ml/ocr/nnapi/coproc_test_util.h"

namespace mosaro {
namespace {

// F is a function type, so a caller passes decltype of the fake's declaration and gets back a
// pointer with that signature.
template <typename F>
F* Control(const char* name) {
  return FakeControl<F>("libnativewindow.so", name);
}

class CoprocBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { coproc_test::ResetFakes(); }
};

TEST_F(CoprocBufferTest, RoundTripThroughTheDescriptor) {
  // The count is taken first so that the checks below compare differences and do not depend on
  // buffers living elsewhere.
  const int live =
      Control<decltype(FakeHardwareBuffer_LiveBuffers)>("FakeHardwareBuffer_LiveBuffers")();
  std::unique_ptr<AndroidHardwareBuffer> b = AndroidHardwareBuffer::Create(1000, 0x22);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetSize(), 1000u);
  auto* p = static_cast<uint8_t*>(b->Lock());
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 1000; ++i) p[i] = static_cast<uint8_t>(i * 7);
  EXPECT_TRUE(b->Unlock());
  EXPECT_FALSE(b->Unlock()) << "not locked";

  // What the co-processor would map: the descriptor's contents.
  int fd = b->GetFd();
  ASSERT_GE(fd, 0);
  void* mapped = mmap(nullptr, 1000, PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  EXPECT_EQ(memcmp(mapped, p, 1000), 0);
  munmap(mapped, 1000);

  const auto* again = static_cast<const uint8_t*>(b->LockWithUsage(3));
  ASSERT_NE(again, nullptr);
  // 999 * 7 is 6993, which the cast reduces to 81; finding it in the last byte shows that the
  // contents outlived the unlock.
  EXPECT_EQ(again[999], static_cast<uint8_t>(999 * 7));
  EXPECT_TRUE(b->Unlock());
  EXPECT_EQ(Control<decltype(FakeHardwareBuffer_LiveBuffers)>("FakeHardwareBuffer_LiveBuffers")(),
            live + 1);
  // Destroying the object drops its one reference, which must bring the count back to the start.
  b.reset();
  EXPECT_EQ(Control<decltype(FakeHardwareBuffer_LiveBuffers)>("FakeHardwareBuffer_LiveBuffers")(),
            live);
}

TEST_F(CoprocBufferTest, ScriptedPlatform) {
  Control<decltype(FakeHardwareBuffer_SetSizeRounding)>("FakeHardwareBuffer_SetSizeRounding")(4096);
  std::unique_ptr<AndroidHardwareBuffer> rounded = AndroidHardwareBuffer::Create(1000, 0x22);
  ASSERT_NE(rounded, nullptr);
  EXPECT_EQ(rounded->GetSize(), 4096u);

  // The argument picks which coming allocation fails: with 2 the first works, the second gives
  // null and the third works again.
  Control<decltype(FakeHardwareBuffer_FailAllocation)>("FakeHardwareBuffer_FailAllocation")(2);
  EXPECT_NE(AndroidHardwareBuffer::Create(16, 0x22), nullptr);
  EXPECT_EQ(AndroidHardwareBuffer::Create(16, 0x22), nullptr);
  EXPECT_NE(AndroidHardwareBuffer::Create(16, 0x22), nullptr);

  Control<decltype(FakeHardwareBuffer_FailLock)>("FakeHardwareBuffer_FailLock")(1);
  EXPECT_EQ(rounded->Lock(), nullptr);
  EXPECT_NE(rounded->Lock(), nullptr);
  EXPECT_TRUE(rounded->Unlock());

  Control<decltype(FakeHardwareBuffer_SetNoDescriptors)>("FakeHardwareBuffer_SetNoDescriptors")(
      true);
  EXPECT_EQ(rounded->GetFd(), -1) << "a handle without descriptors";
  Control<decltype(FakeHardwareBuffer_SetNoDescriptors)>("FakeHardwareBuffer_SetNoDescriptors")(
      false);
  EXPECT_GE(rounded->GetFd(), 0);

  EXPECT_EQ(AndroidHardwareBuffer::Create(0, 0x22), nullptr);
  EXPECT_EQ(AndroidHardwareBuffer::Create(-5, 0x22), nullptr);
  // GetFd returned -1 above without a line, since only a failed binding logs. The test does not
  // clear the log itself, so it counts on starting with an empty one.
  EXPECT_TRUE(android_log::Records().empty());
}

// The buffer library lacks one of the eight functions.
TEST(PartialNativeWindowTest, NoBuffers) {
  android_log::Clear();
  EXPECT_FALSE(AndroidHardwareBufferImpl::LibraryAvailable());
  // LibraryAvailable has already cached the null table, so both calls fail without a new lookup.
  EXPECT_EQ(AndroidHardwareBuffer::Create(64, 0x22), nullptr);
  EXPECT_EQ(AndroidHardwareBuffer::Create(64, 0x22), nullptr);
  EXPECT_TRUE(android_log::Records().empty());
}

// The buffer library lacks AHardwareBuffer_getNativeHandle.
TEST(NoNativeHandleTest, NoDescriptorAndOneErrorLine) {
  android_log::Clear();
  std::unique_ptr<AndroidHardwareBuffer> a = AndroidHardwareBuffer::Create(64, 0x22);
  std::unique_ptr<AndroidHardwareBuffer> b = AndroidHardwareBuffer::Create(64, 0x22);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->GetFd(), -1);
  EXPECT_EQ(b->GetFd(), -1);
  std::vector<std::string> errors = coproc_test::LogLines(ANDROID_LOG_ERROR);
  // Two buffers asked, but the binding was tried once. The line is seen only if no earlier GetFd
  // in this process made that attempt.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Failed to load AHardwareBuffer_getNativeHandle"), std::string::npos);
  // Buffers work without a descriptor.
  EXPECT_NE(a->Lock(), nullptr);
  EXPECT_TRUE(a->Unlock());
}

}  // namespace
}  // namespace mosaro
