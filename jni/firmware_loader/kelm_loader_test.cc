/*
 * Runs firmware updates against fake state-manager and ION devices and checks what the driver
 * received, which codes came back and which log lines were written. Some tests send a whole update
 * through WriteAssetsToDevice, others call KelmLoader step by step, and the last one queries
 * device state and firmware version. The fakes keep their posts and injected failures between
 * calls, and the log keeps its records, so a test that runs several updates resets them where it
 * needs a fresh start. Teardown compares descriptor and handle counts, which makes each test a
 * leak check as well.
 */
#include "jni/firmware_loader/kelm_loader.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "jni/firmware_loader/firmware_writer.h"
#include "platform/android/log.h"
#include "platform/fake_ion/fake_ion.h"
#include "platform/fake_kelm/fake_kelm.h"

namespace mosaro {
namespace {

// The expected log texts below spell this out in bytes: a quarter is 16777216, so three quarters
// end at 50331648. They must change together with kUpdateBufferSize.
constexpr size_t kQuarter = kUpdateBufferSize / 4;

// The count includes "." and ".." and the descriptor opendir itself holds. That surplus is the
// same on each call, so only differences between two counts mean anything.
int OpenDescriptors() {
  int n = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (readdir(dir) != nullptr) ++n;
  closedir(dir);
  return n;
}

// The whole text must match, including trailing spaces; a line that merely contains `text` does
// not count.
bool Logged(int priority, const std::string& text) {
  for (const android_log::Record& r : android_log::Records()) {
    if (r.tag == kLogTag && r.priority == priority && r.text == text) return true;
  }
  return false;
}

// Each record gets a newline after it, so a search for a line plus "\n" pins the end of the
// message but not its start.
std::string AllLines() {
  std::string all;
  for (const android_log::Record& r : android_log::Records()) all += r.text + "\n";
  return all;
}

// Fresh fake drivers on the device paths and a directory of assets.
class KelmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::RegisterFakeDevice(kKelmDeviceFile, &kelm_);
    platform::RegisterFakeDevice(kIonDeviceFile, &ion_);
    char tmpl[] = "/tmp/kelm_loader_test.XXXXXX";
    // mkdtemp replaces the X characters in place, so tmpl holds the real directory name only after
    // this call.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    assets_ = asset_manager::ForRoot(root_.c_str());
    android_log::SetEcho(false);
    android_log::Clear();
    // Taken last, so whatever the setup itself leaves open belongs to the baseline and is not
    // reported as a leak.
    fds_before_ = OpenDescriptors();
  }
  void TearDown() override {
    kelm_.Reset();  // drops the driver's own buffer descriptor
    // Loaders are locals of the test bodies and are already destroyed here, so their descriptors
    // must be gone too.
    EXPECT_EQ(OpenDescriptors(), fds_before_) << "descriptor leaked";
    EXPECT_EQ(kelm_.open_descriptors(), 0);
    EXPECT_EQ(ion_.live_handles(), 0);
    // The chunk limit is not part of the fixture and would otherwise carry over into the next
    // test.
    asset_manager::SetMaxReadChunk(0);
    // The registrations point at members of this fixture, so they must be dropped before it is
    // destroyed.
    platform::RegisterFakeDevice(kKelmDeviceFile, nullptr);
    platform::RegisterFakeDevice(kIonDeviceFile, nullptr);
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  void AddAsset(const std::string& name, const std::string& bytes) {
    std::ofstream(root_ + "/" + name, std::ios::binary) << bytes;
  }
  // A sparse asset of `size` zero bytes: large images without large disks.
  void AddSparseAsset(const std::string& name, size_t size) {
    // truncate fails on a path that does not exist, so -1 proves the name is unused. On an
    // existing file it would succeed and empty it.
    ASSERT_EQ(truncate((root_ + "/" + name).c_str(), 0), -1);  // must be new
    std::ofstream(root_ + "/" + name, std::ios::binary).close();
    ASSERT_EQ(truncate((root_ + "/" + name).c_str(), size), 0);
  }

  fake_kelm::FakeKelm kelm_;
  fake_ion::FakeIon ion_;
  std::string root_;
  AAssetManager* assets_ = nullptr;
  int fds_before_ = 0;
};

TEST_F(KelmTest, PacksImagesBackToBackAndPostsTheirRecords) {
  struct Case {
    std::vector<std::string> images;
    std::vector<uint32_t> slots;
    size_t read_chunk;  // 0: whole reads; else the stream hands out this much at a time
  } cases[] = {
      {{"sbl", "kernel!", "d", "ramdisk.."}, {0, 1, 2, 3}, 0},
      {{"sbl", "kernel!", "d", "ramdisk.."}, {3, 2, 1, 0}, 2},
      {{"only"}, {1}, 1},
      {{"first", "again"}, {1, 1}, 0},  // the same slot twice: two records
  };
  for (const Case& c : cases) {
    // Drops the previous case's post, so the check for exactly one post holds for each case
    // separately.
    kelm_.Reset();
    asset_manager::SetMaxReadChunk(c.read_chunk);
    std::vector<AssetSlot> pairs;
    for (size_t i = 0; i < c.images.size(); ++i) {
      std::string name = "fw" + std::to_string(i);
      // Names repeat from case to case; opening the stream for writing replaces the old content,
      // so fw0 is "sbl" in the second case and "only" in the third.
      AddAsset(name, c.images[i]);
      pairs.emplace_back(name, c.slots[i]);
    }
    ASSERT_TRUE(WriteAssetsToDevice(assets_, pairs)) << AllLines();
    std::vector<fake_kelm::Post> posts = kelm_.posts();
    ASSERT_EQ(posts.size(), 1u);
    // Running sum of the image sizes. For "sbl", "kernel!", "d" and "ramdisk.." (3, 7, 1 and 9
    // bytes) the expected offsets are 0, 3, 10 and 11, whatever slots the images go to.
    uint64_t offset = 0;
    // A post carries four records however many images were written, so the unused ones are checked
    // as well and must be zero.
    for (size_t i = 0; i < 4; ++i) {
      const fake_kelm::UpdateRecord& r = posts[0].records[i];
      if (i < c.images.size()) {
        EXPECT_EQ(r.slot_type, c.slots[i]);
        EXPECT_EQ(r.offset, offset);
        EXPECT_EQ(r.size, c.images[i].size());
        EXPECT_EQ(posts[0].images[i], c.images[i]);
        offset += c.images[i].size();
      } else {
        EXPECT_EQ(r.slot_type, 0u);
        EXPECT_EQ(r.offset, 0u);
        EXPECT_EQ(r.size, 0u);
        EXPECT_TRUE(Logged(ANDROID_LOG_INFO,
                           "slot " + std::to_string(i) + ", slot_type: 0, offset: 0, size: 0 "));
      }
    }
    EXPECT_EQ(kelm_.posts().size(), 1u);
  }
}

// Three quarters leave 16777216 bytes free. A fourth image of that size ends exactly at the
// buffer's end and is accepted; one of 16777217 bytes is refused with -27, and the three images
// already copied are not posted either.
TEST_F(KelmTest, AnUpdateThatFillsTheBufferExactlyIsPostedOneByteMoreIsNot) {
  for (int i = 0; i < 3; ++i) AddSparseAsset("q" + std::to_string(i), kQuarter);
  AddSparseAsset("exact", kQuarter);
  AddSparseAsset("over", kQuarter + 1);
  ASSERT_TRUE(WriteAssetsToDevice(assets_, {{"q0", 0}, {"q1", 1}, {"q2", 2}, {"exact", 3}}));
  ASSERT_EQ(kelm_.posts().size(), 1u);
  EXPECT_EQ(kelm_.posts()[0].records[3].offset, 3 * kQuarter);
  EXPECT_EQ(kelm_.posts()[0].records[3].size, kQuarter);

  android_log::Clear();
  EXPECT_FALSE(WriteAssetsToDevice(assets_, {{"q0", 0}, {"q1", 1}, {"q2", 2}, {"over", 3}}));
  EXPECT_EQ(kelm_.posts().size(), 1u);  // nothing more was posted
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR,
                     "The asset is too large to fit in the update buffer! asset size: 16777217, "
                     "buffer offset: 50331648"))
      << AllLines();
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "Failed to write asset over (-27)"));
}

// Each case runs twice under the same injected failure: on a bare loader for the exact return
// code, then through WriteAssetsToDevice, which only reports false, for the log lines and the
// absence of a post.
TEST_F(KelmTest, DriverFailuresGiveTheirCodesAndLogLines) {
  struct Case {
    const char* what;
    void (*inject)(fake_kelm::FakeKelm&, fake_ion::FakeIon&);
    int32_t prepare;  // PrepareUpdateBuffer's result
    std::vector<std::string> lines;
  } cases[] = {
      {"no state manager",
       [](fake_kelm::FakeKelm& k, fake_ion::FakeIon&) { k.set_present(false); },
       -ENOENT,
       {"Failed to open /dev/kelm_sm (2)", "Failed to prepare update buffer (-2)"}},
      {"no update buffer",
       [](fake_kelm::FakeKelm& k, fake_ion::FakeIon&) {
         k.SetFailure(fake_kelm::kIocGetUpdateBuf, EPERM);
       },
       -EPERM,
       {"Failed ioctl -2146937849 (1)", "get ION FD: failure"}},
      {"import refused",
       [](fake_kelm::FakeKelm&, fake_ion::FakeIon& i) {
         i.SetFailure(fake_ion::kIocImport, EBADF);
       },
       -EBADF,
       {"Failed ioctl -1073198843 (9)", "get ION handle: failure"}},
      {"map refused",
       [](fake_kelm::FakeKelm&, fake_ion::FakeIon& i) { i.SetFailure(fake_ion::kIocMap, ENOMEM); },
       -ENOMEM,
       {"Failed ioctl -1073198846 (12)", "get ION mapping FD: failure"}},
      {"invalid map descriptor",
       [](fake_kelm::FakeKelm&, fake_ion::FakeIon& i) { i.SetMapReturnsInvalidFd(true); },
       -EINVAL,
       {"ION map returned an invalid file descriptor (-1)", "get ION mapping FD: failure"}},
      {"unmappable buffer",
       [](fake_kelm::FakeKelm&, fake_ion::FakeIon& i) { i.SetMapReturnsUnmappableFd(true); },
       -ENODEV,
       {"mmap failed (19)", "memmory map ION fd: failure"}},
      {"post refused",
       [](fake_kelm::FakeKelm& k, fake_ion::FakeIon&) {
         // Preparation does not reach the post, so it still returns 0. The logged code is -1 and
         // not -EIO, because UpdateFirmware does not pass on the driver's errno.
         k.SetFailure(fake_kelm::kIocPostUpdateBuf, EIO);
       },
       0,
       {"Update finalization failed (-1)"}},
  };
  AddAsset("fw", "image");
  for (const Case& c : cases) {
    // Both fakes are restored before the next injection; otherwise the absent state manager of the
    // first case would hide the failures that follow.
    kelm_.Reset();
    ion_.ResetFailures();
    c.inject(kelm_, ion_);
    {
      // The inner scope destroys this loader, and with it its mapping and descriptors, before the
      // second run opens the devices again.
      KelmLoader loader;
      EXPECT_EQ(loader.PrepareUpdateBuffer(), c.prepare) << c.what;
    }
    // Discards the lines of the first run, so the ones found below come from WriteAssetsToDevice.
    android_log::Clear();
    EXPECT_FALSE(WriteAssetsToDevice(assets_, {{"fw", 1}})) << c.what;
    for (const std::string& line : c.lines) {
      EXPECT_NE(AllLines().find(line + "\n"), std::string::npos)
          << c.what << ": no line \"" << line << "\" in\n"
          << AllLines();
    }
    EXPECT_TRUE(kelm_.posts().empty()) << c.what;
  }
  kelm_.Reset();
  ion_.ResetFailures();
  {
    // ION missing, separately: the state manager opened before it must close.
    platform::RegisterFakeDevice(kIonDeviceFile, nullptr);
    KelmLoader loader;
    EXPECT_EQ(loader.PrepareUpdateBuffer(), -ENOENT);
    platform::RegisterFakeDevice(kIonDeviceFile, &ion_);
  }
}

TEST_F(KelmTest, WriteAssetToBufferRefusesBadArgumentsAndShortStreams) {
  AddAsset("fw", "0123456789");
  KelmLoader loader;
  // The loader is not prepared yet, which would give -EINVAL too. The log line shows that the null
  // check comes first.
  EXPECT_EQ(loader.WriteAssetToBuffer(nullptr, KELM_FW_SLOT_SBL), -EINVAL);
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "Null asset"));
  ASSERT_EQ(loader.PrepareUpdateBuffer(), 0);
  EXPECT_EQ(loader.UpdateFirmware(), -EINVAL);
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "No assets have been written to the update buffer"));

  AAsset* asset = AAssetManager_open(assets_, "fw", AASSET_MODE_STREAMING);
  ASSERT_NE(asset, nullptr);
  // Slots run from 0 to 3, so 4 is the first value out of range. The refused call records nothing,
  // which leaves room for four writes below.
  EXPECT_EQ(loader.WriteAssetToBuffer(asset, static_cast<kelm_fw_slot>(4)), -EINVAL);
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "Invalid slot type: 4"));
  // All four writes name the same slot: the limit is on records, not on distinct slots. Each write
  // opens the asset anew because a write reads its stream to the end.
  for (int i = 0; i < 4; ++i) {
    AAsset* again = AAssetManager_open(assets_, "fw", AASSET_MODE_STREAMING);
    EXPECT_EQ(loader.WriteAssetToBuffer(again, KELM_FW_SLOT_KERNEL), 0);
    AAsset_close(again);
  }
  // Four images of 10 bytes each.
  EXPECT_EQ(loader.buffer_offset(), 40u);
  EXPECT_EQ(loader.WriteAssetToBuffer(asset, KELM_FW_SLOT_KERNEL), -EINVAL);
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "All slots already in use"));
  AAsset_close(asset);

  // A stream that ends before the asset's length: the file shrinks after opening.
  KelmLoader second;
  ASSERT_EQ(second.PrepareUpdateBuffer(), 0);
  asset = AAssetManager_open(assets_, "fw", AASSET_MODE_STREAMING);
  // The asset was opened at 10 bytes, so the loader expects 10 but the stream ends after 4.
  ASSERT_EQ(truncate((root_ + "/fw").c_str(), 4), 0);
  android_log::Clear();
  EXPECT_EQ(second.WriteAssetToBuffer(asset, KELM_FW_SLOT_DTB), -EIO);
  EXPECT_TRUE(Logged(ANDROID_LOG_INFO, "Total bytes read: 4"));
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "Data transfer failed"));
  // A failed copy advances neither the index nor the offset, so the 4 bytes already in the buffer
  // belong to no record and the next image would start at 0 again.
  EXPECT_EQ(second.config_index(), 0);
  EXPECT_EQ(second.buffer_offset(), 0u);
  AAsset_close(asset);
}

// The first asset opens and the second does not. The driver must see no partial update, not even
// the image that was available.
TEST_F(KelmTest, MissingAssetStopsBeforeThePost) {
  AddAsset("sbl", "boot");
  EXPECT_FALSE(WriteAssetsToDevice(assets_, {{"sbl", 0}, {"kernel", 1}}));
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "Failed to open asset kernel"));
  EXPECT_TRUE(kelm_.posts().empty());
}

TEST_F(KelmTest, StateAndFirmwareVersion) {
  // A negative state comes back unchanged, in the same range as the -errno codes, so the result
  // alone cannot tell the two apart.
  kelm_.set_state(-5);
  EXPECT_EQ(GetDeviceState(), -5);
  kelm_.SetFailure(fake_kelm::kIocGetState, EACCES);
  EXPECT_EQ(GetDeviceState(), -EACCES);
  // The ioctl failure set above is still active, but opening the device now fails first, so the
  // result is -ENOENT and not -EACCES.
  kelm_.set_present(false);
  EXPECT_EQ(GetDeviceState(), -ENOENT);
  EXPECT_EQ(GetFirmwareVersion(), "");
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "Failed to open kelm device."));

  kelm_.Reset();
  EXPECT_EQ(GetFirmwareVersion(), "kelm-fake-1.0");
  // Of the 26 letters the first 24 survive, up to "x". They fill the field without a terminator,
  // so the length must be bounded by the field size.
  kelm_.set_firmware_version("abcdefghijklmnopqrstuvwxyz");  // the driver reports 24 bytes
  EXPECT_EQ(GetFirmwareVersion(), "abcdefghijklmnopqrstuvwx");
  // A failed query and a missing device both give an empty string; only the log line distinguishes
  // them.
  kelm_.SetFailure(fake_kelm::kIocGetFwVer, EIO);
  EXPECT_EQ(GetFirmwareVersion(), "");
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "Failed to fetch firmware version."));
}

}  // namespace
}  // namespace mosaro
