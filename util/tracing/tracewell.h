// Benchmark trace: named numeric samples collected while tracing is on and
// written as one tracewell.Samples message to "/data/local/tmp/tracewell.pb"
// at the end of each recognition request. Off by default; while off a record
// costs one flag test.
#ifndef UTIL_TRACING_TRACEWELL_H_
#define UTIL_TRACING_TRACEWELL_H_

#include <string>

namespace tracewell {

// Sets the tracing flag only: the store is neither cleared nor written.
void SetTracingEnabled(bool enabled);

// Stores (name, value) after any samples of the same name; at most 1000
// samples are kept between writes (later ones are dropped with a WARNING).
void RecordSample(const std::string& name, float value);

// When tracing is on: writes every stored sample in name order to the trace
// file, replacing it, and empties the store (also when the file cannot be
// written). The file is created afresh and never through a symbolic link, so
// a link planted at the path cannot redirect the write.
void WriteTrace();

// The trace file path (tests point it elsewhere).
void SetTraceFilePathForTesting(const std::string& path);

}  // namespace tracewell

#endif  // UTIL_TRACING_TRACEWELL_H_
