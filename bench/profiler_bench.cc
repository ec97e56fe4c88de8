// RecordProfilerEvent into a profile file, against the reference of
// protobuf's CodedOutputStream writing the same record, built once, into a
// file (length prefix and body). The ratio is the cost of building the
// record, taking the clock and the profiler's mutex on every event.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "benchmark/benchmark.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl.h"
#include "hardware/profiler/profiler.h"

namespace {

using profiler::MosaroTimeslice;

const char kLogInfo[] = "finish_raw stripe 3";
const char kDescription[] = "ApplyRawHDR";

std::string TempPath(const char* name) {
  const char* dir = getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/" + name;
}

void BM_CodedStreamPrebuiltRecord(benchmark::State& state) {
  profiler::ProfilerTimeslice record;
  record.set_end_time(123456789);
  record.set_elapsed_time(250);
  record.set_description(kDescription);
  record.set_skip_parsing(false);
  MosaroTimeslice* m = record.MutableExtension(MosaroTimeslice::mosaro);
  m->set_type(MosaroTimeslice::AP_READ);
  m->set_log_info(kLogInfo);
  const std::string path = TempPath("profiler_bench_reference");
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    state.SkipWithError("cannot open the reference file");
    return;
  }
  {
    google::protobuf::io::FileOutputStream file(fd);
    file.SetCloseOnDelete(true);
    google::protobuf::io::CodedOutputStream coded(&file);
    const uint32_t size = static_cast<uint32_t>(record.ByteSizeLong());
    for (auto _ : state) {
      coded.WriteVarint32(size);
      record.SerializeWithCachedSizes(&coded);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
  }
  unlink(path.c_str());
}
BENCHMARK(BM_CodedStreamPrebuiltRecord);

void BM_RecordProfilerEvent(benchmark::State& state) {
  const std::string path = TempPath("profiler_bench_profile");
  if (!hardware::StartProfiler(path)) {
    state.SkipWithError("cannot open the profile");
    return;
  }
  const std::string log_info = kLogInfo;
  const std::string description = kDescription;
  for (auto _ : state) {
    hardware::RecordProfilerEvent(MosaroTimeslice::AP_READ, 250, log_info, description, false);
  }
  hardware::StopProfiler();
  unlink(path.c_str());
}
BENCHMARK(BM_RecordProfilerEvent);

}  // namespace
