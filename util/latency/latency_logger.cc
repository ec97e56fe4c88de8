/*
 * Appends timed events to a bounded protobuf list under a mutex.
 */
#include "util/latency/latency_logger.h"

#include "base/logging.h"

namespace nlp {
namespace glossar {
namespace logging {

void LatencyLogger::LogSessionMetric(EventLatency::Event event, int64_t start_time_ms,
                                     int64_t end_time_ms) {
  std::lock_guard<std::mutex> lock(mu_);
  // The size check and the append share one lock, so concurrent callers cannot exceed the limit;
  // later events are dropped.
  if (event_latencies_.size() < kMaxEvents) {
    EventLatency* e = event_latencies_.Add();
    e->set_event(event);
    e->mutable_duration()->set_start_time_ms(start_time_ms);
    e->mutable_duration()->set_end_time_ms(end_time_ms);
    return;
  }
  VLOG(1) << "Maximum session metrics size reached. Ignoring subgsequent logging calls.";
}

}  // namespace logging
}  // namespace glossar
}  // namespace nlp
