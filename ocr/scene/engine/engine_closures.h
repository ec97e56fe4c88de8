// Pooled work of the OCR engine: each operation that runs items in parallel
// starts its own pool and destroys it before returning.
#ifndef OCR_SCENE_ENGINE_ENGINE_CLOSURES_H_
#define OCR_SCENE_ENGINE_ENGINE_CLOSURES_H_

#include <vector>

#include "thread/callback.h"

namespace ocr {
namespace scene {

// Upper bound on the workers of one engine pool; thread counts come from
// configuration files and from Java.
constexpr int kMaxEngineThreads = 64;

// Runs every one-shot closure of `items` and returns when all have finished.
// With fewer than 2 workers they run on the calling thread, in order; otherwise
// a pool of min(num_workers, kMaxEngineThreads) workers runs them. An item may
// call this again (nested pools).
void RunOnEnginePool(int num_workers, const std::vector<Closure*>& items);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_ENGINE_ENGINE_CLOSURES_H_
