/*
 * Checks which names open and how reads behave, against a small directory tree built afresh for
 * each test. The fixture puts one file beside the root as well as files below it, so that a name
 * climbing out of the root would have something real to find.
 */
#include "platform/asset_manager/asset_manager.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "gtest/gtest.h"

namespace {

class AssetManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/asset_manager_test.XXXXXX";
    // mkdtemp replaces the X's in place, so tmpl holds the real directory name only after this
    // call.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    root_ = dir_ + "/root";
    ASSERT_EQ(mkdir(root_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root_ + "/sub").c_str(), 0700), 0);
    Write(root_ + "/fw.bin", "0123456789");
    Write(root_ + "/sub/a..b", "x");
    Write(dir_ + "/outside", "secret");
  }
  void TearDown() override {
    // The cap is process-wide and would otherwise carry over into later tests.
    asset_manager::SetMaxReadChunk(0);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string dir_, root_;
};

// "sub/../fw.bin" would resolve to a file inside the root, yet is refused: the check looks at
// components and does not resolve them. "sub" passes the name check and fails only because it is a
// directory.
TEST_F(AssetManagerTest, OpensOnlyRegularFilesBelowTheRoot) {
  AAssetManager* mgr = asset_manager::ForRoot(root_.c_str());
  ASSERT_NE(mgr, nullptr);
  EXPECT_EQ(mgr, asset_manager::ForRoot(root_.c_str()));
  struct Case {
    const char* name;
    bool opens;
  } cases[] = {
      {"fw.bin", true},
      {"sub/a..b", true},
      {"./fw.bin", true},
      {"", false},
      {"/etc/hostname", false},
      {"../outside", false},
      {"sub/../fw.bin", false},
      {"sub/..", false},
      {"..", false},
      {"sub", false},
      {"missing", false},
  };
  for (const Case& c : cases) {
    AAsset* asset = AAssetManager_open(mgr, c.name, AASSET_MODE_STREAMING);
    EXPECT_EQ(asset != nullptr, c.opens) << c.name;
    AAsset_close(asset);
  }
  EXPECT_EQ(AAssetManager_open(nullptr, "fw.bin", AASSET_MODE_STREAMING), nullptr);
  EXPECT_EQ(AAssetManager_open(mgr, nullptr, AASSET_MODE_STREAMING), nullptr);
}

TEST_F(AssetManagerTest, ReadsLikeAStreamWithAnOptionalChunkCap) {
  AAssetManager* mgr = asset_manager::ForRoot(root_.c_str());
  // With a cap of 3 the ten bytes arrive as 3, 3, 3 and 1, and the next read returns 0.
  for (size_t cap : {0, 3}) {
    asset_manager::SetMaxReadChunk(cap);
    AAsset* asset = AAssetManager_open(mgr, "fw.bin", AASSET_MODE_STREAMING);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(AAsset_getLength(asset), 10);
    EXPECT_EQ(AAsset_getLength64(asset), 10);
    std::string got;
    char buf[16];
    int n;
    while ((n = AAsset_read(asset, buf, sizeof buf)) > 0) {
      if (cap != 0) {
        EXPECT_LE(n, static_cast<int>(cap));
      }
      got.append(buf, n);
    }
    EXPECT_EQ(n, 0);
    EXPECT_EQ(got, "0123456789");
    EXPECT_EQ(AAsset_getRemainingLength(asset), 0);
    AAsset_close(asset);
  }
}

}  // namespace
