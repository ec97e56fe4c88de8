// Pooled work of the OCR engine: each operation that runs items in parallel
// starts its own pool and destroys it before returning.
#ifndef OCR_SCENE_ENGINE_ENGINE_CLOSURES_H_
#define OCR_SCENE_ENGINE_ENGINE_CLOSURES_H_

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
inline Closure* NewLineBatchClosure(LineBatchFunction run, WordRecognizer* recognizer, int a,
                                    int b, int c,
                                    const std::vector<i18n::languages::Language>* languages,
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

// Runs every one-shot closure of `items` and returns when all have finished.
// With fewer than 2 workers they run on the calling thread, in order; otherwise
// a pool of min(num_workers, kMaxEngineThreads) workers runs them. An item may
// call this again (nested pools).
void RunOnEnginePool(int num_workers, const std::vector<Closure*>& items);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_ENGINE_ENGINE_CLOSURES_H_
