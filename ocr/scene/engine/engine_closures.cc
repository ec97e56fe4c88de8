#include "ocr/scene/engine/engine_closures.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "thread/thread.h"
#include "thread/thread_options.h"

namespace ocr {
namespace scene {
namespace {

// One call's items 1..n-1, taken in turn by the caller and by the helpers it
// was offered to. The caller waits for the items, not for the helpers: a
// helper that comes late finds none left (the job outlives the call for it;
// `item` is only reached while an item is untaken).
struct Job {
  std::atomic<int> next{1};
  int n = 0;
  const std::function<void(int)>* item = nullptr;
  std::atomic<int> done{0};
  std::mutex mutex;
  std::condition_variable all_done;

  void RunShare() {
    for (int i = next.fetch_add(1); i < n; i = next.fetch_add(1)) {
      (*item)(i);
      if (done.fetch_add(1) + 1 == n - 1) {
        std::lock_guard<std::mutex> lock(mutex);
        all_done.notify_all();
      }
    }
  }

  void WaitForItems() {
    if (done.load() == n - 1) return;
    std::unique_lock<std::mutex> lock(mutex);
    all_done.wait(lock, [this] { return done.load() == n - 1; });
  }
};

// Helper threads kept for the life of the process: a pool started and
// joined per call cost a small page about ten thread starts (a tenth of a
// millisecond each on a virtual machine). Every offer gets a helper of its
// own, idle or newly started, so a call never waits for helpers busy with
// another call (nested or concurrent): as with a pool per call, the other
// items run while the caller is in its first. Never destroyed, so that
// helpers still waiting at exit touch no freed state.
class Helpers {
 public:
  static Helpers& Get() {
    static Helpers* helpers = new Helpers;
    return *helpers;
  }

  void Offer(const std::shared_ptr<Job>& job, int offers) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < offers; ++i) queue_.push_back(job);
    while (free_ < static_cast<int>(queue_.size()) && StartHelper()) ++free_;
    if (offers == 1) {
      wake_.notify_one();
    } else {
      wake_.notify_all();
    }
  }

  // Drops the offers of `job` that no helper took (its items are all done).
  void Withdraw(const Job* job) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                                [job](const std::shared_ptr<Job>& j) { return j.get() == job; }),
                 queue_.end());
  }

 private:
  Helpers() = default;

  // The stack of a pool's thread, which the items were written for. False
  // when no thread could be had: the caller then does the items itself.
  bool StartHelper() {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    bool ok = pthread_attr_setstacksize(&attr, Thread::StackSizeFor(ThreadOptions())) == 0 &&
              pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0;
    pthread_t handle;
    ok = ok && pthread_create(&handle, &attr, &Helpers::Body, this) == 0;
    pthread_attr_destroy(&attr);
    return ok;
  }

  static void* Body(void* self) {
    static_cast<Helpers*>(self)->Serve();
    return nullptr;
  }

  void Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !queue_.empty(); });
      std::shared_ptr<Job> job = std::move(queue_.front());
      queue_.pop_front();
      --free_;
      lock.unlock();
      job->RunShare();
      job.reset();
      lock.lock();
      ++free_;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> queue_;
  // Helpers waiting for an offer or about to.
  int free_ = 0;
};

}  // namespace

void RunOnCallerAndPool(int num_workers, int n, const std::function<void(int)>& item) {
  const int threads = std::min({num_workers, kMaxEngineThreads, n});
  if (threads < 2) {
    for (int i = 0; i < n; ++i) item(i);
    return;
  }
  auto job = std::make_shared<Job>();
  job->n = n;
  job->item = &item;
  // Offered before the caller starts on item 0, so that the others run
  // beside it.
  Helpers& helpers = Helpers::Get();
  helpers.Offer(job, threads - 1);
  item(0);
  job->RunShare();
  job->WaitForItems();
  helpers.Withdraw(job.get());
}

void RunOnEnginePool(int num_workers, const std::vector<Closure*>& items) {
  RunOnCallerAndPool(num_workers, static_cast<int>(items.size()),
                     [&items](int i) { items[i]->Run(); });
}

}  // namespace scene
}  // namespace ocr
