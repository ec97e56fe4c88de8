/*
 * Implements what line recognizers share: batch loops over the per-line virtual calls, set-up of
 * the mutator chain, the final pass over candidates, and creation by registered name. A batch call
 * checks its parallel lists, calls Recognize or RecognizeFromContext for each line and folds the
 * statuses into one. InitMutators and InitMutatorsFromString fill the chain that RunMutators later
 * walks, so they have to come first for a mutator to take part. MoveCandidatesToResults turns a
 * candidate list into plain result lines.
 */
#include "ocr/scene/recognition/word_recognizer.h"

#include <math.h>

#include <limits>
#include <utility>

#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "base/stringprintf.h"
#include "util/timer/cycle_timer.h"

namespace ocr {
namespace scene {
namespace {

// Stands for a mutator without a limit. As the largest int32_t it wins the std::max in
// InitMutators, so one unlimited entry decides the maximum for the whole settings list.
constexpr int32_t kUnlimitedCandidates = std::numeric_limits<int32_t>::max();

// Resizes `results` to `n` lists and runs `recognize_line(i, &(*results)[i])`
// on each line. OK when any line succeeded or there are none, else the
// first failure.
template <typename F>
util::Status RecognizeLines(size_t n, std::vector<std::vector<LineBox>>* results,
                            F recognize_line) {
  results->resize(n);
  // With no lines there is no call that could set this, so an empty batch starts out as a success.
  bool any_ok = n == 0;
  util::Status first_failure;
  for (size_t i = 0; i < n; ++i) {
    util::Status status = recognize_line(i, &(*results)[i]);
    if (status.ok()) {
      any_ok = true;
    } else if (first_failure.ok()) {
      // A default Status is OK, so first_failure.ok() above means that no failure has been kept
      // yet. Codes 13, 3, 12 give 13, while 13, 0, 12 give OK because one line succeeded.
      first_failure = status;
    }
  }
  return any_ok ? util::Status() : first_failure;
}

// Adapts a string to the pointer and length form of the i18n call. The name also shows up in the
// CHECK message of GetSupportedLanguageEnums, which a death test matches, so renaming it breaks
// that test.
bool LanguageFromCode(const std::string& code, i18n::languages::Language* language) {
  return i18n::languages::LanguageFromCode(code.data(), code.size(), language);
}

}  // namespace

util::Status WordRecognizer::Recognize(Pix*, Pix*, Box*, const std::vector<Breakpoint>*, int, bool,
                                       void*, const std::vector<int>*, std::vector<LineBox>*) {
  LOG(FATAL) << "Not implemented";
  // Only satisfies the return type, since LOG(FATAL) ends the process first.
  return util::Status();
}

util::Status WordRecognizer::RecognizeFromContext(Pix*, Pix*, Box*, BeamSearchContext*, int, void*,
                                                  const std::vector<int>*, std::vector<LineBox>*) {
  return util::Status(util::error::UNIMPLEMENTED, "");
}

util::Status WordRecognizer::RecognizeBatch(const std::vector<Pix*>* images,
                                            const std::vector<Pix*>* binary_images,
                                            const std::vector<Box*>* boxes, int max_results,
                                            void* /*ignored*/, const std::vector<int>* languages,
                                            std::vector<std::vector<LineBox>>* results) {
  // The box list is checked too: a shorter one would be read past its end.
  if (images == nullptr || binary_images == nullptr || boxes == nullptr ||
      images->size() != binary_images->size() || images->size() != boxes->size()) {
    // Returns before the resize in RecognizeLines, so the caller's `results` keeps its old
    // contents.
    return util::Status(util::error::INVALID_ARGUMENT, "");
  }
  return RecognizeLines(images->size(), results, [&](size_t i, std::vector<LineBox>* lines) {
    // Breakpoints, flag and pass-through are fixed to null, false and null here, so a batch caller
    // cannot hand them to a line.
    return Recognize((*images)[i], (*binary_images)[i], (*boxes)[i], nullptr, max_results, false,
                     nullptr, languages, lines);
  });
}

util::Status WordRecognizer::RecognizeBatchFromContext(
    const std::vector<Pix*>* images, const std::vector<Pix*>* binary_images,
    const std::vector<Box*>* boxes, const std::vector<BeamSearchContext*>* contexts,
    int max_results, void* pass_through, const std::vector<int>* languages,
    std::vector<std::vector<LineBox>>* results) {
  if (images == nullptr || binary_images == nullptr || boxes == nullptr || contexts == nullptr ||
      images->size() != binary_images->size() || images->size() != boxes->size() ||
      images->size() != contexts->size()) {
    return util::Status(util::error::INVALID_ARGUMENT, "");
  }
  // Unlike in RecognizeBatch, pass_through does reach each line, together with the context of the
  // same index.
  return RecognizeLines(images->size(), results, [&](size_t i, std::vector<LineBox>* lines) {
    return RecognizeFromContext((*images)[i], (*binary_images)[i], (*boxes)[i], (*contexts)[i],
                                max_results, pass_through, languages, lines);
  });
}

void WordRecognizer::InitMutators(
    const google::protobuf::RepeatedPtrField<MutatorSettings>& settings,
    const std::string& skip_list, bool flag) {
  if (settings.empty()) return;
  // The old chain is dropped here even if each new entry is then skipped, which leaves an empty
  // chain.
  mutators_.clear();
  // Names are compared exactly, so a space after a comma becomes part of the name and prevents a
  // match.
  std::vector<std::string> skipped = absl::StrSplit(skip_list, ',');
  max_mutator_candidates_ = 0;
  for (const MutatorSettings& entry : settings) {
    ScopedElapsedLogger timer("BeamSearch::Init (mutator)", 0);
    // "*" has its special meaning only as the whole list; in "A,*" it is compared like a name.
    bool skip = skip_list == "*";
    for (const std::string& name : skipped) skip = skip || name == entry.mutator_name();
    if (skip) {
      LOG(INFO) << "Skipping mutator " << entry.mutator_name();
    } else {
      // The flag is written into a copy because the caller's settings are const.
      MutatorSettings copy = entry;
      copy.set_recognizer_flag(flag);
      mutator_names_.push_back(copy.mutator_name());
      mutators_.push_back(GetMutatorFromSettings(copy));
    }
    // Taken for skipped entries too: a list whose only entry has limit 2 gives a maximum of 2 even
    // when "*" skips it.
    max_mutator_candidates_ =
        std::max(max_mutator_candidates_,
                 entry.has_max_results_given() ? entry.max_results_given() : kUnlimitedCandidates);
  }
}

void WordRecognizer::InitMutatorsFromString(const std::string& text, bool flag) {
  if (text.empty()) return;
  for (absl::string_view piece : absl::StrSplit(text, ',')) {
    std::vector<std::string> name_settings = absl::StrSplit(piece, '=');
    // "name" splits into one part and "name=x" into two; "name=x=y" gives three and dies here.
    // Settings text in this form therefore cannot contain '=' or ','.
    CHECK_LE(name_settings.size(), 2);
    const std::string& name = name_settings[0];
    // mutator_names_ holds what InitMutators created. Names added by this method are not recorded,
    // so "A=x,A" creates two mutators of the same name.
    for (const std::string& known : mutator_names_) {
      if (known == name) LOG(FATAL) << "Mutator " << name << " already in config.";
    }
    MutatorSettings settings;
    settings.set_mutator_name(name);
    if (name_settings.size() == 2) settings.set_settings(name_settings[1]);
    settings.set_recognizer_flag(flag);
    mutators_.push_back(GetMutatorFromSettings(settings));
    // No max_results_given is set on these settings, so a single mutator from text lifts the
    // maximum.
    max_mutator_candidates_ = kUnlimitedCandidates;
  }
}

// Rises from 0 at c = 0 towards 1, and negative input is cut to 0. For c = 1, exp(-2.5) is about
// 0.0821, 2 / 1.0821 about 1.8483, and the result about 0.8483. At c = 20 the exponential is too
// small to count and the result rounds to 1.
float WordRecognizer::MapConfidence(float confidence) {
  double c = confidence;
  return static_cast<float>(std::max(2.0 / (1.0 + exp(-2.5 * c)) - 1.0, 0.0));
}

void WordRecognizer::RunMutators(Pix* image, Pix* binary_image, const std::vector<int>* languages,
                                 int max_results, void* extra, LineCandidates* candidates) {
  // A mutator with a limit looks at the front of the list, so the best lines have to be there
  // before the chain starts.
  Mutator::SortByConfidence(candidates);
  for (const std::unique_ptr<Mutator>& mutator : mutators_) {
    // A failure does not stop the chain: the lines present at this point are marked, and the next
    // mutator still runs on them.
    if (!mutator->RunMutator(image, binary_image, languages, extra, candidates)) {
      for (std::unique_ptr<LineBox>& line : *candidates) {
        if (line != nullptr) line->set_mutator_failed(true);
      }
    }
    LogTopCandidates(*candidates, "===After a Mutator====");
  }
  for (std::unique_ptr<LineBox>& line : *candidates) {
    if (line == nullptr) continue;
    // Mapping waits until the chain is done, so mutators work on the raw scores. Negative scores
    // all become 0 here and are equal in the sort below.
    line->set_confidence(MapConfidence(line->confidence()));
    for (WordBox& word : *line->mutable_words()) {
      word.set_confidence(MapConfidence(word.confidence()));
    }
  }
  // Without mutators nothing removed the deleted entries yet.
  candidates->erase(std::remove(candidates->begin(), candidates->end(), nullptr),
                    candidates->end());
  // Mutators may have changed scores since the first sort, and the cut below should drop the
  // weakest lines.
  Mutator::SortByConfidence(candidates);
  LogTopCandidates(*candidates, "After Mutators");
  Mutator::TruncateCandidates(max_results, candidates);
  LogTopCandidates(*candidates,
                   StringPrintf("After limit # of candidates returned to: %i", max_results));
}

void WordRecognizer::MoveCandidatesToResults(LineCandidates* candidates,
                                             std::vector<LineBox>* results) {
  // One slot per candidate, null ones included, so that indexes agree: {a, null, b} gives three
  // results.
  results->resize(candidates->size());
  for (size_t i = 0; i < candidates->size(); ++i) {
    std::unique_ptr<LineBox>& line = (*candidates)[i];
    if (line == nullptr) continue;
    (*results)[i].Swap(line.get());
    // After the swap this LineBox holds the old content of the result slot. It is freed now, and
    // the candidate vector keeps its length with null entries.
    line.reset();
  }
}

void WordRecognizer::LogTopCandidates(const LineCandidates& candidates, const std::string& title) {
  if (!VLOG_IS_ON(1)) return;
  LOG(INFO) << "======= Top Candidates at " << title << " =====";
  for (const std::unique_ptr<LineBox>& line : candidates) {
    if (line == nullptr) continue;
    LOG(INFO) << "Candidate '" << line->utf8_string() << "', score: " << line->confidence();
  }
}

std::unique_ptr<WordRecognizer> GetWordRecognizerFromSettings(
    const WordRecognizerSettings& settings, ComputeResourceManager* manager) {
  if (!settings.has_recognizer_name()) {
    LOG(ERROR) << "Unrecognized settings.";
    return nullptr;
  }
  const std::string& name = settings.recognizer_name();
  // Checked before the FindOrDie lookup, so that an unregistered name gives an error line and
  // null.
  if (!WordRecognizerRegisterer::IsValidName(name)) {
    LOG(ERROR) << "Invalid name: " << name;
    return nullptr;
  }
  std::unique_ptr<WordRecognizer> recognizer(
      WordRecognizerRegisterer::FindOrDie(name).factory->Run(settings, manager));
  // Returning null here also destroys the recognizer, which the unique_ptr still owns. The base
  // IsInitialized answers false, so a subclass that does not override it cannot be created through
  // this function.
  if (recognizer != nullptr && !recognizer->IsInitialized()) return nullptr;
  return recognizer;
}

std::unique_ptr<WordRecognizer> CreateWordRecognizer(const std::string& name,
                                                     const std::string& settings,
                                                     ComputeResourceManager* manager) {
  WordRecognizerSettings envelope;
  envelope.set_recognizer_name(name);
  envelope.set_settings(settings);
  return GetWordRecognizerFromSettings(envelope, manager);
}

void GetSupportedLanguageEnums(const WordRecognizer& recognizer,
                               std::vector<i18n::languages::Language>* supported_language_enums) {
  // The pointer is used without a check, so an override of GetSupportedLanguages must not return
  // null.
  const std::vector<std::string>& supported_languages = *recognizer.GetSupportedLanguages();
  supported_language_enums->resize(supported_languages.size());
  for (size_t i = 0; i < supported_languages.size(); ++i) {
    // CHECK evaluates its argument in every build, so the conversion that fills the slot can sit
    // inside it.
    CHECK(LanguageFromCode(supported_languages[i], &supported_language_enums->at(i)))
        << "Unknown language " << supported_languages[i];
  }
}

}  // namespace scene
}  // namespace ocr
