/*
 * Checks the RAM images against a recording ION device, so that allocations, flags and requests
 * can be inspected without hardware. The tests fill an image through Upload, LoadFromFile or
 * Initialize and read the bytes back through a fresh lock of its buffer. They cover the byte order
 * and padding, the description, the malloc fallback, cache handling on unlock, sharing between
 * copies and the failure paths.
 */
#include "host_sw/api/ram_image_buffer.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/commandlineflags.h"
#include "gtest/gtest.h"
#include "hardware/lib/ion/ion.h"
#include "host_sw/api/device_buffer.h"
#include "host_sw/api/testing/log_records.h"
#include "host_sw/api/testing/recording_ion.h"

DECLARE_bool(osk_force_malloc);

namespace {

class RamImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ion_internal::ResetInterfaceGeneration();
    ion_ = &osk_testing::InstallRecordingIon(false);
  }

  // The image's bytes, read through a lock of its buffer.
  static std::vector<uint8_t> Contents(StpRamImage* image) {
    image->Lock();
    const uint8_t* p = static_cast<const uint8_t*>(image->description().GetBaseAddressAsPointer());
    // The length is the buffer's and not the program's, so padding is part of the result. The
    // bytes are copied out before the unlock.
    std::vector<uint8_t> bytes(p, p + image->buffer()->GetSizeBytes());
    image->Unlock();
    return bytes;
  }

  // Consecutive byte values from 0xb0, wrapping to 0 after 80 bytes. They stay distinct up to 256
  // bytes, so a misplaced byte shows in the comparison.
  static std::string Program(int n) {
    std::string bytes;
    for (int i = 0; i < n; ++i) bytes.push_back(static_cast<char>(0xb0 + i));
    return bytes;
  }

  osk_testing::RecordingIon* ion_ = nullptr;
};

TEST_F(RamImageTest, UploadReversesEachGroupOfSixteenAndRepeatsThePadding) {
  InstructionRamImage image;
  image.Upload(Program(20));
  std::vector<uint8_t> expected;
  // The 20-byte program fills 32 bytes in three runs. The first group is bytes 15 to 0. The second
  // group mirrors indexes 31 to 16; of these, 31 to 20 wrap around to bytes 11 to 0, and 19 to 16
  // are the program's last four.
  for (int i = 15; i >= 0; --i) expected.push_back(0xb0 + i);
  for (int i = 11; i >= 0; --i) expected.push_back(0xb0 + i);
  for (int i = 19; i >= 16; --i) expected.push_back(0xb0 + i);
  EXPECT_EQ(Contents(&image), expected);
  EXPECT_TRUE(image.loaded());
  EXPECT_FALSE(image.locked());

  struct SizeCase {
    int bytes;
    // The size rounded up to 32: 32 stays as it is, and 33 gives (33 + 31) / 32 * 32 = 64.
    uint64_t allocated;
  } sizes[] = {{32, 32}, {33, 64}};
  for (const SizeCase& c : sizes) {
    InstructionRamImage sized;
    sized.Upload(Program(c.bytes));
    ASSERT_EQ(sized.buffer()->GetSizeBytes(), c.allocated) << c.bytes;
  }
  // A program of exactly 32 bytes needs no padding, so this shows the reversal alone: the two
  // groups keep their order.
  InstructionRamImage halves;
  halves.Upload(Program(32));
  std::vector<uint8_t> reversed;
  for (int half = 0; half < 2; ++half) {
    for (int i = 15; i >= 0; --i) reversed.push_back(0xb0 + 16 * half + i);
  }
  EXPECT_EQ(Contents(&halves), reversed);
}

TEST_F(RamImageTest, DescriptionIsTiledSixteenBitWithTheIonDescriptor) {
  InstructionRamImage image;
  image.Allocate(32);
  image.SetUpDescription(32);
  const hardware::BufferDescription& d = image.description();
  // 32 bytes are 16 entries, which makes 4 columns in 4 rows.
  EXPECT_EQ(d.width_, 4);
  EXPECT_EQ(d.height_, 4);
  EXPECT_EQ(d.planes_, 1);
  EXPECT_EQ(d.bits_per_component_, 16);
  EXPECT_EQ(d.layout_, hardware::BUFFER_LAYOUT_TILED);
  int fd = -1;
  ASSERT_FALSE(OskDeviceBuffer::TryGetShareFd(image.buffer(), &fd));
  EXPECT_TRUE(d.shareable);
  EXPECT_EQ(d.share_fd, fd);
  EXPECT_EQ(d.share_offset, 0);
  EXPECT_EQ(image.buffer()->TypeName(), "ion");
  // Describes a size without touching the buffer. One byte holds no complete 16-bit entry, so the
  // width is (0 + 3) / 4 = 0.
  image.SetUpDescription(1);
  EXPECT_EQ(image.description().width_, 0);
}

TEST_F(RamImageTest, MallocImagesHaveNoDescriptor) {
  // The flag is global to the process, so it is put back at the end for the tests that follow.
  FLAGS_osk_force_malloc = true;
  InstructionRamImage image;
  image.Upload(Program(20));
  EXPECT_EQ(image.buffer()->TypeName(), "malloc");
  EXPECT_FALSE(image.description().shareable);
  EXPECT_EQ(image.description().share_fd, -1);
  EXPECT_EQ(Contents(&image)[0], 0xb0 + 15);
  FLAGS_osk_force_malloc = false;
}

TEST_F(RamImageTest, LegacyUnlockCleansTheCacheOnce) {
  InstructionRamImage image;
  image.Allocate(64);
  image.SetUpDescription(64);
  ASSERT_EQ(ion_->allocations().back().heap_id_mask, 2u);  // heap type 2
  ASSERT_EQ(ion_->allocations().back().flags, 3u);         // cached, user-space managed
  image.Lock();
  // Drops the requests made by the allocation and the lock, which leaves those of the unlock.
  ion_->ClearRecords();
  image.Unlock();
  EXPECT_EQ(ion_->requests(), std::vector<unsigned long>{fake_ion::kIocCustom});
  ASSERT_EQ(ion_->custom_words().size(), 1u);
  EXPECT_NE(ion_->custom_words()[0], 0u);  // the image's handle
}

TEST_F(RamImageTest, LoadFromFileTakesTheFirstBytes) {
  char path[] = "/tmp/ram_image_testXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string bytes = Program(100);
  // The file holds 100 bytes, between the two sizes asked for below: 64 succeeds and 128 reads
  // short.
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), 100);
  close(fd);
  InstructionRamImage image;
  ASSERT_TRUE(image.LoadFromFile(path, 64));
  EXPECT_EQ(Contents(&image), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 64));
  EXPECT_FALSE(image.locked());
  // A file shorter than asked for leaves the image without a buffer.
  android_log::Clear();
  InstructionRamImage short_image;
  EXPECT_FALSE(short_image.LoadFromFile(path, 128));
  // Still null because the read fails before Allocate is reached.
  EXPECT_EQ(short_image.buffer(), nullptr);
  EXPECT_TRUE(osk_testing::Logged(
      std::string("fin.read(buffer.data(), size_bytes) Error reading: ") + path + " 128"));
  unlink(path);
}

TEST_F(RamImageTest, CopiesShareTheBufferUntilTheLastGoes) {
  // Counted relative to the start, so buffers alive elsewhere in the process do not disturb the
  // result.
  const size_t live = osk_internal::LiveDeviceBufferCount();
  auto first = std::make_unique<InstructionRamImage>();
  first->Upload(Program(20));
  InstructionRamImage copy = *first;
  EXPECT_EQ(copy.buffer(), first->buffer());
  first.reset();
  EXPECT_EQ(osk_internal::LiveDeviceBufferCount(), live + 1);
  EXPECT_EQ(Contents(&copy)[0], 0xb0 + 15);
  // Assigning an empty image drops the last reference, which deletes the buffer.
  copy = InstructionRamImage();
  EXPECT_EQ(osk_internal::LiveDeviceBufferCount(), live);
}

TEST_F(RamImageTest, VectorImageLocksBothDescriptions) {
  hardware::StpDescription stp;
  stp.simd_width_ = 16;
  stp.simd_height_ = 16;
  stp.private_memory_entries_ = 8;
  VectorRamImage image;
  image.Initialize(stp);
  EXPECT_TRUE(image.loaded());
  EXPECT_FALSE(image.locked());
  // Width, height and entries of the vector memory, times 2 bytes for a 16-bit entry.
  EXPECT_EQ(image.buffer()->GetSizeBytes(), 16u * 16 * 8 * 2);
  image.Lock();
  const hardware::BufferDescription host = image.ImageDescriptionForHost();
  EXPECT_EQ(host.memory_space_, hardware::BUFFER_MEMORY_SPACE_HOST);
  // One lock serves both descriptions: they differ in shape but start at the same address.
  EXPECT_EQ(host.base_address_, image.description().base_address_);
  EXPECT_EQ(host.width_, 16);
  EXPECT_EQ(host.planes_, 8);
  image.Unlock();
  InstructionRamImage instructions;
  EXPECT_DEATH(instructions.ImageDescriptionForHost(),
               "Unimplemented code ImageDescriptionForHost should not be used for InstructionRam "
               "buffers");
}

TEST(JoinPathTest, Table) {
  const struct {
    const char* first;
    const char* second;
    const char* joined;
  } cases[] = {{"dir", "a/b", "dir/a/b"}, {"dir", "/abs", "/abs"}, {"dir", "", "dir/"}};
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.first, c.second), c.joined);
}

}  // namespace
