/*
 * Decides whether a source path is timed and measures the scopes that are. MaybeTimedScope asks
 * TimingWanted first and creates a TimedScope only on a match; its destructor adds the elapsed
 * time to the site's shared accumulator and logs the running average.
 */
#include "finish_raw/portrait_mode/measure_time.h"

#include <atomic>

#include "base/logging.h"

namespace lumiform {
namespace {

std::atomic<bool> g_enabled{false};

// The mutex and the filter string are never deleted, so a scope opened during static destruction
// can still use them.
std::mutex& FilterMutex() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

std::string& Filter() {
  static std::string* filter = new std::string;
  return *filter;
}

}  // namespace

void SetTimingEnabled(bool enabled) { g_enabled = enabled; }

void SetTimingFilter(const std::string& filter) {
  std::lock_guard<std::mutex> lock(FilterMutex());
  Filter() = filter;
}

bool TimingWanted(const char* path) {
  if (!g_enabled) return false;
  std::string filter;
  {
    std::lock_guard<std::mutex> lock(FilterMutex());
    filter = Filter();
  }
  if (filter.empty()) return true;
  const std::string file = path != nullptr ? path : "";
  size_t start = 0;
  while (true) {
    const size_t comma = filter.find(',', start);
    // For the last entry comma is npos and the length runs past the end, so substr takes the rest:
    // "nowhere," gives "nowhere", then an empty entry.
    const std::string entry = filter.substr(start, comma - start);
    if (file.find(entry) != std::string::npos) return true;  // "" matches any path
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

TimedScope::TimedScope(const char* label, TimingAccumulator* accumulator)
    : label_(label), accumulator_(accumulator), start_(std::chrono::steady_clock::now()) {
  CHECK(accumulator_);
}

TimedScope::~TimedScope() {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // Total and count are copied under one lock so that the logged average belongs to this pass, and
  // the logging itself runs outside the lock.
  double total;
  int64_t count;
  {
    std::lock_guard<std::mutex> lock(accumulator_->mu);
    accumulator_->total_seconds += seconds;
    total = accumulator_->total_seconds;
    count = ++accumulator_->count;
  }
  LOG(INFO) << label_ << " TIMES: [Curr: " << seconds * 1000 << " ms, "
            << "Avg: " << total * 1000 / std::max<int64_t>(count, 1) << " ms, " << count
            << " calls]";
}

std::unique_ptr<TimedScope> MaybeTimedScope(const char* label, const char* path,
                                            TimingAccumulator* (*accumulator)()) {
  if (!TimingWanted(path)) return nullptr;
  return std::make_unique<TimedScope>(label, accumulator());
}

}  // namespace lumiform
