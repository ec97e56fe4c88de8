// WordRecognizer: the base of every word and line recognizer of the OCR
// engine. Recognizers are created by class name from a WordRecognizerSettings
// envelope and the engine's ComputeResourceManager; each owns a chain of
// result mutators that it runs over its candidate lines before returning them.
//
// A recognizer must accept concurrent Recognize calls on different lines.
// Subclasses that honour SetEnableProcessing keep their flag in a
// std::atomic<bool>: the engine's control thread writes it while a
// recognition reads it.
#ifndef OCR_SCENE_RECOGNITION_WORD_RECOGNIZER_H_
#define OCR_SCENE_RECOGNITION_WORD_RECOGNIZER_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "google/protobuf/repeated_field.h"
#include "i18n/languages/internal/languages.h"
#include "ocr/scene/engine/compute_resource_manager.h"
#include "ocr/scene/proto/image_portable.pb.h"
#include "ocr/scene/proto/recognizer_settings.pb.h"
#include "ocr/scene/proto/word_segmenter_portable.pb.h"
#include "ocr/scene/recognition/mutator.h"
#include "util/registration/registerer.h"
#include "util/status/status.h"

struct Pix;
struct Box;

namespace ocr {
namespace scene {

class BeamSearchContext;

class WordRecognizer {
 public:
  WordRecognizer() = default;
  virtual ~WordRecognizer() = default;
  WordRecognizer(const WordRecognizer&) = delete;
  WordRecognizer& operator=(const WordRecognizer&) = delete;

  // Reads one line `box` of `image` into at most `max_results` lines of
  // `results`. `binary_image`, `pass_through` and `languages` are the
  // engine's, handed on unread by the base; `breakpoints`, when not null,
  // seeds a BeamSearchContext. The base is fatal ("Not implemented").
  virtual util::Status Recognize(Pix* image, Pix* binary_image, Box* box,
                                 const std::vector<Breakpoint>* breakpoints, int max_results,
                                 bool flag, void* pass_through, const std::vector<int>* languages,
                                 std::vector<LineBox>* results);

  // As Recognize, with a prepared context (not owned). The base answers
  // UNIMPLEMENTED.
  virtual util::Status RecognizeFromContext(Pix* image, Pix* binary_image, Box* box,
                                            BeamSearchContext* context, int max_results,
                                            void* pass_through, const std::vector<int>* languages,
                                            std::vector<LineBox>* results);

  // Recognize on each line i of the parallel lists (images, binary images,
  // boxes; none null, all of one length, else INVALID_ARGUMENT), into
  // (*results)[i], which is resized to the number of lines. OK when any line
  // succeeded or there are none, else the first failure. `ignored` is not
  // used by the base.
  virtual util::Status RecognizeBatch(const std::vector<Pix*>* images,
                                      const std::vector<Pix*>* binary_images,
                                      const std::vector<Box*>* boxes, int max_results,
                                      void* ignored, const std::vector<int>* languages,
                                      std::vector<std::vector<LineBox>>* results);

  // As RecognizeBatch, with RecognizeFromContext and one context per line
  // (the context list too must match). The overall status follows
  // RecognizeBatch: OK when any line succeeded, else the first failure.
  virtual util::Status RecognizeBatchFromContext(const std::vector<Pix*>* images,
                                                 const std::vector<Pix*>* binary_images,
                                                 const std::vector<Box*>* boxes,
                                                 const std::vector<BeamSearchContext*>* contexts,
                                                 int max_results, void* pass_through,
                                                 const std::vector<int>* languages,
                                                 std::vector<std::vector<LineBox>>* results);

  // Whether construction succeeded; creation drops a recognizer answering
  // false. The base answers false.
  virtual bool IsInitialized() const { return false; }

  // Capability queries; every recognizer of an engine must answer true to B
  // and C for the engine to use the matching path. The base answers false.
  virtual bool CapabilityA() const { return false; }
  virtual bool CapabilityB() const { return false; }
  virtual bool CapabilityC() const { return false; }

  virtual std::string GetStats(int level) const { return std::string(); }
  virtual void StartStats() {}
  virtual void StopStats() {}
  // May be called from another thread during a recognition.
  virtual void SetEnableProcessing(bool enabled) {}

  // Language codes of the recognizer; the base returns supported_languages_.
  virtual const std::vector<std::string>* GetSupportedLanguages() const {
    return &supported_languages_;
  }

  virtual int GetNumThreads() const { return 0; }
  virtual void SetNumThreads(int num_threads) {}

 protected:
  // Replaces the chain with one mutator per entry of `settings`, unless the
  // list is empty (the chain then stays). `skip_list` is comma-separated
  // names to leave out, or "*" for all. `flag` goes into each mutator's
  // field 11. Unknown mutator names are fatal.
  void InitMutators(const google::protobuf::RepeatedPtrField<MutatorSettings>& settings,
                    const std::string& skip_list, bool flag);

  // Appends the mutators of `text`: "name[=settings],name[=settings]...".
  // A piece with more than one '=' or a name already created from settings
  // is fatal.
  void InitMutatorsFromString(const std::string& text, bool flag);

  // Sorts the candidates, runs the chain (marking every candidate when a
  // mutator fails), maps the confidences of lines and words into [0, 1),
  // re-sorts and keeps at most `max_results` (a negative count keeps all).
  void RunMutators(Pix* image, Pix* binary_image, const std::vector<int>* languages,
                   int max_results, void* extra, LineCandidates* candidates);

  // Moves every candidate into the result at the same index; results of
  // null candidates are empty lines.
  static void MoveCandidatesToResults(LineCandidates* candidates, std::vector<LineBox>* results);

  // At verbose level 1: the candidates' texts and scores under `title`.
  static void LogTopCandidates(const LineCandidates& candidates, const std::string& title);

  // The confidence mapping of RunMutators: max(2 / (1 + exp(-2.5 c)) - 1, 0).
  static float MapConfidence(float confidence);

  std::vector<std::string> supported_languages_;
  std::vector<std::unique_ptr<Mutator>> mutators_;
  std::vector<std::string> mutator_names_;
  // The most candidates any mutator examines; INT32_MAX once one has no limit.
  int32_t max_mutator_candidates_ = 0;
};

using WordRecognizerRegisterer =
    registration::Registerer<WordRecognizer, const WordRecognizerSettings&,
                             ComputeResourceManager*>;

// A new recognizer of the settings' class, or null (with an ERROR line) when
// the settings carry no class name, the name is not registered, or the
// recognizer does not initialise. `manager` is the engine's and must outlive
// the recognizer.
std::unique_ptr<WordRecognizer> GetWordRecognizerFromSettings(
    const WordRecognizerSettings& settings, ComputeResourceManager* manager);

// GetWordRecognizerFromSettings over an envelope of the two strings.
std::unique_ptr<WordRecognizer> CreateWordRecognizer(const std::string& name,
                                                     const std::string& settings,
                                                     ComputeResourceManager* manager);

// Fills `languages` from recognizer.GetSupportedLanguages(); an unknown code
// is fatal.
void GetSupportedLanguageEnums(const WordRecognizer& recognizer,
                               std::vector<i18n::languages::Language>* languages);

}  // namespace scene
}  // namespace ocr

// Registers `classname` under its own name, from the header `header` (a
// literal path); one statement in the header that declares the class.
#define REGISTER_OCR_WORD_RECOGNIZER(classname, header)                                           \
  static ::registration::Registrant<::ocr::scene::WordRecognizer,                                 \
                                    const ::ocr::scene::WordRecognizerSettings&,                  \
                                    ::ocr::scene::ComputeResourceManager*>                        \
  CALYRA_OCR_REGISTRANT_NAME(word_recognizer_registrant_##classname, __LINE__)(                   \
      #classname, header,                                                                         \
      +[](const ::ocr::scene::WordRecognizerSettings& s, ::ocr::scene::ComputeResourceManager* m) \
          -> ::ocr::scene::WordRecognizer* { return new classname(s, m); })

#endif  // OCR_SCENE_RECOGNITION_WORD_RECOGNIZER_H_
