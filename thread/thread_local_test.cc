/*
 * Checks ThreadLocal by counting live objects and comparing addresses across threads, covering
 * both ways an object can end: thread exit and destruction of the ThreadLocal.
 */
#include "thread/thread_local.h"

#include <atomic>
#include <thread>

#include "gtest/gtest.h"

namespace {

// Atomic because objects are created and destroyed on several threads.
std::atomic<int> g_live{0};
struct Tracked {
  Tracked() { ++g_live; }
  ~Tracked() { --g_live; }
  int value = 0;
};

TEST(ThreadLocalTest, EachThreadHasItsOwnObject) {
  ThreadLocal<Tracked> local;
  Tracked* mine = local.pointer();
  EXPECT_EQ(mine, local.pointer());
  Tracked* other = nullptr;
  std::thread([&] {
    other = local.pointer();
    EXPECT_EQ(other, local.pointer());
  }).join();
  EXPECT_NE(mine, other);
}

TEST(ThreadLocalTest, ThreadExitDestroysItsObjects) {
  const int before = g_live.load();
  ThreadLocal<Tracked> a, b;
  // Two locals share one thread's array, so its exit has to destroy both objects; join returns
  // only after that.
  std::thread([&] {
    a.get().value = 1;
    b.get().value = 2;
    EXPECT_EQ(before + 2, g_live.load());
  }).join();
  EXPECT_EQ(before, g_live.load());
}

TEST(ThreadLocalTest, DestroyedLocalFreesObjectsAndIndexIsReused) {
  const int before = g_live.load();
  auto* first = new ThreadLocal<Tracked>;
  // Marks the old object, so that reading 0 below proves a new one was made.
  first->get().value = 7;
  EXPECT_EQ(before + 1, g_live.load());
  delete first;  // this thread is still alive: its object goes with the local
  EXPECT_EQ(before, g_live.load());
  ThreadLocal<Tracked> second;       // takes the freed index
  EXPECT_EQ(0, second.get().value);  // a fresh object, not the old one
  EXPECT_EQ(before + 1, g_live.load());
}

}  // namespace
