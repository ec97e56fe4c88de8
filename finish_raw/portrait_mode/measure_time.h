// Opt-in wall-clock timing of code scopes, logged with running averages.
#ifndef FINISH_RAW_PORTRAIT_MODE_MEASURE_TIME_H_
#define FINISH_RAW_PORTRAIT_MODE_MEASURE_TIME_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace lumiform {

// The times of one scope site, shared by every pass through it.
struct TimingAccumulator {
  std::mutex mu;
  double total_seconds = 0.0;
  int64_t count = 0;
};

// The process-wide switch (off at start) and the filter (empty at start):
// comma-separated parts of source paths whose scopes are timed; an empty
// entry, or an empty filter, matches every path. Safe from any thread.
void SetTimingEnabled(bool enabled);
void SetTimingFilter(const std::string& filter);

// Whether scopes in the source file `path` are timed now.
bool TimingWanted(const char* path);

// Times its own life and, when it ends, adds the time to `accumulator` and
// logs at INFO: label " TIMES: [Curr: " ms " ms, Avg: " ms " ms, " count
// " calls]". The accumulator must not be null (a fatal check) and must outlive
// the scope.
class TimedScope {
 public:
  TimedScope(const char* label, TimingAccumulator* accumulator);
  ~TimedScope();
  TimedScope(const TimedScope&) = delete;
  TimedScope& operator=(const TimedScope&) = delete;

 private:
  const char* label_;
  TimingAccumulator* accumulator_;
  std::chrono::steady_clock::time_point start_;
};

// A scope for `label` when timing is wanted for `path`, else null.
// `accumulator` is the site's own, created on first use.
std::unique_ptr<TimedScope> MaybeTimedScope(const char* label, const char* path,
                                            TimingAccumulator* (*accumulator)());

}  // namespace lumiform

// Times the rest of the enclosing block under `label` (a string literal).
#define LUMIFORM_TIMED_SCOPE(var, label)                                                          \
  std::unique_ptr<::lumiform::TimedScope> var = ::lumiform::MaybeTimedScope(label, __FILE__, [] { \
    static ::lumiform::TimingAccumulator* site = new ::lumiform::TimingAccumulator;               \
    return site;                                                                                  \
  })

#endif  // FINISH_RAW_PORTRAIT_MODE_MEASURE_TIME_H_
