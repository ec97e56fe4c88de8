/*
 * Checks the pool's bound, reuse and error handling with objects that count themselves. The global
 * live rises and falls with each Item, so it shows whether objects were made, kept or deleted. The
 * exact checks on it need earlier tests to leave it at 0, which they do by returning what they
 * took before their pool is destroyed.
 */
#include "util/freelist/fixed_size_object_pool.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/android/log.h"

namespace {

std::atomic<int> live{0};

struct Item {
  Item() { ++live; }
  ~Item() { --live; }
};

Item* MakeItem() { return new Item; }
Item* MakeNothing() { return nullptr; }

int CountErrors(const std::string& text) {
  int n = 0;
  for (const auto& r : android_log::Records()) {
    if (r.priority == ANDROID_LOG_ERROR && r.text.find(text) != std::string::npos) ++n;
  }
  return n;
}

TEST(FixedSizeObjectPoolTest, HandsOutAndTakesBack) {
  {
    FixedSizeObjectPool<Item> pool(4, 2, NewPermanentCallback(&MakeItem));
    EXPECT_EQ(live, 2);
    std::vector<Item*> out;
    for (int i = 0; i < 4; ++i) out.push_back(pool.Get());
    EXPECT_EQ(live, 4);  // two made up front, two on demand
    EXPECT_EQ(pool.num_out(), 4);
    for (Item* item : out) pool.Release(item);
    EXPECT_EQ(pool.num_out(), 0);
    EXPECT_EQ(pool.num_free(), 4);
    Item* again = pool.Get();
    EXPECT_EQ(again, out.back());  // the last released comes first
    pool.Release(again);
  }
  EXPECT_EQ(live, 0);  // the free list dies with the pool
}

TEST(FixedSizeObjectPoolTest, MisuseIsLoggedNotFatal) {
  FixedSizeObjectPool<Item> pool(2, 0, NewPermanentCallback(&MakeItem));
  android_log::Clear();
  pool.Release(nullptr);
  EXPECT_EQ(CountErrors("Can't release null object"), 1);
  // Nothing is out, so the pool must refuse this Item: its count stays 0 and the owning pointer
  // inside Release deletes it.
  pool.Release(new Item);
  EXPECT_EQ(CountErrors("Can't release more objects than were allocated in the object pool"), 1);
  EXPECT_EQ(live, 0);  // the surplus object was deleted
  EXPECT_EQ(pool.num_out(), 0);
  EXPECT_EQ(pool.num_free(), 0);
}

// A factory that makes nothing must not use up places: otherwise after
// maximum_size such calls every later Get would wait for ever.
TEST(FixedSizeObjectPoolTest, NullObjectsAreNotCounted) {
  FixedSizeObjectPool<Item> pool(4, 4, NewPermanentCallback(&MakeNothing));
  EXPECT_EQ(pool.num_free(), 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(pool.Get(), nullptr);
  EXPECT_EQ(pool.num_out(), 0);
}

TEST(FixedSizeObjectPoolTest, FifthCallerWaitsForARelease) {
  FixedSizeObjectPool<Item> pool(4, 4, NewPermanentCallback(&MakeItem));
  std::vector<Item*> held;
  for (int i = 0; i < 4; ++i) held.push_back(pool.Get());
  std::atomic<bool> got{false};
  std::thread fifth([&] {
    Item* item = pool.Get();
    got = true;
    pool.Release(item);
  });
  // The sleep gives the thread time to reach Get. A slow start cannot fail the check, since got is
  // set only once Get has returned.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got);
  // This frees one place, so the waiting Get can return; without it the join would never end.
  pool.Release(held.back());
  held.pop_back();
  fifth.join();
  EXPECT_TRUE(got);
  for (Item* item : held) pool.Release(item);
  EXPECT_EQ(pool.num_out(), 0);
  EXPECT_EQ(live, 4);
}

TEST(FixedSizeObjectPoolTest, ManyThreadsShareTheObjects) {
  FixedSizeObjectPool<Item> pool(4, 4, NewPermanentCallback(&MakeItem));
  std::atomic<int> in_use{0}, most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        Item* item = pool.Get();
        int now = ++in_use;
        int seen = most;
        // Raises most to now unless another thread has already stored as much; a failed exchange
        // reloads seen, so the comparison uses the latest value.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // The count drops before the object goes back. In the other order another thread could
        // take the object first and push in_use above 4 with only four out.
        --in_use;
        pool.Release(item);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(most, 4);
  EXPECT_EQ(pool.num_out(), 0);
  // The 1600 Get calls were served by the four objects made at the start.
  EXPECT_EQ(live, 4);
}

TEST(FixedSizeObjectPoolDeathTest, ConstructionChecks) {
  EXPECT_DEATH(FixedSizeObjectPool<Item>(0, 0, NewPermanentCallback(&MakeItem)),
               "maximum_size > 0.*: must have positive maximum size");
  EXPECT_DEATH(FixedSizeObjectPool<Item>(2, -1, NewPermanentCallback(&MakeItem)),
               "initial_num_created >= 0.*: must have non-negative initial num created");
  EXPECT_DEATH(FixedSizeObjectPool<Item>(2, 3, NewPermanentCallback(&MakeItem)),
               "initial_num_created <= maximum_size.*: can't have initial num created greater "
               "than maximum size");
}

}  // namespace
