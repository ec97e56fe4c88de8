#include "ocr/scene/utils/row_bands.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace ocr {
namespace scene {
namespace {

// Counts how often each row was handed out; every row must be once.
void ExpectEachRowOnce(int64_t rows, int64_t work, int64_t min_work) {
  std::unique_ptr<std::atomic<int>[]> seen(new std::atomic<int>[rows > 0 ? rows : 1]());
  std::atomic<int> calls{0};
  ForEachRowBand(rows, work, min_work, [&](int64_t begin, int64_t end) {
    ++calls;
    ASSERT_LE(0, begin);
    ASSERT_LT(begin, end);
    ASSERT_LE(end, rows);
    for (int64_t r = begin; r < end; ++r) ++seen[r];
  });
  for (int64_t r = 0; r < rows; ++r) ASSERT_EQ(seen[r].load(), 1) << "row " << r << " of " << rows;
  if (rows <= 0) {
    EXPECT_EQ(calls.load(), 0);
  }
}

TEST(RowBands, EveryRowExactlyOnce) {
  struct Case {
    int64_t rows, work, min_work;
  };
  const Case kCases[] = {
      {0, 0, 1},                 // nothing to do: fn never called
      {-3, 100, 1},              // negative rows too
      {1, 1 << 30, 1},           // one row, however much work: one band
      {7, 100, 1000},            // below the band work: the caller alone
      {3, 1 << 30, 1},           // fewer rows than the threads could take
      {3001, 1 << 30, 1 << 18},  // a frame: bands of uneven size
      {64, 64, 0},               // no least work per band: the caller alone
  };
  for (const Case& c : kCases) ExpectEachRowOnce(c.rows, c.work, c.min_work);
}

// The helper threads live on between calls; a call made from inside a band,
// or many calls at once from other threads, must still complete (each caller
// works its own bands when the helpers are busy).
TEST(RowBands, NestedAndConcurrentCallsComplete) {
  std::atomic<int64_t> inner_rows{0};
  ForEachRowBand(16, 1 << 30, 1, [&](int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) {
      ForEachRowBand(100, 1 << 30, 1, [&](int64_t b, int64_t e) { inner_rows += e - b; });
    }
  });
  EXPECT_EQ(inner_rows.load(), 16 * 100);

  std::vector<std::thread> callers;
  for (int t = 0; t < 6; ++t) {
    callers.emplace_back([] {
      for (int i = 0; i < 200; ++i) ExpectEachRowOnce(97 + i, 1 << 30, 1);
    });
  }
  for (std::thread& t : callers) t.join();
}

}  // namespace
}  // namespace scene
}  // namespace ocr
