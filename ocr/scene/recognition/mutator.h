// Result mutators: objects a word recognizer runs, one after the other, over
// its candidate lines before it returns them (filtering junk, rewriting text,
// checking the language). The base applies the candidate limits that every
// mutator's settings may carry around the mutator's own work; concrete
// mutators register by name in MutatorRegisterer.
#ifndef OCR_SCENE_RECOGNITION_MUTATOR_H_
#define OCR_SCENE_RECOGNITION_MUTATOR_H_

#include <stdint.h>

#include <memory>
#include <vector>

#include "ocr/scene/proto/image_portable.pb.h"
#include "ocr/scene/proto/recognizer_settings.pb.h"
#include "util/registration/registerer.h"

struct Pix;

namespace ocr {
namespace scene {

// A recognizer's candidate lines while they are scored. A null entry is a
// candidate that a mutator deleted; the base removes those entries.
using LineCandidates = std::vector<std::unique_ptr<LineBox>>;

class Mutator {
 public:
  // Copies the limits of `settings`: field 4 (input limit), 7 (output limit),
  // 8 (drop the unexamined candidates) and 11 (the owning recognizer's flag).
  explicit Mutator(const MutatorSettings& settings);
  virtual ~Mutator() = default;
  Mutator(const Mutator&) = delete;
  Mutator& operator=(const Mutator&) = delete;

  // No concrete mutator provides it; fatal "Not implemented." when called.
  virtual void Mutate();

  // Calls Run() without `extra`. Mutators that use the extra argument
  // override this.
  virtual bool RunExtended(Pix* image, Pix* binary_image, const std::vector<int>* languages,
                           int count, void* extra, LineCandidates* candidates);

  // The mutator's own work on `candidates` (sorted by line confidence,
  // highest first), looking at no more than the first `count`. It may change,
  // delete (reset) or reorder lines. Returns false when it failed; the
  // recognizer then marks every candidate. The image and the two pointers are
  // the recognizer's, handed on unread by the base.
  virtual bool Run(Pix* image, Pix* binary_image, const std::vector<int>* languages, int count,
                   LineCandidates* candidates) = 0;

  // Runs this mutator with its limits: cleans the list, tells the mutator how
  // many candidates to examine, cleans again, drops the unexamined ones when
  // so configured, re-sorts and applies the output limit. Returns Run's
  // result.
  bool RunMutator(Pix* image, Pix* binary_image, const std::vector<int>* languages, void* extra,
                  LineCandidates* candidates);

  // Deletes every candidate whose confidence is not above 0 (NaN included) or
  // whose text is empty, and removes the null entries, keeping the order.
  static void RemoveEmptyCandidates(LineCandidates* candidates);

  // Stable sort by line confidence, highest first.
  static void SortByConfidence(LineCandidates* candidates);

  // Deletes the candidates beyond the first `limit`. The limit is widened
  // with its sign and compared unsigned, so a negative limit removes nothing.
  static void TruncateCandidates(int limit, LineCandidates* candidates);

 protected:
  bool output_score_components() const { return output_score_components_; }

 private:
  bool has_max_input_candidates_;
  int32_t max_input_candidates_;
  bool has_max_output_candidates_;
  int32_t max_output_candidates_;
  bool drop_unexamined_;
  bool output_score_components_;
};

// Concrete mutators register here; factories take the settings and return a
// new mutator that the caller owns.
using MutatorRegisterer = registration::Registerer<Mutator, const MutatorSettings&>;

// A new mutator made by the factory registered under the settings'
// mutator_name, or null when the settings carry no name. An unknown name is
// fatal: the configuration names a class this library does not hold.
std::unique_ptr<Mutator> GetMutatorFromSettings(const MutatorSettings& settings);

}  // namespace scene
}  // namespace ocr

#define CALYRA_OCR_REGISTRANT_NAME_JOIN(prefix, line) prefix##_##line
#define CALYRA_OCR_REGISTRANT_NAME(prefix, line) CALYRA_OCR_REGISTRANT_NAME_JOIN(prefix, line)

// Registers `classname` under its own name, from the header `header` (a
// literal path); one statement in the header that declares the class.
#define REGISTER_OCR_MUTATOR(classname, header)                                                   \
  static ::registration::Registrant<::ocr::scene::Mutator, const ::ocr::scene::MutatorSettings&>  \
  CALYRA_OCR_REGISTRANT_NAME(mutator_registrant_##classname, __LINE__)(                           \
      #classname, header, +[](const ::ocr::scene::MutatorSettings& s) -> ::ocr::scene::Mutator* { \
        return new classname(s);                                                                  \
      })

#endif  // OCR_SCENE_RECOGNITION_MUTATOR_H_
