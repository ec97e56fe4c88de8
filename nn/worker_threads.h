// Worker threads of the split float products. The count comes from an
// override, else the environment variable TESSEL_NUM_THREADS, else the number
// of configured processors; it is kept between 1 and the processor count, so
// a stray value can neither start unbounded threads nor turn products off.
#ifndef NN_WORKER_THREADS_H_
#define NN_WORKER_THREADS_H_

#include <stdint.h>

#include <functional>
#include <vector>

namespace norvane {
namespace tessel {

// The worker-thread count (at least 1). The environment variable and the
// processor count are read once, on first use.
int32_t GetWorkerThreadCount();

// A host setting that takes precedence over the environment; 0 removes it.
void SetWorkerThreadCountOverride(int32_t count);

namespace internal {

// TESSEL_NUM_THREADS parsed like strtol in base 10 (leading white space and a
// sign accepted, trailing text ignored, saturated to the 32-bit range); 0 when
// null or without digits.
int32_t ParseThreadCount(const char* text);
// `requested` kept between 1 and `processors`.
int32_t ClampThreadCount(int64_t requested, int32_t processors);

// Runs the first task on the calling thread and every other one on its own
// pool worker (an idle one, else one started then and kept until the
// process ends), and returns when all have finished; a task whose worker
// has not begun it by the time the first one is done runs on the calling
// thread instead. Every task runs exactly once. Concurrent calls run at
// once, each on workers of its own.
void RunOnSplitWorkers(const std::vector<std::function<void()>>& tasks);
// How many pool workers have been started so far.
int32_t SplitWorkerCount();

}  // namespace internal
}  // namespace tessel
}  // namespace norvane

#endif  // NN_WORKER_THREADS_H_
