// The engine's clock: one process-wide monotonic time base for stage
// timings.
#ifndef OCR_SCENE_LINE_DETECTOR_ENGINE_CLOCK_H_
#define OCR_SCENE_LINE_DETECTOR_ENGINE_CLOCK_H_

#include <cstdint>

namespace kyro {

// Sets the time base to the current monotonic time. Runs once per process:
// later calls (from any thread) return at once, after the first has stored
// the base.
void StartClock();

// Seconds since the time base (since the clock's epoch before StartClock).
double ElapsedSeconds();

// x * 1000 truncated to an unsigned 64-bit integer (negative or NaN: 0).
uint64_t SecondsToMilliseconds(double x);

}  // namespace kyro

#endif  // OCR_SCENE_LINE_DETECTOR_ENGINE_CLOCK_H_
