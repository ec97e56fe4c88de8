// The process-wide profile writer. Modules record timed events, device-buffer
// events and performance-monitor settings; while a profile is open each event
// becomes one profiler::ProfilerTimeslice record of the profile file, written
// as its varint32 byte length followed by its bytes (protobuf's delimited
// stream form), with no header or trailer.
//
// Every function is thread-safe. The profiler exists from static
// initialisation to process exit; its clock starts then, so a record's
// `end_time` counts microseconds from process start. Records stay in a
// buffer until it fills, the profile is switched or stopped, or the process
// exits normally.
#ifndef HARDWARE_PROFILER_PROFILER_H_
#define HARDWARE_PROFILER_PROFILER_H_

#include <stdint.h>

#include <string>

#include "hardware/profiler/profiler.pb.h"

namespace hardware {

// Opens `path` as the profile file: created with mode 0600 when missing and
// truncated when present. Returns true when records now go to `path`,
// including when it already was the open profile (which is kept, not
// reopened). A profile open on another path is flushed and closed once the
// new one is open. Returns false when `path` cannot be opened; the open
// profile, if any, then stays the output. Nothing is logged.
bool StartProfiler(const std::string& path);

// Flushes and closes the open profile; nothing happens when none is open.
void StopProfiler();

// Whether a profile is open. Callers may skip building their texts when not.
bool IsProfilerEnabled();

// Records an event of `type` (a profiler::MosaroTimeslice::EventType value;
// numbers it does not list are written as given) that took `elapsed_time`
// microseconds. Dropped when no profile is open.
void RecordProfilerEvent(int32_t type, int64_t elapsed_time, const std::string& log_info,
                         const std::string& description, bool skip_parsing);

// Records a device-buffer event: a buffer of `size_bytes` changed the
// allocated total by `difference` (negative on release). Dropped when no
// profile is open.
void RecordDeviceBufferEvent(int32_t type, uint64_t size_bytes, int64_t difference,
                             const std::string& log_info, const std::string& description,
                             bool skip_parsing);

// Records a PMON_CONFIGS event carrying `configs` whole. The record only
// borrows `configs` for the write: it is neither copied nor changed, and the
// caller keeps it. No other thread may use `configs` during the call.
void RecordPerformanceMonitorEvent(const proto::PerformanceMonitorConfigs& configs);

// The process-wide log-info text that recorders pass along; starts empty and
// keeps its last value.
void SetProfilerLogInfo(const std::string& text);
std::string GetProfilerLogInfo();

}  // namespace hardware

#endif  // HARDWARE_PROFILER_PROFILER_H_
