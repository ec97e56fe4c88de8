// Collects, for one session, how long numbered stages took, as EventLatency
// messages that the logger's owner serialises. At most 2000 events are kept.
#ifndef UTIL_LATENCY_LATENCY_LOGGER_H_
#define UTIL_LATENCY_LATENCY_LOGGER_H_

#include <stdint.h>

#include <mutex>

#include "google/protobuf/repeated_field.h"
#include "util/latency/session_metrics.pb.h"

namespace nlp {
namespace glossar {
namespace logging {

class LatencyLogger {
 public:
  static constexpr int kMaxEvents = 2000;

  // Appends one event (thread-safe); dropped once kMaxEvents are held.
  void LogSessionMetric(EventLatency::Event event, int64_t start_time_ms, int64_t end_time_ms);

  // The events so far, in call order. Not to be used while others log.
  const google::protobuf::RepeatedPtrField<EventLatency>& event_latencies() const {
    return event_latencies_;
  }

 private:
  std::mutex mu_;
  google::protobuf::RepeatedPtrField<EventLatency> event_latencies_;
};

}  // namespace logging
}  // namespace glossar
}  // namespace nlp

#endif  // UTIL_LATENCY_LATENCY_LOGGER_H_
