/*
 * Measures seconds from a monotonic base that the first StartClock stores through call_once, and
 * converts seconds to whole milliseconds.
 */
#include "ocr/scene/line_detector/engine_clock.h"

#include <time.h>

#include <mutex>

namespace kyro {

namespace {

double g_time_base = 0.0;
std::once_flag g_clock_once;

double SinceBase() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) - g_time_base + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

void StartClock() {
  // The base starts at 0, so this stores the current time.
  std::call_once(g_clock_once, [] { g_time_base = SinceBase(); });
}

double ElapsedSeconds() { return SinceBase(); }

uint64_t SecondsToMilliseconds(double x) {
  double ms = x * 1000.0;
  if (!(ms > 0.0)) return 0;
  // The literal rounds to 2^64 as a double; casting a value that large to uint64_t would be
  // undefined.
  if (ms >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(ms);
}

}  // namespace kyro
