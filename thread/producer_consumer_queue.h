// ProducerConsumerQueue: a blocking FIFO of Closure pointers between producers
// and worker threads. Each waiting consumer sleeps on its own condition
// variable; a put wakes the consumer that began waiting most recently, and
// wakes nobody when consumers already woken will take the items present.
// Capacity 0x7FFFFFFF means unbounded. Null pointers are valid items.
// A successful put passes ownership of the closure to the queue, Get passes
// it to the caller; closures still queued when the queue is destroyed are
// deleted with it.
#ifndef THREAD_PRODUCER_CONSUMER_QUEUE_H_
#define THREAD_PRODUCER_CONSUMER_QUEUE_H_

#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <mutex>

class Closure;

class ThreadWorkerQueue {
 public:
  virtual ~ThreadWorkerQueue() = default;
  virtual void Put(Closure* item) = 0;
  virtual void PutWithoutLimit(Closure* item) = 0;
  virtual bool TryPut(Closure* item) = 0;
  virtual bool TryPutIfWaiter(Closure* item) = 0;
  virtual Closure* Get() = 0;
  virtual int32_t count() const = 0;
  virtual int32_t capacity() const = 0;
};

class ProducerConsumerQueue : public ThreadWorkerQueue {
 public:
  static constexpr int32_t kUnbounded = 0x7FFFFFFF;

  // `capacity` must be greater than 0 (fatal "n > 0").
  explicit ProducerConsumerQueue(int32_t capacity);
  // Deletes the closures still queued.
  ~ProducerConsumerQueue() override;
  ProducerConsumerQueue(const ProducerConsumerQueue&) = delete;
  ProducerConsumerQueue& operator=(const ProducerConsumerQueue&) = delete;

  // Adds, waiting while a bounded queue is full.
  void Put(Closure* item) override;
  // Adds whatever the count.
  void PutWithoutLimit(Closure* item) override;
  // Adds only while count < capacity; false leaves the item with the caller.
  bool TryPut(Closure* item) override;
  // Adds only when a consumer already waiting will take it (count < waiting
  // consumers, and count < capacity).
  bool TryPutIfWaiter(Closure* item) override;
  // Removes and returns the oldest item, waiting while the queue is empty.
  Closure* Get() override;
  int32_t count() const override;
  int32_t capacity() const override { return capacity_; }
  // Consumers inside Get.
  int32_t waiting_consumers() const;

 private:
  struct Waiter {
    std::condition_variable cv;
    bool woken = false;
    Waiter* prev = nullptr;
    Waiter* next = nullptr;
  };

  // Needs mu_.
  void AddLocked(Closure* item);

  mutable std::mutex mu_;
  Waiter waiters_;  // sentinel of the circular waiter list
  std::condition_variable not_full_;
  int32_t count_ = 0;
  const int32_t capacity_;
  int32_t waiting_ = 0;
  int32_t pending_wakeups_ = 0;
  std::deque<Closure*> items_;
};

#endif  // THREAD_PRODUCER_CONSUMER_QUEUE_H_
