// WatchDog: watches one thread that promises to call Alive() at least once
// per time-out. There is no watchdog thread: whichever watched thread calls
// Alive() after the one-second check interval scans every dog, so a hang is
// noticed while some other watched thread still makes progress. An expired
// dog runs its callback or, without one, writes a report with the thread's
// stack and ends the process. A dog marked idle (a worker waiting for work)
// never expires.
#ifndef THREAD_WATCHDOG_H_
#define THREAD_WATCHDOG_H_

#include <pthread.h>
#include <stdint.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "thread/callback.h"

class WatchDog {
 public:
  // `timeout_sec` must be at least 1 (fatal otherwise). Watches the calling
  // thread until the first Alive() names the watched thread.
  WatchDog(const std::string& name, int64_t timeout_sec);
  // Waits while another thread runs this dog's callback (not when called
  // from inside that callback).
  virtual ~WatchDog();
  WatchDog(const WatchDog&) = delete;
  WatchDog& operator=(const WatchDog&) = delete;

  // The watched thread's promise; also clears the idle mark.
  void Alive();
  // Before blocking for work: the dog cannot expire until the next Alive().
  void SetIdle() { idle_ = true; }
  // Null or repeatable (fatal otherwise); the dog shares ownership with any
  // run in progress.
  void SetCallback(Callback1<WatchDog*>* callback);
  // Writes the watched thread's stack report to standard error.
  void DumpStack() const;

  const std::string& name() const { return name_; }

 private:
  void ExpireAndDie(int64_t now);

  std::string name_;
  pid_t tid_;
  pthread_t handle_;
  bool tid_from_alive_ = false;
  int64_t timeout_;  // in clock units
  int64_t deadline_;
  int64_t last_alive_;
  int64_t slack_ = 0;
  bool idle_ = false;
  pid_t handling_tid_ = 0;
  std::shared_ptr<Callback1<WatchDog*>> callback_;
  int32_t dogs_index_ = -1;
  uint32_t generation_ = 0;
};

#endif  // THREAD_WATCHDOG_H_
