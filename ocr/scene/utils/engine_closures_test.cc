/*
 * Checks the pool entry points for item order, thread use and completion, then checks what the
 * closure makers preserve: copied strings, the creator's execution context and virtual dispatch.
 * Items report into slots, counters or a locked record owned by the test, which compares them with
 * the expected values once the work has finished. Closures are one-shot, so a new list is built
 * for each run.
 */
#include "ocr/scene/utils/engine_closures.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "ocr/scene/utils/parallel_call_checks.h"
#include "thread/execution_context.h"
#include "thread/thread_pool.h"

namespace ocr {
namespace scene {
namespace {

// The mutex guards both vectors. They grow together under it, so order[k] ran on threads[k].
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

// The closures delete themselves when run, so the caller must run the list exactly once, while `r`
// is still alive.
std::vector<Closure*> Items(Record* r, int n) {
  std::vector<Closure*> items;
  for (int i = 0; i < n; ++i) items.push_back(NewCallback(&Note, r, i));
  return items;
}

TEST(RunOnEnginePoolTest, FewerThanTwoWorkersRunInOrderOnCaller) {
  // Both entry points have the same signature, so one loop covers them through a function pointer.
  for (auto* run : {&RunOnEnginePool, &RunLongItemsOnEnginePool}) {
    for (int workers : {-3, 0, 1}) {
      SCOPED_TRACE(workers);
      Record r;
      run(workers, Items(&r, 5));
      EXPECT_EQ(r.order, (std::vector<int>{0, 1, 2, 3, 4}));
      for (const auto& id : r.threads) EXPECT_EQ(id, std::this_thread::get_id());
    }
  }
}

TEST(RunOnEnginePoolTest, AllResultsPresentOnReturn) {
  for (auto* run : {&RunOnEnginePool, &RunLongItemsOnEnginePool}) {
    for (int workers : {-1, 1, 4, 1000}) {  // 1000 is capped
      for (int n : {0, 1, 3, 32}) {
        SCOPED_TRACE(testing::Message() << (run == &RunOnEnginePool ? "short" : "long")
                                        << " items, " << workers << " workers, " << n << " items");
        // Sized before any closure is made: the closures keep pointers to the elements, which a
        // later growth would invalidate.
        std::vector<int> results(n, 0);
        std::vector<Closure*> items;
        for (int i = 0; i < n; ++i) {
          // Adding instead of assigning exposes a repeated run: item 3 leaves 10 after one run and
          // 20 after two.
          items.push_back(NewCallback(
              +[](int* slot, int v) { *slot += v * v + 1; }, &results[i], i));
        }
        run(workers, items);
        for (int i = 0; i < n; ++i) EXPECT_EQ(results[i], i * i + 1);
      }
    }
  }
}

TEST(RunOnCallerAndPoolTest, CallerTakesTheFirstItemAndEveryItemRunsOnce) {
  struct Case {
    int workers, n, max_threads;
  };
  // The limit comes from different sides: {3, 10, 3} is bounded by the workers, {8, 2, 2} by the
  // items.
  for (const Case& c : {Case{1, 4, 1}, Case{3, 3, 3}, Case{3, 10, 3}, Case{8, 2, 2},
                        Case{1000, 5, 5}, Case{4, 0, 0}, Case{4, 1, 1}}) {
    SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.n << " items");
    std::vector<std::atomic<int>> runs(c.n);
    // Each item writes only its own element, so no lock is needed, and the vector is read after
    // the call returns.
    std::vector<std::thread::id> where(c.n);
    RunOnCallerAndPool(c.workers, c.n, [&](int i) {
      runs[i].fetch_add(1);
      where[i] = std::this_thread::get_id();
    });
    for (int i = 0; i < c.n; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    if (c.n > 0) {
      EXPECT_EQ(where[0], std::this_thread::get_id());
    }
    std::vector<std::thread::id> distinct(where.begin(), where.end());
    // Sorting comes first because std::unique drops only adjacent duplicates.
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    // An upper bound, not an equality: a quick thread may take several items before another one
    // gets any.
    EXPECT_LE(static_cast<int>(distinct.size()), c.max_threads);
  }
}

// The pool does the other items while the caller is still in the first one:
// a first item that waits for all the others would otherwise never end.
TEST(RunOnCallerAndPoolTest, OtherItemsRunWhileTheCallerIsBusy) {
  constexpr int kItems = 12;
  std::atomic<int> others{0};
  // Three workers mean two helpers, which must finish the 11 other items between them while item 0
  // spins on the caller.
  RunOnCallerAndPool(3, kItems, [&](int i) {
    if (i > 0) {
      others.fetch_add(1);
      return;
    }
    while (others.load() < kItems - 1) std::this_thread::yield();
  });
  EXPECT_EQ(others.load(), kItems - 1);
}

// The wrapper keeps the pool's guarantees: a call never waits for helpers
// another call holds, and concurrent and nested calls each see all their
// items (num_workers counts the caller, so helpers + 1).
void RunOnEngineWorkers(int helpers, int n, const std::function<void(int)>& item) {
  RunOnCallerAndPool(helpers + 1, n, item);
}

TEST(RunOnCallerAndPoolTest, HelpersBusyWithAnotherCallDoNotHoldUpACall) {
  ExpectACallDoesNotWaitForBusyHelpers(&RunOnEngineWorkers);
}

TEST(RunOnCallerAndPoolTest, ConcurrentAndNestedCallsEachSeeAllTheirItems) {
  ExpectConcurrentAndNestedCallsSeeAllTheirItems(&RunOnEngineWorkers);
}

// Blocks until its four inner closures have counted, so an outer item that has finished has added
// exactly 4.
void Nested(std::atomic<int>* count) {
  std::vector<Closure*> inner;
  for (int i = 0; i < 4; ++i) {
    inner.push_back(NewCallback(
        +[](std::atomic<int>* c) { c->fetch_add(1); }, count));
  }
  RunOnEnginePool(2, inner);
}

TEST(RunOnEnginePoolTest, NestedPoolInsideItem) {
  std::atomic<int> count{0};
  std::vector<Closure*> outer;
  for (int i = 0; i < 3; ++i) outer.push_back(NewCallback(&Nested, &count));
  RunOnEnginePool(3, outer);
  // Three outer items of 4 increments each.
  EXPECT_EQ(count.load(), 12);
}

}  // namespace

// Stand-ins for the engine's component types, which are only declared here.
class WordRecognizer {
 public:
  // CreateRecognizer fills these by aggregate initialization, so their order must stay name, then
  // settings.
  std::string name, settings;
};

namespace {

void CreateRecognizer(const std::string& name, const std::string& settings, ComputeResourceManager*,
                      WordRecognizer** slot) {
  if (name == "bad") return;  // a failed creation leaves the slot null
  *slot = new WordRecognizer{name, settings};
}

TEST(EngineClosuresTest, RecognizerCreationCopiesStringsAndLeavesNullOnFailure) {
  WordRecognizer* slots[2] = {nullptr, nullptr};
  std::vector<Closure*> items;
  {
    // A thousand characters do not fit a string's inline buffer, so a closure that kept only a
    // reference would read freed memory.
    std::string name = "rec", settings(1000, 'x'), bad = "bad";
    items.push_back(
        NewRecognizerCreationClosure(&CreateRecognizer, name, settings, nullptr, &slots[0]));
    items.push_back(
        NewRecognizerCreationClosure(&CreateRecognizer, bad, settings, nullptr, &slots[1]));
  }  // the creator's strings are gone before the run
  RunOnEnginePool(2, items);
  // Asserted, not expected, because the next lines dereference the slot.
  ASSERT_NE(slots[0], nullptr);
  EXPECT_EQ(slots[0]->name, "rec");
  EXPECT_EQ(slots[0]->settings, std::string(1000, 'x'));
  EXPECT_EQ(slots[1], nullptr);
  delete slots[0];
}

TEST(EngineClosuresTest, CreatorContextTravelsToWorkerAndIsGoneAfter) {
  // The "unset" start tells a closure that never ran from one that ran without a status, which
  // stores an empty string.
  std::string inside = "unset", after = "unset";
  auto record = +[](std::string* out) {
    const char* s = ExecutionContext::Current()->status_text();
    *out = s ? s : "";
  };
  // A single worker runs both closures in turn on the same thread, so a context left behind by the
  // first would show up in the second.
  auto pool = std::make_unique<ThreadPool>(1);
  pool->StartWorkers();
  ExecutionContext::Current()->set_status_text("recognizing");
  Closure* first = NewCallback(record, &inside);
  // Cleared before the closure is queued, so "recognizing" can reach the worker only through what
  // the closure captured when it was made.
  ExecutionContext::Current()->set_status_text(nullptr);
  pool->Add(first);
  // Made on a thread without status, after the first on the same single worker.
  Closure* second = nullptr;
  // The join makes sure `second` is set before it is queued.
  std::thread([&] { second = NewCallback(record, &after); }).join();
  pool->Add(second);
  pool.reset();  // waits for both
  EXPECT_EQ(inside, "recognizing");
  EXPECT_EQ(after, "");
}

struct Classifier {
  // Mutable so that the const member can still count its calls.
  mutable int calls = 0;
  void Classify(std::vector<int>* batch) const {
    ++calls;
    batch->push_back(7);
  }
};

struct Engine {
  virtual ~Engine() = default;
  virtual void RunBatch(std::vector<int>* lines) { lines->push_back(1); }
};
struct DerivedEngine : Engine {
  void RunBatch(std::vector<int>* lines) override { lines->push_back(2); }
};

TEST(EngineClosuresTest, MemberClosures) {
  const Classifier classifier;
  std::vector<int> batch;
  // Run directly on this thread, which puts 7 in the batch before the engine adds its value.
  NewConstMemberClosure(&classifier, &Classifier::Classify, &batch)->Run();
  EXPECT_EQ(classifier.calls, 1);
  DerivedEngine engine;
  // The template argument is spelled out because deduction would find DerivedEngine from the
  // object and Engine from the member pointer, and fail. The base version would append 1 instead
  // of 2.
  NewEngineMemberClosure<Engine>(&engine, &Engine::RunBatch, &batch)->Run();
  EXPECT_EQ(batch, (std::vector<int>{7, 2}));  // virtual member dispatches
}

}  // namespace
}  // namespace scene
}  // namespace ocr
