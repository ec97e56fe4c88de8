#include "nn/worker_threads.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "base/logging.h"
#include "thread/thread.h"

namespace norvane {
namespace tessel {
namespace {

std::atomic<int32_t> g_override{0};

int32_t ProcessorCount() {
  static const int32_t processors = [] {
    const long n = sysconf(_SC_NPROCESSORS_CONF);
    return n < 1 ? 1 : static_cast<int32_t>(std::min<long>(n, 1 << 16));
  }();
  return processors;
}

int32_t EnvironmentThreadCount() {
  static const int32_t value = internal::ParseThreadCount(getenv("TESSEL_NUM_THREADS"));
  return value;
}

// One worker of the split-product pool: it waits for a task, runs it and
// reports completion, forever.
class SplitWorker : public Thread {
 public:
  SplitWorker() : Thread(ThreadOptions(), "tessel_product") {}

  void Hand(const std::function<void()>* task) {
    std::lock_guard<std::mutex> lock(mu_);
    task_ = task;
    taken_ = false;
    done_ = false;
    ready_.notify_one();
  }

  // Returns once the task handed last has run. A task the worker has not
  // taken yet (a wake-up late on a busy machine) is taken back and run on
  // the calling thread, which then never waits for that wake-up.
  void Finish() {
    const std::function<void()>* untaken = nullptr;
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (!done_ && !taken_) {
        untaken = task_;
        task_ = nullptr;
        done_ = true;
      } else {
        finished_.wait(lock, [this] { return done_; });
      }
    }
    if (untaken != nullptr) (*untaken)();
  }

 protected:
  void Run() override {
    for (;;) {
      const std::function<void()>* task;
      {
        std::unique_lock<std::mutex> lock(mu_);
        ready_.wait(lock, [this] { return task_ != nullptr; });
        task = task_;
        taken_ = true;
      }
      (*task)();
      std::lock_guard<std::mutex> lock(mu_);
      task_ = nullptr;
      done_ = true;
      finished_.notify_one();
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  std::condition_variable finished_;
  const std::function<void()>* task_ = nullptr;
  bool taken_ = false;  // the worker has begun task_
  bool done_ = true;
};

struct SplitPool {
  std::mutex mu;
  std::vector<SplitWorker*> idle;  // held by no call; never destroyed: they run until exit
  int32_t count = 0;               // idle and held
};

SplitPool& Pool() {
  static SplitPool* const pool = new SplitPool;
  return *pool;
}

}  // namespace

int32_t GetWorkerThreadCount() {
  const int32_t forced = g_override.load(std::memory_order_relaxed);
  if (forced != 0) return internal::ClampThreadCount(forced, ProcessorCount());
  const int32_t env = EnvironmentThreadCount();
  if (env != 0) return internal::ClampThreadCount(env, ProcessorCount());
  return ProcessorCount();
}

void SetWorkerThreadCountOverride(int32_t count) {
  g_override.store(count, std::memory_order_relaxed);
}

namespace internal {

int32_t ParseThreadCount(const char* text) {
  if (text == nullptr) return 0;
  const long long v = strtoll(text, nullptr, 10);
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

int32_t ClampThreadCount(int64_t requested, int32_t processors) {
  if (requested < 1) return 1;
  if (requested > processors) return processors;
  return static_cast<int32_t>(requested);
}

void RunOnSplitWorkers(const std::vector<std::function<void()>>& tasks) {
  if (tasks.empty()) return;
  SplitPool& pool = Pool();
  // Each call holds workers of its own for its length (idle ones, else new
  // ones): the engine's line threads run their products at once, and with
  // one set of workers behind one lock each line's product waited for the
  // other's to end.
  std::vector<SplitWorker*> mine;
  {
    std::lock_guard<std::mutex> lock(pool.mu);
    while (mine.size() + 1 < tasks.size() && !pool.idle.empty()) {
      mine.push_back(pool.idle.back());
      pool.idle.pop_back();
    }
    while (mine.size() + 1 < tasks.size()) {
      SplitWorker* worker = new SplitWorker;
      worker->Start();
      mine.push_back(worker);
      ++pool.count;
    }
  }
  // The caller takes the first task itself: one hand-off fewer, and no
  // thread sits waiting while a worker does its share.
  for (size_t i = 1; i < tasks.size(); ++i) mine[i - 1]->Hand(&tasks[i]);
  tasks[0]();
  for (size_t i = 1; i < tasks.size(); ++i) mine[i - 1]->Finish();
  std::lock_guard<std::mutex> lock(pool.mu);
  pool.idle.insert(pool.idle.end(), mine.begin(), mine.end());
}

int32_t SplitWorkerCount() {
  SplitPool& pool = Pool();
  std::lock_guard<std::mutex> lock(pool.mu);
  return pool.count;
}

}  // namespace internal
}  // namespace tessel
}  // namespace norvane
