/*
 * Passes closures between threads under one mutex; each put goes through AddLocked, which appends
 * the item and decides whether to wake a consumer. Get links a Waiter on its own stack into a
 * circular list when nothing is queued, and sleeps until a put unlinks it and marks it woken.
 */
#include "thread/producer_consumer_queue.h"

#include "base/logging.h"
#include "thread/callback.h"

ProducerConsumerQueue::ProducerConsumerQueue(int32_t capacity) : capacity_(capacity) {
  const int32_t n = capacity;
  CHECK(n > 0);
  waiters_.prev = waiters_.next = &waiters_;
}

ProducerConsumerQueue::~ProducerConsumerQueue() {
  // The queue owns what it holds; dropping the pointers would leak them.
  for (Closure* item : items_) delete item;
}

void ProducerConsumerQueue::AddLocked(Closure* item) {
  items_.push_back(item);
  const int32_t old = count_;
  count_ = old + 1;
  // With fewer items than wakeups under way, a woken consumer will take this one. With one wakeup
  // pending, old 0 wakes nobody, old 1 wakes another waiter.
  if (waiters_.next == &waiters_ || old < pending_wakeups_) return;
  Waiter* w = waiters_.prev;  // the consumer that began waiting last
  w->prev->next = w->next;
  w->next->prev = w->prev;
  w->prev = w->next = nullptr;
  w->woken = true;
  // Notified with mu_ held, because the Waiter is on the consumer's stack and may be gone once
  // that consumer runs.
  w->cv.notify_one();
  ++pending_wakeups_;
}

void ProducerConsumerQueue::Put(Closure* item) {
  std::unique_lock<std::mutex> lock(mu_);
  if (capacity_ != kUnbounded) not_full_.wait(lock, [this] { return count_ < capacity_; });
  AddLocked(item);
}

void ProducerConsumerQueue::PutWithoutLimit(Closure* item) {
  std::lock_guard<std::mutex> lock(mu_);
  AddLocked(item);
}

bool ProducerConsumerQueue::TryPut(Closure* item) {
  std::lock_guard<std::mutex> lock(mu_);
  if (count_ >= capacity_) return false;
  AddLocked(item);
  return true;
}

bool ProducerConsumerQueue::TryPutIfWaiter(Closure* item) {
  std::lock_guard<std::mutex> lock(mu_);
  if (count_ >= waiting_ || count_ >= capacity_) return false;
  AddLocked(item);
  return true;
}

Closure* ProducerConsumerQueue::Get() {
  std::unique_lock<std::mutex> lock(mu_);
  ++waiting_;
  // Another Get may take the item before the woken consumer runs; that consumer then waits again
  // with a new Waiter.
  while (count_ == 0) {
    Waiter w;
    w.prev = waiters_.prev;
    w.next = &waiters_;
    waiters_.prev->next = &w;
    waiters_.prev = &w;
    w.cv.wait(lock, [&w] { return w.woken; });
    --pending_wakeups_;
  }
  --waiting_;
  Closure* item = items_.front();
  items_.pop_front();
  --count_;
  if (capacity_ != kUnbounded) not_full_.notify_one();
  return item;
}

int32_t ProducerConsumerQueue::count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return count_;
}

int32_t ProducerConsumerQueue::waiting_consumers() const {
  std::lock_guard<std::mutex> lock(mu_);
  return waiting_;
}
