// ThreadPool: a fixed number of worker threads fed by one unbounded
// ProducerConsumerQueue; a thread::Executor. Configure it (thread options,
// name prefix, watchdog) before StartWorkers; work may be added before and
// after. The destructor hands pending delayed work to the queue, lets the
// workers run everything queued, and joins them; it must not run on one of
// the pool's own workers. A pool that never started deletes the queued
// closures unrun.
#ifndef THREAD_THREAD_POOL_H_
#define THREAD_THREAD_POOL_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "thread/add_after_helper.h"
#include "thread/callback.h"
#include "thread/executor.h"
#include "thread/producer_consumer_queue.h"
#include "thread/thread.h"
#include "thread/thread_options.h"

class WatchDog;
class ThreadPool;

class AbstractThreadPool : public thread::Executor {
 public:
  virtual void StartWorkers() = 0;
  virtual void SetWatchdogTimeout(int64_t seconds) = 0;
  virtual void SetWatchdogCallback(Callback1<WatchDog*>* callback) = 0;
  virtual int64_t watchdog_timeout() const = 0;
  virtual ThreadOptions thread_options() const = 0;
  virtual int queue_size() const = 0;
  virtual int queue_capacity() const = 0;
  virtual std::string thread_name_prefix() const = 0;
  virtual void SetStackSize(int64_t bytes) = 0;
  virtual void SetFIFOScheduling() = 0;
  virtual void SetNiceLevel(int32_t level) = 0;
  virtual void SetThreadNamePrefix(const std::string& prefix) = 0;
  virtual void SetWatchdogCallback(Closure* closure) = 0;
};

class ThreadPoolWorker : public Thread {
 public:
  ThreadPoolWorker(ThreadPool* pool, const ThreadOptions& options, const std::string& prefix);
  void set_queue(ProducerConsumerQueue* queue) { queue_ = queue; }

 protected:
  void Run() override;

 private:
  ProducerConsumerQueue* queue_ = nullptr;
  ThreadPool* pool_;
};

class ThreadPool : public AbstractThreadPool {
 public:
  // `num_threads` 0 means 1; negative is fatal.
  explicit ThreadPool(int num_threads);
  ThreadPool(const std::string& name_prefix, int num_threads);
  ~ThreadPool() override;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Once (fatal otherwise).
  void StartWorkers() override;

  // Executor operations. Add never blocks (the queue is unbounded);
  // TryAddToIdleWorker succeeds only while a worker waits for work.
  void Add(Closure* closure) override;
  bool TryAdd(Closure* closure) override;
  bool TryAddToIdleWorker(Closure* closure) override;
  void AddAfter(int32_t delay_ms, Closure* closure) override;
  int num_pending_closures() const override;
  using thread::Executor::Add;
  using thread::Executor::TryAdd;
  using thread::Executor::TryAddToIdleWorker;

  // Settings, each fatal after StartWorkers. A time-out of at least 1 second
  // gives each worker a watchdog; callbacks must be null or repeatable and
  // are owned by the pool.
  void SetWatchdogTimeout(int64_t seconds) override;
  void SetWatchdogCallback(Callback1<WatchDog*>* callback) override;
  void SetWatchdogCallback(Closure* closure) override;
  void SetStackSize(int64_t bytes) override;
  void SetFIFOScheduling() override;
  void SetNiceLevel(int32_t level) override;
  // Fatal for an invalid prefix.
  void SetThreadNamePrefix(const std::string& prefix) override;

  int64_t watchdog_timeout() const override { return watchdog_timeout_; }
  ThreadOptions thread_options() const override { return options_; }
  int queue_size() const override { return queue_->count(); }
  int queue_capacity() const override { return queue_->capacity(); }
  std::string thread_name_prefix() const override { return name_prefix_; }

 private:
  friend class ThreadPoolWorker;
  void Init(int num_threads);
  void PutWithoutLimit(Closure* closure) { queue_->PutWithoutLimit(closure); }

  std::unique_ptr<ProducerConsumerQueue> queue_;
  std::vector<std::unique_ptr<ThreadPoolWorker>> workers_;
  bool started_ = false;
  ThreadOptions options_;
  int64_t watchdog_timeout_ = 0;
  std::unique_ptr<Callback1<WatchDog*>> watchdog_callback_;
  std::string name_prefix_;
  std::unique_ptr<thread::AddAfterHelper> add_after_helper_;
};

#endif  // THREAD_THREAD_POOL_H_
