/*
 * Checks the queue's wake order, its conditional and bounded puts and its ownership of leftover
 * closures, using real threads. Consumers are first brought to a known waiting state by polling
 * waiting_consumers, and deletions are counted through an atomic shared by the Tagged closures.
 */
#include "thread/producer_consumer_queue.h"

#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "thread/callback.h"

namespace {

// A closure that counts its deletion and knows its tag.
class Tagged : public Closure {
 public:
  Tagged(int tag, std::atomic<int>* deleted) : Closure(false), tag(tag), deleted(deleted) {}
  ~Tagged() override { ++*deleted; }
  bool IsRepeatable() const override { return true; }
  void CheckRepeatable() const override {}
  void Run() override {}
  const int tag;
  std::atomic<int>* deleted;
};

// Get raises the waiting count and links its Waiter in one hold of the mutex, so on an empty queue
// a counted consumer is already on the list.
void WaitForWaiters(const ProducerConsumerQueue& q, int n) {
  while (q.waiting_consumers() < n) usleep(1000);
}

TEST(ProducerConsumerQueueTest, PutWakesTheLatestWaiterFirst) {
  ProducerConsumerQueue q(ProducerConsumerQueue::kUnbounded);
  std::atomic<int> deleted{0};
  std::atomic<int> first_taker{-1};
  std::vector<std::thread> consumers;
  for (int i = 0; i < 3; ++i) {
    consumers.emplace_back([&, i] {
      Closure* item = q.Get();
      int expected = -1;
      first_taker.compare_exchange_strong(expected, i);
      delete item;
    });
    WaitForWaiters(q, i + 1);  // consumer i is waiting before i + 1 starts
  }
  // Consumers 0, 1 and 2 began waiting in that order, so this put wakes 2. The next puts wait
  // until it has recorded itself, or consumer 1 could win the exchange.
  q.Put(new Tagged(0, &deleted));
  while (first_taker.load() < 0) usleep(1000);
  EXPECT_EQ(2, first_taker.load());
  q.Put(new Tagged(1, &deleted));
  q.Put(new Tagged(2, &deleted));
  for (auto& c : consumers) c.join();
  EXPECT_EQ(3, deleted.load());
  EXPECT_EQ(0, q.count());
}

TEST(ProducerConsumerQueueTest, TryPutIfWaiterNeedsAWaitingConsumer) {
  ProducerConsumerQueue q(ProducerConsumerQueue::kUnbounded);
  std::atomic<int> deleted{0};
  Tagged item(0, &deleted);
  EXPECT_FALSE(q.TryPutIfWaiter(&item));  // empty, but nobody waits
  std::thread consumer([&] { EXPECT_EQ(&item, q.Get()); });
  WaitForWaiters(q, 1);
  EXPECT_TRUE(q.TryPutIfWaiter(&item));
  consumer.join();
  // One waiter already has an item on its way: a second one would not be taken.
  std::thread consumer2([&] { EXPECT_EQ(nullptr, q.Get()); });
  WaitForWaiters(q, 1);
  EXPECT_TRUE(q.TryPutIfWaiter(nullptr));
  // Refused whether or not the consumer has run: count 1 against 1 waiting before it takes the
  // item, 0 against 0 after.
  EXPECT_FALSE(q.TryPutIfWaiter(nullptr));
  consumer2.join();
  EXPECT_EQ(0, q.count());
}

TEST(ProducerConsumerQueueTest, BoundedQueueBlocksAndRefuses) {
  ProducerConsumerQueue q(1);
  q.Put(nullptr);
  EXPECT_FALSE(q.TryPut(nullptr));
  std::atomic<bool> put_done{false};
  std::thread producer([&] {
    q.Put(nullptr);
    put_done = true;
  });
  // Gives the producer time to reach the wait inside Put.
  usleep(20000);
  EXPECT_FALSE(put_done.load());  // still blocked: the queue is full
  EXPECT_EQ(nullptr, q.Get());
  producer.join();
  EXPECT_EQ(1, q.count());
  q.PutWithoutLimit(nullptr);
  EXPECT_EQ(2, q.count());
}

TEST(ProducerConsumerQueueTest, DestructorDeletesQueuedClosures) {
  std::atomic<int> deleted{0};
  {
    ProducerConsumerQueue q(ProducerConsumerQueue::kUnbounded);
    for (int i = 0; i < 3; ++i) q.Put(new Tagged(i, &deleted));
    q.Put(nullptr);
    // Get returns the closure with tag 0; the destructor then deletes the other two and the null,
    // which delete ignores, giving 3.
    delete q.Get();
    EXPECT_EQ(1, deleted.load());
  }
  EXPECT_EQ(3, deleted.load());
}

TEST(ProducerConsumerQueueDeathTest, ZeroCapacityIsFatal) {
  EXPECT_DEATH(ProducerConsumerQueue q(0), "Check failed: n > 0");
}

}  // namespace
