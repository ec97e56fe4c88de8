/*
 * Formats elapsed times into text lines and keeps them in a list guarded by a mutex.
 */
#include "image/timing_table.h"

#include <chrono>
#include <cstdio>

namespace tavik {

double ElapsedSeconds() {
  using Clock = std::chrono::steady_clock;
  // Set once, on the first call, and before the clock is read again below, so no result is
  // negative.
  static const Clock::time_point first = Clock::now();
  return std::chrono::duration<double>(Clock::now() - first).count();
}

void TimingTable::AddElapsedLine(const std::string& label, double start_seconds) {
  if (label.empty()) return;
  const float ms = static_cast<float>((ElapsedSeconds() - start_seconds) * 1000.0);
  // Longer lines are cut to 255 characters.
  char line[256];
  snprintf(line, sizeof(line), "%-60s %7.2f ms", label.c_str(), ms);
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.emplace_back(line);
}

std::vector<std::string> TimingTable::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

}  // namespace tavik
