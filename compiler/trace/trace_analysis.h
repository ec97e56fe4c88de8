// Trace vocabulary of the stencil processors: program locations, register
// trace records and the per-processor register rename reports.
#ifndef COMPILER_TRACE_TRACE_ANALYSIS_H_
#define COMPILER_TRACE_TRACE_ANALYSIS_H_

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

// A place in a program: stage (for rename reports the decimal STP id),
// program counter (all ones: none) and register name.
struct TraceLocation {
  static constexpr uint64_t kNoPc = ~uint64_t{0};

  bool operator<(const TraceLocation& o) const {
    return std::tie(stage, pc, reg) < std::tie(o.stage, o.pc, o.reg);
  }

  std::string stage;
  uint64_t pc = kNoPc;
  std::string reg;
};

// "stage:<stage> pc:<pc> reg:<reg>".
std::ostream& operator<<(std::ostream& os, const TraceLocation& location);

// One program launch on one STP.
struct TraceLaunch {
  std::string name;
  int64_t tag = 0;
  int32_t launch = 0;  // launches of this STP before this one
};

// The value of one register at one location, a block of columns x rows.
struct RegisterTraceRecord {
  // Stands for a value that is not known.
  static constexpr int64_t kUnknownValue = INT64_MAX;

  TraceLocation location;
  int32_t launch = -1;   // -1: none
  TraceLocation source;  // source.pc == kNoPc: none
  int32_t bits = 0;
  int32_t columns = 0;
  int32_t rows = 0;
  std::vector<int64_t> values;  // row after row; at least one, rows x columns when both > 0
};

// The location, " bits:", the source and launch when present, then the values
// in zero-filled lower-case hex (one value when the block is uniform).
std::ostream& operator<<(std::ostream& os, const RegisterTraceRecord& record);

class TraceAnalysis {
 public:
  // Writes "stp<id>_launch<n>.rename" in `trace_directory` for every launch:
  // "NAME " and the program name ("@tag" when the tag is not 0), then one line
  // "<from> <to>" for each rename whose target stage names that STP. Renames
  // for other STPs are dropped. A file that cannot be created is fatal.
  static void WriteReport(const std::map<int32_t, TraceLaunch>& launches,
                          const std::map<TraceLocation, TraceLocation>& renames,
                          const std::string& trace_directory);
};

#endif  // COMPILER_TRACE_TRACE_ANALYSIS_H_
