/*
 * Checks how ImageSaver builds paths and hands out numbers, on strings alone and without writing a
 * file: first the joining of directory, prefix, stem, suffix and extension, then the counter
 * shared by eight threads.
 */
#include "tonemap/image_saver.h"

#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace tavik {
namespace {

TEST(ImageSaver, Paths) {
  struct Case {
    const char* directory;
    const char* name;
    const char* want;
  } cases[] = {
      {"/tmp/d", "hdr_fused.png", "/tmp/d/p_hdr_fused_s.png"},
      {"/tmp/d/", "hdr_fused.png", "/tmp/d/p_hdr_fused_s.png"},
      {"", "hdr_fused.png", "p_hdr_fused_s.png"},
      {"/tmp/d", "a.b.jpg", "/tmp/d/p_a.b_s.jpg"},  // the last dot starts the extension
      {"/tmp/d", "noext", "/tmp/d/p_noext_s"},
  };
  for (const Case& t : cases) {
    ImageSaver saver(t.directory, "p_", "_s", "test");
    EXPECT_EQ(saver.FullPath(t.name), t.want) << t.directory << " + " << t.name;
  }
  ImageSaver saver("/tmp/d", "p_", "_s", "test", 7);
  EXPECT_EQ(saver.NumberedPath("hdr_fused.png"), "/tmp/d/p_007_hdr_fused_s.png");
  EXPECT_EQ(saver.counter(), 8);
  // %03d sets a least width, so a number of four digits is printed in full.
  ImageSaver big("", "", "", "test", 1234);
  EXPECT_EQ(big.NumberedPath("x.png"), "1234_x.png");
}

TEST(ImageSaver, ThreadsGetDistinctNumbers) {
  ImageSaver saver("", "", "", "test");
  const int kThreads = 8, kEach = 50;
  std::vector<std::vector<std::string>> paths(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // A thread appends to its own list, so the saver is the one object they change together.
      for (int i = 0; i < kEach; ++i) paths[t].push_back(saver.NumberedPath("f"));
    });
  for (std::thread& t : threads) t.join();
  std::vector<bool> seen(kThreads * kEach, false);
  for (const auto& list : paths)
    for (const std::string& p : list) {
      // Directory and prefix are empty, so the path starts with the number: std::stoi stops at the
      // '_' of "017_f" and gives 17.
      int number = std::stoi(p);
      ASSERT_FALSE(seen[number]) << p;
      seen[number] = true;
    }
  EXPECT_EQ(saver.counter(), kThreads * kEach);
}

}  // namespace
}  // namespace tavik
