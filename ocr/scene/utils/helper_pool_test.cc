#include "ocr/scene/utils/helper_pool.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "ocr/scene/utils/parallel_call_checks.h"

namespace ocr {
namespace scene {
namespace {

// Every item runs once and its result is in its own slot on return.
TEST(HelperPool, EveryItemOnceWithItsResultInPlace) {
  struct Case {
    int helpers, n;
  };
  const Case kCases[] = {
      {3, 0},     // nothing to run
      {3, 1},     // one item: the caller alone
      {0, 9},     // no helpers: the caller, in order
      {-2, 4},    // a negative count is no helpers
      {3, 10},    // more items than threads
      {8, 3},     // more helpers than items
      {63, 200},  // many of both
  };
  for (auto* run : {&RunOnHelpers, &RunLongItemsOnHelpers}) {
    SCOPED_TRACE(run == &RunOnHelpers ? "short items" : "long items");
    for (const Case& c : kCases) {
      std::vector<int> out(c.n, -1);
      std::unique_ptr<std::atomic<int>[]> runs(new std::atomic<int>[c.n + 1]());
      run(c.helpers, c.n, [&](int i) {
        runs[i].fetch_add(1);
        out[i] = i * i + 7;
      });
      for (int i = 0; i < c.n; ++i) {
        EXPECT_EQ(runs[i].load(), 1) << "item " << i << " of " << c.n << ", helpers " << c.helpers;
        EXPECT_EQ(out[i], i * i + 7) << "item " << i << " of " << c.n;
      }
    }
  }
}

// Short items get as many helpers as there are items beside the caller's;
// long ones are offered to every helper asked for, so that a late one holds
// no item back. The pool starts a helper for each offer no idle one takes.
TEST(HelperPool, LongItemsAreOfferedToEveryHelper) {
  struct Case {
    void (*run)(int, int, const std::function<void(int)>&);
    int helpers, n, started;
  };
  const Case kCases[] = {
      {&RunOnHelpers, 4, 2, 1},
      {&RunOnHelpers, 4, 9, 4},
      {&RunLongItemsOnHelpers, 4, 2, 4},
      {&RunLongItemsOnHelpers, 4, 1, 0},  // one item: the caller alone
      {&RunLongItemsOnHelpers, 0, 3, 0},
  };
  for (const Case& c : kCases) {
    StopHelpers();
    while (LiveHelpersForTesting() > 0) std::this_thread::yield();
    std::atomic<int> runs{0};
    c.run(c.helpers, c.n, [&](int) { runs.fetch_add(1); });
    EXPECT_EQ(runs.load(), c.n);
    EXPECT_EQ(LiveHelpersForTesting(), c.started)
        << (c.run == &RunOnHelpers ? "short" : "long") << " items, " << c.helpers << " helpers, "
        << c.n << " items";
  }
}

TEST(HelperPool, WithoutHelpersTheItemsRunInOrderOnTheCaller) {
  std::vector<int> order;
  const std::thread::id caller = std::this_thread::get_id();
  RunOnHelpers(0, 5, [&](int i) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    order.push_back(i);
  });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// A failing item fails the call; items not yet started are skipped, none
// runs twice, and the pool serves the next call as before.
TEST(HelperPool, AFailingItemFailsTheCall) {
  struct Case {
    int helpers, n, failing;
  };
  const Case kCases[] = {
      {0, 6, 0}, {0, 6, 3}, {0, 6, 5}, {3, 6, 0}, {3, 40, 17}, {5, 40, 39},
  };
  for (const Case& c : kCases) {
    std::unique_ptr<std::atomic<int>[]> runs(new std::atomic<int>[c.n]());
    EXPECT_FALSE(RunFallibleOnHelpers(c.helpers, c.n,
                                      [&](int i) {
                                        runs[i].fetch_add(1);
                                        return i != c.failing;
                                      }))
        << "failing item " << c.failing;
    EXPECT_EQ(runs[c.failing].load(), 1);
    for (int i = 0; i < c.n; ++i) EXPECT_LE(runs[i].load(), 1) << "item " << i;
    // On the caller alone the items after the failure never start.
    if (c.helpers == 0) {
      for (int i = c.failing + 1; i < c.n; ++i) EXPECT_EQ(runs[i].load(), 0) << "item " << i;
    }
  }
  std::atomic<int> runs{0};
  EXPECT_TRUE(RunFallibleOnHelpers(3, 12, [&](int) { return ++runs > 0; }));
  EXPECT_EQ(runs.load(), 12);
}

void RunOnPool(int helpers, int n, const std::function<void(int)>& item) {
  RunOnHelpers(helpers, n, item);
}

TEST(HelperPool, ACallDoesNotWaitForHelpersBusyElsewhere) {
  ExpectACallDoesNotWaitForBusyHelpers(&RunOnPool);
}

TEST(HelperPool, ConcurrentAndNestedCallsEachSeeAllTheirItems) {
  ExpectConcurrentAndNestedCallsSeeAllTheirItems(&RunOnPool);
}

void RunLongOnPool(int helpers, int n, const std::function<void(int)>& item) {
  RunLongItemsOnHelpers(helpers, n, item);
}

TEST(HelperPool, LongItemsKeepThePoolsGuarantees) {
  ExpectACallDoesNotWaitForBusyHelpers(&RunLongOnPool);
  ExpectConcurrentAndNestedCallsSeeAllTheirItems(&RunLongOnPool);
}

// A detached call returns before its work is done: here the work waits for
// the caller to go on after the call. Every piece runs once, on a helper,
// and owns what it captured.
TEST(HelperPool, DetachedWorkRunsOnceOnAHelperWithoutTheCallerWaiting) {
  constexpr int kCalls = 40;
  std::atomic<bool> released{false};
  std::atomic<int> ran{0}, on_caller{0}, before_release{0};
  const std::thread::id caller = std::this_thread::get_id();
  for (int i = 0; i < kCalls; ++i) {
    auto owned = std::make_shared<int>(i);
    RunDetachedOnHelper([&, owned, i] {
      if (std::this_thread::get_id() == caller) on_caller.fetch_add(1);
      // Bounded: a call that waited for its work would fail here, not hang.
      for (int k = 0; k < 2000000 && !released.load(); ++k) std::this_thread::yield();
      if (!released.load()) before_release.fetch_add(1);
      EXPECT_EQ(*owned, i);  // alive after the caller's copy went
      ran.fetch_add(1);
    });
  }
  released.store(true);
  while (ran.load() < kCalls) std::this_thread::yield();
  EXPECT_EQ(on_caller.load(), 0);
  EXPECT_EQ(before_release.load(), 0);
  // The items of a waiting call still get helpers beside detached work.
  std::vector<int> out(12, 0);
  RunOnHelpers(3, 12, [&](int i) { out[i] = i + 1; });
  for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], i + 1);
}

// Stopping joins the idle helpers; it does not wait for a busy one (whose
// item here waits for the stop to return), and later calls get new helpers.
TEST(HelperPool, StopEndsIdleHelpersAndLeavesBusyOnesToFinish) {
  RunOnHelpers(3, 8, [](int) {});
  ASSERT_GE(LiveHelpersForTesting(), 1);
  StopHelpers();
  // A helper that took a finished call's offer late may still be on its way
  // back; it ends on its own, the idle ones have been joined.
  while (LiveHelpersForTesting() > 0) std::this_thread::yield();

  std::atomic<bool> stopped{false};
  std::atomic<int> started{0};
  std::thread caller([&] {
    RunOnHelpers(1, 2, [&](int) {
      started.fetch_add(1);
      while (!stopped.load()) std::this_thread::yield();
    });
  });
  while (started.load() < 2) std::this_thread::yield();
  StopHelpers();
  stopped.store(true);
  caller.join();
  while (LiveHelpersForTesting() > 0) std::this_thread::yield();

  std::vector<int> out(20, 0);
  RunOnHelpers(3, 20, [&](int i) { out[i] = i + 1; });
  for (int i = 0; i < 20; ++i) EXPECT_EQ(out[i], i + 1);
  EXPECT_GE(LiveHelpersForTesting(), 1);
}

}  // namespace
}  // namespace scene
}  // namespace ocr
