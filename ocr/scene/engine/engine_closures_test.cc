/*
 * Checks RunOnEnginePool by its effects: the order and thread of the items, the results on return,
 * and items that start pools themselves. The closures write to the tests' local variables, which
 * works because RunOnEnginePool returns only after the last item has finished. Closures are
 * one-shot, so every run builds a new list.
 */
#include "ocr/scene/engine/engine_closures.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace ocr {
namespace scene {
namespace {

// `mu` guards both vectors while items run; entry k of `order` and of `threads` comes from the
// same Note call.
struct Record {
  std::mutex mu;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
};

void Note(Record* r, int i) {
  std::lock_guard<std::mutex> l(r->mu);
  r->order.push_back(i);
  r->threads.push_back(std::this_thread::get_id());
}

std::vector<Closure*> Items(Record* r, int n) {
  std::vector<Closure*> items;
  for (int i = 0; i < n; ++i) items.push_back(NewCallback(&Note, r, i));
  return items;
}

TEST(RunOnEnginePoolTest, FewerThanTwoWorkersRunInOrderOnCaller) {
  for (int workers : {-3, 0, 1}) {
    SCOPED_TRACE(workers);
    Record r;
    RunOnEnginePool(workers, Items(&r, 5));
    EXPECT_EQ(r.order, (std::vector<int>{0, 1, 2, 3, 4}));
    for (const auto& id : r.threads) EXPECT_EQ(id, std::this_thread::get_id());
  }
}

TEST(RunOnEnginePoolTest, AllResultsPresentOnReturn) {
  for (int workers : {4, 1000}) {  // 1000 is capped
    std::vector<int> results(32, 0);
    std::vector<Closure*> items;
    for (int i = 0; i < 32; ++i) {
      items.push_back(NewCallback(+[](int* slot, int v) { *slot = v * v; }, &results[i], i));
    }
    RunOnEnginePool(workers, items);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(results[i], i * i);
  }
}

void Nested(std::atomic<int>* count) {
  std::vector<Closure*> inner;
  for (int i = 0; i < 4; ++i) {
    inner.push_back(NewCallback(+[](std::atomic<int>* c) { c->fetch_add(1); }, count));
  }
  RunOnEnginePool(2, inner);
}

TEST(RunOnEnginePoolTest, NestedPoolInsideItem) {
  std::atomic<int> count{0};
  std::vector<Closure*> outer;
  for (int i = 0; i < 3; ++i) outer.push_back(NewCallback(&Nested, &count));
  RunOnEnginePool(3, outer);
  // 3 outer items, each running 4 inner closures, add up to 12.
  EXPECT_EQ(count.load(), 12);
}

}  // namespace
}  // namespace scene
}  // namespace ocr
