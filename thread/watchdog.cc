/*
 * Keeps a process-wide list of dogs under one mutex and does the expiry scan inside Alive().
 * Alive() re-arms the caller's own dog first, then, when a scan is due, collects expired dogs
 * under the lock and runs their callbacks after releasing it. handling_tid_ marks a dog whose
 * callback is pending or running: scans skip it, and its destructor waits for the mark to clear. A
 * dog without a callback ends the process through ExpireAndDie(), with the mutex still held.
 */
#include "thread/watchdog.h"

#include <stdio.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

#include "absl/base/internal/raw_logging.h"
#include "base/logging.h"
#include "base/thread_support_proc_files.h"
#include "thread/stack_dump.h"

namespace {

// A monotonic clock in nanoseconds stands in for the cycle clock: one unit
// is one nanosecond.
constexpr int64_t kUnitsPerSecond = 1000000000;
constexpr int64_t kCheckInterval = kUnitsPerSecond;  // one second

int64_t Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kUnitsPerSecond + ts.tv_nsec;
}

pid_t Gettid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

struct Dogs {
  std::mutex mu;
  std::vector<WatchDog*> list;
  uint32_t generation = 0;
  int64_t last_scan = 0;
};

Dogs& GetDogs() {
  static Dogs* dogs = new Dogs;
  return *dogs;
}

// The generation tells the dog that fired from a later one built at the same address. The shared
// pointer keeps the callback alive if SetCallback() replaces it during the run.
struct Fired {
  WatchDog* dog;
  int32_t index;
  uint32_t generation;
  std::shared_ptr<Callback1<WatchDog*>> callback;
};

}  // namespace

WatchDog::WatchDog(const std::string& name, int64_t timeout_sec)
    : name_(name), tid_(Gettid()), handle_(pthread_self()) {
  RAW_CHECK_AS(timeout_sec >= 1, "timeout_sec >= 1");
  timeout_ = timeout_sec * kUnitsPerSecond;
  last_alive_ = Now();
  deadline_ = last_alive_ + timeout_;
  Dogs& dogs = GetDogs();
  std::lock_guard<std::mutex> lock(dogs.mu);
  dogs_index_ = static_cast<int32_t>(dogs.list.size());
  dogs.list.push_back(this);
  generation_ = ++dogs.generation;
}

WatchDog::~WatchDog() {
  Dogs& dogs = GetDogs();
  std::unique_lock<std::mutex> lock(dogs.mu);
  const pid_t self = Gettid();
  // The lock is dropped between polls because the handling thread needs it in Alive() to clear the
  // mark. A dog deleted from its own callback sees its own tid and goes on; otherwise it would
  // wait for itself.
  while (handling_tid_ != 0 && handling_tid_ != self) {
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.lock();
  }
  CHECK_AS(dogs_index_ >= 0 && dogs_index_ < static_cast<int32_t>(dogs.list.size()) &&
               dogs.list[dogs_index_] == this,
           "(*dogs)[dogs_index_] == this")
      << "Watchdog " << this << " not found";
  // Fills the gap with the last entry: [A, B, C] without A becomes [C, B], and C's index must
  // change to 0. If this dog is the last one, the moves change nothing.
  WatchDog* last = dogs.list.back();
  dogs.list[dogs_index_] = last;
  last->dogs_index_ = dogs_index_;
  dogs.list.pop_back();
}

void WatchDog::SetCallback(Callback1<WatchDog*>* callback) {
  CHECK(callback == NULL || callback->IsRepeatable()) << "callback should be NULL or repeatable";
  std::lock_guard<std::mutex> lock(GetDogs().mu);
  callback_.reset(callback);
}

void WatchDog::Alive() {
  const int64_t now = Now();
  if (!tid_from_alive_) {
    tid_from_alive_ = true;
    tid_ = Gettid();
    handle_ = pthread_self();
  }
  // The sum is how far this call would push the deadline. With a 5 s time-out armed at t=10 the
  // deadline is 15; a call at 10.4 would gain 0.4 s, below the 1 s slack, and returns without the
  // lock. slack_ starts at 0, so the first call gets through, and an idle dog must get through to
  // lose its mark.
  if (now + timeout_ - deadline_ < slack_ && !idle_) return;
  slack_ = kCheckInterval;
  std::vector<Fired> fired;
  Dogs& dogs = GetDogs();
  {
    std::lock_guard<std::mutex> lock(dogs.mu);
    deadline_ = now + timeout_;
    last_alive_ = now;
    idle_ = false;
    if (now - dogs.last_scan > kCheckInterval) {
      dogs.last_scan = now;
      for (size_t i = 0; i < dogs.list.size(); ++i) {
        WatchDog* d = dogs.list[i];
        if (d->deadline_ >= now || d->idle_ || d->handling_tid_ != 0) continue;
        if (!d->callback_) d->ExpireAndDie(now);
        d->handling_tid_ = Gettid();
        fired.push_back({d, static_cast<int32_t>(i), d->generation_, d->callback_});
        d->deadline_ = now + d->timeout_;
      }
    }
  }
  if (fired.empty()) return;
  // Runs unlocked because a callback may call SetCallback() or delete its dog, and both take this
  // non-recursive mutex.
  for (Fired& f : fired) f.callback->Run(f.dog);
  std::lock_guard<std::mutex> lock(dogs.mu);
  // A callback may have deleted its dog, so the pointer is merely compared until it turns up in
  // the list. The stored index is a shortcut that misses when a removal has moved the entry.
  for (Fired& f : fired) {
    WatchDog* found = nullptr;
    if (f.index < static_cast<int32_t>(dogs.list.size()) && dogs.list[f.index] == f.dog) {
      found = f.dog;
    } else {
      for (WatchDog* d : dogs.list) {
        if (d == f.dog) found = d;
      }
    }
    if (found != nullptr && found->generation_ == f.generation) found->handling_tid_ = 0;
  }
}

void WatchDog::DumpStack() const {
  ABSL_RAW_LOG(ERROR, "Stack trace of thread %d:", static_cast<int>(tid_));
  StderrThreadStackWriter writer;
  thread::StackDumpOptions options;
  options.writer = &writer;
  const pid_t tid = tid_;
  bool found = false;
  options.filter = [tid, &found](const thread::internal::LiveThread& t) {
    if (t.tid != tid) return false;
    found = true;
    return true;
  };
  options.wait_ms = 10000;
  const int missed = thread::DumpThreadStacks(options);
  if (found) {
    ABSL_RAW_LOG(ERROR, "Stack dump of thread %d done.", static_cast<int>(tid_));
  } else {
    ABSL_RAW_LOG(ERROR, "Thread %d not found.", static_cast<int>(tid_));
  }
  if (missed != 0 || !found) {
    std::string kernel_stack;
    const int n = base::ReadProcFileToString("/proc/%d/stack", tid_, 1024, &kernel_stack);
    if (n >= 0) {
      const std::string text = "Unable to extract user stack.  Kernel stack is:\n" + kernel_stack;
      writer.Write(text.data(), text.size());
    } else {
      const char text[] = "Kernel Stack Unavailable\n";
      writer.Write(text, sizeof(text) - 1);
    }
  }
}

void WatchDog::ExpireAndDie(int64_t now) {
  char message[400];
  // now and last_alive_ are monotonic readings without a calendar date, so the elapsed whole
  // seconds are taken off the wall clock: 7.5 s of silence at 12:00:10 gives 12:00:03.
  const time_t wall = time(nullptr) - static_cast<time_t>((now - last_alive_) / kUnitsPerSecond);
  struct tm local;
  localtime_r(&wall, &local);
  const int n =
      snprintf(message, sizeof(message), "Watchdog: %s (pthread id: %x, tid: %u) expired; ",
               name_.c_str(), static_cast<unsigned>(handle_), static_cast<unsigned>(tid_));
  // snprintf returns the length it needed, so a name too long for the buffer skips the second part
  // instead of writing past the end.
  if (n > 0 && n < static_cast<int>(sizeof(message))) {
    snprintf(message + n, sizeof(message) - n,
             "Thread id %d last called Alive() %ds ago (%02d:%02d:%02d) timeout is %d\n",
             static_cast<int>(tid_), static_cast<int>((now - last_alive_) / kUnitsPerSecond),
             local.tm_hour, local.tm_min, local.tm_sec,
             static_cast<int>(timeout_ / kUnitsPerSecond));
  }
  ABSL_RAW_LOG(ERROR, "%s", message);
  DumpStack();
  LOG(FATAL) << message;
}
