// Checks that every parallel call built on the kept helpers must pass: the
// helper pool's own calls and the engine's wrapper over them. A runner is
// called as run(helpers, n, item), `helpers` being the threads besides the
// caller. Test-only.
#ifndef OCR_SCENE_UTILS_PARALLEL_CALL_CHECKS_H_
#define OCR_SCENE_UTILS_PARALLEL_CALL_CHECKS_H_

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace ocr {
namespace scene {

using ParallelRunner = std::function<void(int helpers, int n, const std::function<void(int)>&)>;

// The other items run while the caller is in item 0, even when every helper
// alive is stuck in another call's items: a call gets helpers of its own.
// Item 0 waits for all the others, which would never end if the call had to
// wait for busy helpers or ran its items only on the caller.
inline void ExpectACallDoesNotWaitForBusyHelpers(const ParallelRunner& run) {
  std::atomic<bool> release{false};
  std::atomic<int> stuck{0};
  std::thread holder([&] {
    run(3, 4, [&](int i) {
      if (i == 0) return;
      stuck.fetch_add(1);
      while (!release.load()) std::this_thread::yield();
    });
  });
  while (stuck.load() < 3) std::this_thread::yield();
  constexpr int kItems = 8;
  std::atomic<int> others{0};
  run(2, kItems, [&](int i) {
    if (i > 0) {
      others.fetch_add(1);
      return;
    }
    while (others.load() < kItems - 1) std::this_thread::yield();
  });
  EXPECT_EQ(others.load(), kItems - 1);
  release.store(true);
  holder.join();
}

// Calls from several threads at once, each with calls nested in its items
// (an item on a helper thread making a parallel call itself): every item of
// every call runs once and its result is there on return.
inline void ExpectConcurrentAndNestedCallsSeeAllTheirItems(const ParallelRunner& run) {
  constexpr int kCallers = 4, kRounds = 50, kOuter = 5, kInner = 6;
  std::vector<std::thread> callers;
  std::atomic<int> failures{0};
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      for (int round = 0; round < kRounds; ++round) {
        std::vector<std::vector<int>> out(kOuter, std::vector<int>(kInner, -1));
        run((c + round) % 4, kOuter, [&](int i) {
          run(2, kInner, [&](int j) { out[i][j] += 1 + i * kInner + j; });
        });
        for (int i = 0; i < kOuter; ++i) {
          for (int j = 0; j < kInner; ++j) {
            if (out[i][j] != i * kInner + j) failures.fetch_add(1);
          }
        }
      }
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_UTILS_PARALLEL_CALL_CHECKS_H_
