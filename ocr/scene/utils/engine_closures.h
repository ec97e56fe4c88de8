// Pooled work of the OCR engine: each operation that runs items in parallel
// runs them on the calling thread and the library's kept helper threads
// (ocr/scene/utils/helper_pool.h).
#ifndef OCR_SCENE_UTILS_ENGINE_CLOSURES_H_
#define OCR_SCENE_UTILS_ENGINE_CLOSURES_H_

#include <functional>
#include <string>
#include <vector>

#include "thread/callback.h"

namespace i18n {
namespace languages {
enum Language : unsigned;
}  // namespace languages
}  // namespace i18n

namespace ocr {
namespace scene {

class ComputeResourceManager;
class WordRecognizer;
struct LineBatchData;

// One-shot closures of the engine's pooled work. Each copies its bound values
// (strings included, so the creator's strings may go first), carries the
// creator's execution context while it runs and deletes itself afterwards.

using RecognizerCreationFunction = void (*)(const std::string& class_name,
                                            const std::string& settings,
                                            ComputeResourceManager* resources,
                                            WordRecognizer** slot);
inline Closure* NewRecognizerCreationClosure(RecognizerCreationFunction create,
                                             const std::string& class_name,
                                             const std::string& settings,
                                             ComputeResourceManager* resources,
                                             WordRecognizer** slot) {
  return NewCallback(create, std::string(class_name), std::string(settings), resources, slot);
}

using LineBatchFunction = void (*)(WordRecognizer* recognizer, int a, int b, int c,
                                   const std::vector<i18n::languages::Language>* languages,
                                   LineBatchData* batch);
inline Closure* NewLineBatchClosure(LineBatchFunction run, WordRecognizer* recognizer, int a, int b,
                                    int c, const std::vector<i18n::languages::Language>* languages,
                                    LineBatchData* batch) {
  return NewCallback(run, recognizer, a, b, c, languages, batch);
}

// A member of the engine over one batch of lines (virtual members dispatch).
template <typename Engine, typename List>
Closure* NewEngineMemberClosure(Engine* engine, void (Engine::*member)(List*), List* list) {
  return NewCallback(engine, member, list);
}

// A read-only member, e.g. the character classifier's batch classification.
template <typename Object, typename List>
Closure* NewConstMemberClosure(const Object* object, void (Object::*member)(List*) const,
                               List* list) {
  return NewCallback(object, member, list);
}

// Upper bound on the workers of one engine pool; thread counts come from
// configuration files and from Java.
constexpr int kMaxEngineThreads = 64;

// Runs item(0), ..., item(n - 1) and returns when all have finished, on
// min(num_workers, n, kMaxEngineThreads) threads: the calling thread and
// helpers kept from call to call (RunOnHelpers: each call gets helpers of its
// own, idle or newly started, never ones busy with another call). With fewer than 2
// threads the items run on the calling thread, in order. Otherwise the
// calling thread runs item 0 and then shares the rest, in order, with the
// helpers; put the costliest item first.
//
// A thread costs about as much to start and to join as a short item takes to
// run (on a virtual machine, a tenth of a millisecond each), hence the kept
// helpers. The calling thread is already running, so it takes a share; and
// it takes the longest, so that the others have finished by the time it
// waits for them.
void RunOnCallerAndPool(int num_workers, int n, const std::function<void(int)>& item);

// Runs every one-shot closure of `items` and returns when all have finished,
// as RunOnCallerAndPool does (the first item on the calling thread). An item
// may call this again (nested pools).
void RunOnEnginePool(int num_workers, const std::vector<Closure*>& items);

// As RunOnEnginePool for items that each take milliseconds, such as a line's
// whole reading: every one of the min(num_workers, kMaxEngineThreads) - 1
// helpers is offered the call, however few the items, and the items go to
// those that come first (RunLongItemsOnHelpers).
void RunLongItemsOnEnginePool(int num_workers, const std::vector<Closure*>& items);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_UTILS_ENGINE_CLOSURES_H_
