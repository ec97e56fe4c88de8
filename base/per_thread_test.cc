#include "base/per_thread.h"

#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace {

// What the slot destructors of one test did, in order.
std::mutex event_mutex;
std::vector<std::string> events;

void Record(const std::string& event) {
  std::lock_guard<std::mutex> lock(event_mutex);
  events.push_back(event);
}

std::vector<std::string> TakeEvents() {
  std::lock_guard<std::mutex> lock(event_mutex);
  std::vector<std::string> taken;
  taken.swap(events);
  return taken;
}

std::string Name(void* value) { return std::to_string(reinterpret_cast<uintptr_t>(value)); }

// Reserved once for the whole binary: indices are never released.
int plain_slot = -1;    // Destructor records its value.
int chain_slot = -1;    // Destructor stores value + 1 into plain_slot.
int forever_slot = -1;  // Destructor stores its value again into its own slot.
int no_destructor_slot = -1;

void PlainDestructor(void* value) { Record("plain " + Name(value)); }

void ChainDestructor(void* value) {
  Record("chain " + Name(value));
  // Still this thread's array, and the slot was cleared before the call.
  void** slots = PerThread::Slots();
  if (slots[chain_slot] != nullptr) Record("chain slot not cleared");
  slots[plain_slot] = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(value) + 1);
}

void ForeverDestructor(void* value) {
  Record("forever " + Name(value));
  PerThread::Slots()[forever_slot] = value;
}

class PerThreadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The no-destructor slot comes first so that a lower index is walked
    // before the chained ones.
    no_destructor_slot = PerThread::AllocateSlot(nullptr);
    forever_slot = PerThread::AllocateSlot(ForeverDestructor);
    chain_slot = PerThread::AllocateSlot(ChainDestructor);
    plain_slot = PerThread::AllocateSlot(PlainDestructor);
  }
  void SetUp() override {
    ASSERT_GE(no_destructor_slot, 0);
    ASSERT_GT(plain_slot, chain_slot);
    TakeEvents();
  }

  // Runs `body` on a new thread and waits until the thread is gone.
  static void OnThread(const std::function<void()>& body) { std::thread(body).join(); }
};

TEST_F(PerThreadTest, KeyCreatedBeforeMain) { EXPECT_NE(PerThread::key(), 0u); }

TEST_F(PerThreadTest, EachThreadHasItsOwnZeroedSlots) {
  void** main_slots = PerThread::Slots();
  ASSERT_NE(main_slots, nullptr);
  EXPECT_EQ(PerThread::Slots(), main_slots);
  main_slots[no_destructor_slot] = main_slots;
  OnThread([&] {
    void** slots = PerThread::Slots();
    ASSERT_NE(slots, nullptr);
    EXPECT_NE(slots, main_slots);
    for (int i = 0; i < PerThread::kPerThreadSlots; ++i) EXPECT_EQ(slots[i], nullptr) << i;
  });
  EXPECT_EQ(main_slots[no_destructor_slot], main_slots);
  main_slots[no_destructor_slot] = nullptr;
}

TEST_F(PerThreadTest, DestructorRunsOnceForItsValueAtThreadExit) {
  OnThread([] {
    PerThread::Slots()[plain_slot] = reinterpret_cast<void*>(7);
    PerThread::Slots()[no_destructor_slot] = reinterpret_cast<void*>(9);
  });
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"plain 7"});
}

TEST_F(PerThreadTest, NullValuesAndThreadsWithoutSlotsRunNothing) {
  OnThread([] { PerThread::Slots(); });
  OnThread([] {});
  EXPECT_TRUE(TakeEvents().empty());
}

// A value stored by a destructor into a later slot is destroyed in the same
// round; the rounds go on while some destructor ran.
TEST_F(PerThreadTest, ValueStoredByADestructorIsDestroyedToo) {
  OnThread([] { PerThread::Slots()[chain_slot] = reinterpret_cast<void*>(20); });
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"chain 20", "plain 21"}));
}

TEST_F(PerThreadTest, RoundsStopAfterFour) {
  OnThread([] { PerThread::Slots()[forever_slot] = reinterpret_cast<void*>(5); });
  EXPECT_EQ(TakeEvents(), std::vector<std::string>(4, "forever 5"));
}

TEST_F(PerThreadTest, ManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  for (uintptr_t i = 1; i <= 16; ++i) {
    threads.emplace_back([i] { PerThread::Slots()[plain_slot] = reinterpret_cast<void*>(i); });
  }
  for (std::thread& t : threads) t.join();
  std::vector<std::string> seen = TakeEvents();
  std::sort(seen.begin(), seen.end());
  std::vector<std::string> expected;
  for (int i = 1; i <= 16; ++i) expected.push_back("plain " + std::to_string(i));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
}

// In a child process, so that the indices used up do not leak into other tests.
TEST(PerThreadDeathTest, AllocationFailsWhenAllSlotsAreInUse) {
  EXPECT_EXIT(
      {
        int allocated = 0;
        while (PerThread::AllocateSlot(nullptr) >= 0) ++allocated;
        // The fixture above may have reserved a few indices in this process.
        bool ok = allocated > 0 && allocated <= PerThread::kPerThreadSlots &&
                  PerThread::AllocateSlot(PlainDestructor) == -1;
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
