// A profiler timer for the span of a scope: when the profiler is writing at
// construction, destruction records one event of its type with the elapsed
// microseconds, its name as the log info and the profiler's current phase
// name as the description. Does nothing when the profiler was off at
// construction.
#ifndef HOST_SW_API_SCOPED_TIMER_H_
#define HOST_SW_API_SCOPED_TIMER_H_

#include <cstdint>
#include <string>

class ScopedTimer {
 public:
  explicit ScopedTimer(int32_t event_type, std::string name = "");
  ~ScopedTimer();

  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;

 private:
  bool enabled_;
  std::string name_;
  bool start_time_valid_ = false;
  int64_t start_time_ = 0;
  bool stop_time_valid_ = false;
  int64_t stop_time_ = 0;
  int32_t event_type_;
};

#endif  // HOST_SW_API_SCOPED_TIMER_H_
