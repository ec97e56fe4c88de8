/*
 * Drives the tensor buffer pool through its public calls and reads its counters to see what a
 * returned pointer cannot show. The pool and the rounding value are shared by the whole process,
 * so a buffer left in use by one case would change the counts in the next. Several cases hold a
 * large buffer, `keep`, throughout: the pool trims once it holds more than twice what is in use,
 * and without `keep` the buffers freed for reuse would be gone before the next allocation.
 */
#include "nn/tensor_storage.h"

#include <stdint.h>

#include "gtest/gtest.h"

namespace norvane {
namespace tessel {
namespace {

using internal::GetTensorBufferPoolStats;

// Every case starts and ends with no buffer in use, so no pool exists.
class TensorBufferPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(GetTensorBufferPoolStats().bytes_held, 0u); }
  void TearDown() override {
    // The rounding value outlives the pool, so a case that sets one would otherwise pass it on to
    // the next.
    SetTensorBufferAlignment(0);
    EXPECT_EQ(GetTensorBufferPoolStats().bytes_held, 0u);
  }
};

TEST_F(TensorBufferPoolTest, ZeroBytesGiveNull) { EXPECT_EQ(AllocateTensorBuffer(0), nullptr); }

TEST_F(TensorBufferPoolTest, BestFitTakesTheSmallestFreeBufferWithinTwice) {
  void* keep = AllocateTensorBuffer(1000);  // keeps the pool from trimming
  void* b150 = AllocateTensorBuffer(150);
  void* b120 = AllocateTensorBuffer(120);
  void* b200 = AllocateTensorBuffer(200);
  // After these three calls 1470 bytes are held and 1000 are in use, below the trim limit of 2000,
  // so all three buffers stay as candidates.
  FreeTensorBuffer(b150, 150);
  FreeTensorBuffer(b120, 120);
  FreeTensorBuffer(b200, 200);
  void* got = AllocateTensorBuffer(100);
  EXPECT_EQ(got, b120);
  EXPECT_EQ(GetTensorBufferPoolStats().bytes_in_use, 1100u);
  // 150 would still do; 200 is twice 100 and never reused for it.
  void* second = AllocateTensorBuffer(100);
  EXPECT_EQ(second, b150);
  void* third = AllocateTensorBuffer(100);
  EXPECT_NE(third, b200);
  FreeTensorBuffer(got, 100);
  FreeTensorBuffer(second, 100);
  FreeTensorBuffer(third, 100);
  FreeTensorBuffer(keep, 1000);
}

TEST_F(TensorBufferPoolTest, GrowsTheLargestFreeBufferOfAtLeastHalf) {
  void* keep = AllocateTensorBuffer(1000);
  void* b60 = AllocateTensorBuffer(60);
  void* b40 = AllocateTensorBuffer(40);  // under half of 100: not a candidate
  FreeTensorBuffer(b60, 60);
  FreeTensorBuffer(b40, 40);
  const auto before = GetTensorBufferPoolStats();
  // No free buffer has 100 to 199 bytes, so the 60-byte one is reallocated and the held bytes go
  // from 1100 to 1140. The address is not compared because realloc may move the block.
  void* grown = AllocateTensorBuffer(100);
  const auto after = GetTensorBufferPoolStats();
  EXPECT_EQ(after.buffers_held, before.buffers_held);  // grown, not added
  EXPECT_EQ(after.bytes_held, before.bytes_held + 40);
  EXPECT_EQ(after.bytes_in_use, 1100u);
  FreeTensorBuffer(grown, 100);
  FreeTensorBuffer(keep, 1000);
}

TEST_F(TensorBufferPoolTest, RoundingAlignsAndRoundsUp) {
  SetTensorBufferAlignment(16);
  void* keep = AllocateTensorBuffer(1000);
  void* b = AllocateTensorBuffer(20);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
  // The counters hold rounded sizes: 1000 becomes 1008 and 20 becomes 32.
  EXPECT_EQ(GetTensorBufferPoolStats().bytes_held, 1008u + 32u);
  FreeTensorBuffer(b, 20);
  // 17 bytes round to 32 as well and take the same buffer back.
  void* again = AllocateTensorBuffer(17);
  EXPECT_EQ(again, b);
  FreeTensorBuffer(again, 17);
  // With rounding on, a smaller free buffer is never grown in place.
  void* big = AllocateTensorBuffer(48);
  EXPECT_NE(big, b);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(big) % 16, 0u);
  FreeTensorBuffer(big, 48);
  FreeTensorBuffer(keep, 1000);
}

TEST_F(TensorBufferPoolTest, TrimsWhenHoldingMoreThanTwiceWhatIsInUse) {
  void* small = AllocateTensorBuffer(100);
  void* large = AllocateTensorBuffer(1000);
  // This leaves 1100 bytes held and 100 in use, over the limit of 200, so the freed buffer goes at
  // once.
  FreeTensorBuffer(large, 1000);
  EXPECT_EQ(GetTensorBufferPoolStats().bytes_held, 100u);
  void* other = AllocateTensorBuffer(80);
  FreeTensorBuffer(other, 80);  // 180 held, 100 in use: kept
  EXPECT_EQ(GetTensorBufferPoolStats().bytes_held, 180u);
  ReleaseFreeTensorBuffers();
  EXPECT_EQ(GetTensorBufferPoolStats().bytes_held, 100u);
  FreeTensorBuffer(small, 100);
}

TEST_F(TensorBufferPoolTest, FreeingTheLastBufferDeletesThePool) {
  void* a = AllocateTensorBuffer(64);
  void* b = AllocateTensorBuffer(64);
  FreeTensorBuffer(a, 64);
  // 128 bytes held is exactly twice the 64 in use, and trimming needs more than twice, so `a` is
  // still held.
  EXPECT_EQ(GetTensorBufferPoolStats().buffers_held, 2u);
  FreeTensorBuffer(b, 64);
  const auto stats = GetTensorBufferPoolStats();
  EXPECT_EQ(stats.buffers_held, 0u);
  EXPECT_EQ(stats.bytes_in_use, 0u);
}

TEST_F(TensorBufferPoolTest, CountersStayRightWhenRoundingChangesInBetween) {
  void* a = AllocateTensorBuffer(20);
  SetTensorBufferAlignment(64);
  void* b = AllocateTensorBuffer(20);
  FreeTensorBuffer(a, 20);
  // `a` was handed out as 20 bytes and `b` as 64. Freeing `a` takes its recorded 20 from 84;
  // rounding its count again would take 64 and leave 20.
  EXPECT_EQ(GetTensorBufferPoolStats().bytes_in_use, 64u);
  FreeTensorBuffer(b, 20);
}

TEST(TensorBufferPoolDeathTest, MisuseIsFatal) {
  EXPECT_DEATH(SetTensorBufferAlignment(24), "0 or a power of two");
  // The block runs in a child process, so its buffers never enter this process's pool. With 110
  // bytes held and 100 in use, the entry of `a` survives the first free and the second meets the
  // in-use check. Without `keep` the first free would delete the pool and another check would
  // fire.
  EXPECT_DEATH(
      {
        void* keep = AllocateTensorBuffer(100);
        void* a = AllocateTensorBuffer(10);
        FreeTensorBuffer(a, 10);
        FreeTensorBuffer(a, 10);
        FreeTensorBuffer(keep, 100);
      },
      "freed twice");
  EXPECT_DEATH(
      {
        int local = 0;
        void* keep = AllocateTensorBuffer(100);
        FreeTensorBuffer(&local, 4);
        FreeTensorBuffer(keep, 100);
      },
      "not a tensor buffer");
}

}  // namespace
}  // namespace tessel
}  // namespace norvane
