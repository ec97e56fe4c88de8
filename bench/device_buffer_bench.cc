// Device buffers of the host API over the fake ION allocator (memfd
// buffers), each against a named reference in the same binary; the ratios
// are printed after the table:
//  - create, lock and delete of ION buffers against malloc/free of the same
//    size (why buffers of up to 1024 bytes stay malloc'd);
//  - filling a 12 MP 16-bit ION buffer through its mapping against memcpy
//    into heap memory;
//  - job-queue Enqueue-to-run latency against a bare condition-variable
//    ping-pong between two threads.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "benchmark/benchmark.h"
#include "host_sw/api/device_buffer.h"
#include "host_sw/api/job_queue.h"
#include "platform/fake_ion/fake_ion.h"

namespace {

constexpr size_t k12MpBytes = size_t{4000} * 3000 * 2;

void InstallIon() {
  static const bool installed = [] {
    platform::RegisterFakeDevice(fake_ion::kPath, &fake_ion::Instance());
    return true;
  }();
  (void)installed;
}

void BM_IonCreateLockDelete(benchmark::State& state) {
  InstallIon();
  const uint64_t size = static_cast<uint64_t>(state.range(0));
  for (auto _ : state) {
    OskDeviceBufferHandle buffer = nullptr;
    if (OskQuarnCreateDeviceBufferSimple(size, 0, &buffer) != OSK_SUCCESS) {
      state.SkipWithError("create failed");
      break;
    }
    void* address = nullptr;
    OskQuarnLockDeviceBuffer(buffer, &address);
    benchmark::DoNotOptimize(address);
    OskQuarnDeleteDeviceBuffer(buffer);
  }
}
BENCHMARK(BM_IonCreateLockDelete)->Arg(4096)->Arg(1 << 20);

void BM_MallocFree(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = malloc(size);
    benchmark::DoNotOptimize(p);
    free(p);
  }
}
BENCHMARK(BM_MallocFree)->Arg(4096)->Arg(1 << 20);

void BM_IonFill12Mp(benchmark::State& state) {
  InstallIon();
  std::vector<uint8_t> source(k12MpBytes, 0x5a);
  OskDeviceBufferHandle buffer = nullptr;
  if (OskQuarnCreateDeviceBufferSimple(k12MpBytes, 0, &buffer) != OSK_SUCCESS) {
    state.SkipWithError("create failed");
    return;
  }
  void* address = nullptr;
  OskQuarnLockDeviceBuffer(buffer, &address);
  for (auto _ : state) {
    memcpy(address, source.data(), k12MpBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * k12MpBytes);
  OskQuarnUnlockDeviceBuffer(buffer);
  OskQuarnDeleteDeviceBuffer(buffer);
}
BENCHMARK(BM_IonFill12Mp)->Unit(benchmark::kMillisecond);

void BM_MemcpyHeap12Mp(benchmark::State& state) {
  std::vector<uint8_t> source(k12MpBytes, 0x5a);
  std::vector<uint8_t> destination(k12MpBytes, 0);
  for (auto _ : state) {
    memcpy(destination.data(), source.data(), k12MpBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * k12MpBytes);
}
BENCHMARK(BM_MemcpyHeap12Mp)->Unit(benchmark::kMillisecond);

// One item from Enqueue until its completion reaches the caller.
void BM_JobQueueEnqueueToRun(benchmark::State& state) {
  JobQueue queue;
  queue.set_timeout(absl::Seconds(10));
  const JobQueueItem item([](JobQueueItem*) { return OSK_SUCCESS; });
  JobQueueItem done;
  for (auto _ : state) {
    queue.Enqueue(item);
    if (queue.WaitForCompletion(&done) != OSK_SUCCESS) {
      state.SkipWithError("wait failed");
      break;
    }
  }
}
BENCHMARK(BM_JobQueueEnqueueToRun)->UseRealTime();

// The same hand-over with a bare mutex and two condition variables.
void BM_ConditionVariablePingPong(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable to_worker;
  std::condition_variable to_caller;
  int64_t sent = 0;
  int64_t answered = 0;
  bool stop = false;
  std::thread worker([&] {
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
      to_worker.wait(lock, [&] { return stop || sent > answered; });
      if (stop) return;
      answered = sent;
      to_caller.notify_one();
    }
  });
  for (auto _ : state) {
    std::unique_lock<std::mutex> lock(mutex);
    ++sent;
    to_worker.notify_one();
    to_caller.wait(lock, [&] { return answered == sent; });
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  to_worker.notify_one();
  worker.join();
}
BENCHMARK(BM_ConditionVariablePingPong)->UseRealTime();

// Prints the table and keeps each run's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatio(const std::string& name, const std::string& reference) const {
    auto a = times_.find(name);
    auto b = times_.find(reference);
    if (a == times_.end() || b == times_.end() || b->second <= 0) return;
    printf("ratio %s / %s = %.2f\n", name.c_str(), reference.c_str(), a->second / b->second);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("BM_IonCreateLockDelete/4096", "BM_MallocFree/4096");
  reporter.PrintRatio("BM_IonCreateLockDelete/1048576", "BM_MallocFree/1048576");
  reporter.PrintRatio("BM_IonFill12Mp", "BM_MemcpyHeap12Mp");
  reporter.PrintRatio("BM_JobQueueEnqueueToRun/real_time",
                      "BM_ConditionVariablePingPong/real_time");
  benchmark::Shutdown();
  return 0;
}
