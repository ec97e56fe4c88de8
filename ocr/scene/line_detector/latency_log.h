// Where the engine reports how long its recognition stages took: the
// engine stays free of the session-metrics types, and a caller that keeps a
// session logger passes an adapter to it.
#ifndef OCR_SCENE_LINE_DETECTOR_LATENCY_LOG_H_
#define OCR_SCENE_LINE_DETECTOR_LATENCY_LOG_H_

#include <cstdint>

namespace kyro {

// Event codes the engine reports in mode 4.
constexpr int32_t kLatencyEventRecognition = 2;  // start of DoOCR to the frozen glyph lists
constexpr int32_t kLatencyEventWords = 3;        // the word steps

class LatencyLog {
 public:
  virtual ~LatencyLog() = default;
  // One stage of `event` from start_ms to end_ms (engine clock).
  virtual void LogSessionMetric(int32_t event, uint64_t start_ms, uint64_t end_ms) = 0;
};

}  // namespace kyro

#endif  // OCR_SCENE_LINE_DETECTOR_LATENCY_LOG_H_
