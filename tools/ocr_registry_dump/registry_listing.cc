/*
 * Reads the library's registries back as sorted lists and joins them into one text. A single
 * template walks the class registries, while aliases and operators have walks of their own. Each
 * list is sorted before it is returned, so the output does not depend on the order in which a
 * registry iterates. Nothing is cached: every call walks the registries again and so shows what is
 * registered at that moment.
 */
#include "tools/ocr_registry_dump/registry_listing.h"

#include <algorithm>

#include "i18n/utf8/char_properties.h"
#include "nn/registry.h"
#include "ocr/calyra_ocr/langid/langid.h"
#include "ocr/scene/classifiers/char_classifier.h"
#include "ocr/scene/classifiers/text_classifier.h"
#include "ocr/scene/detection/text_detector.h"
#include "ocr/scene/engine/ocr_engine.h"
#include "ocr/scene/features/ocr_features.h"
#include "ocr/scene/recognition/mutator.h"
#include "ocr/scene/recognition/word_recognizer.h"
#include "ocr/scene/segmentation/compax_model_interface.h"
#include "ocr/scene/segmentation/word_segmenter.h"

namespace ocr {
namespace registry_dump {
namespace {

// Works for any registry that offers ForEachName and an Entry with a filename. Sorting happens in
// a local vector before appending, so rows already in out keep their place and the grouping by
// registry holds.
template <typename Registry>
void Collect(const char* registry, std::vector<RegisteredClass>* out) {
  std::vector<RegisteredClass> these;
  Registry::ForEachName([&](const std::string& name, const typename Registry::Entry& e) {
    these.push_back({registry, name, e.filename});
  });
  std::sort(these.begin(), these.end(),
            [](const RegisteredClass& a, const RegisteredClass& b) { return a.name < b.name; });
  out->insert(out->end(), these.begin(), these.end());
}

}  // namespace

// The labels are written by hand and need not equal the C++ type: LangIdRegisterer is listed as
// "LanguageIdRegisterer". The load test's table uses the same labels.
std::vector<RegisteredClass> ListClasses() {
  std::vector<RegisteredClass> out;
  Collect<scene::OcrEngineRegisterer>("OcrEngineRegisterer", &out);
  Collect<scene::WordRecognizerRegisterer>("WordRecognizerRegisterer", &out);
  Collect<scene::CharClassifierRegisterer>("CharClassifierRegisterer", &out);
  Collect<scene::TextDetectorRegisterer>("TextDetectorRegisterer", &out);
  Collect<scene::MutatorRegisterer>("MutatorRegisterer", &out);
  Collect<scene::WordSegmenterRegisterer>("WordSegmenterRegisterer", &out);
  Collect<calyra_ocr::LangIdRegisterer>("LanguageIdRegisterer", &out);
  Collect<scene::CompaxModelRegistry>("CompaxModelRegistry", &out);
  Collect<scene::OcrFeaturesRegisterer>("OcrFeaturesRegisterer", &out);
  Collect<scene::TextClassifierRegisterer>("TextClassifierRegisterer", &out);
  Collect<i18n::utf8::CharPropertyRegisterer>("CharPropertyRegisterer", &out);
  return out;
}

std::vector<RegisteredAlias> ListCharPropertyAliases() {
  std::vector<RegisteredAlias> out;
  i18n::utf8::CharPropertyRegisterer::ForEachAlias(
      [&](const std::string& alias, const i18n::utf8::CharPropertyRegisterer::AliasEntry& e) {
        // An alias entry is a pair of class name and defining file, in that order.
        out.push_back({alias, e.first, e.second});
      });
  std::sort(out.begin(), out.end(),
            [](const RegisteredAlias& a, const RegisteredAlias& b) { return a.alias < b.alias; });
  return out;
}

std::vector<std::string> ListOperators() {
  std::vector<std::string> out;
  for (const auto& entry : norvane::tessel::OperatorRegistry::Map()) out.push_back(entry.first);
  std::sort(out.begin(), out.end());
  return out;
}

std::string FormatListing() {
  std::string text;
  for (const RegisteredClass& c : ListClasses()) {
    // A line reads, for example, "WordRecognizerRegisterer BeamSearch
    // ./ocr/scene/recognition/beam_search.h".
    text += c.registry + " " + c.name + " " + c.file + "\n";
  }
  for (const RegisteredAlias& a : ListCharPropertyAliases()) {
    text += "alias " + a.alias + " " + a.name + " " + a.file + "\n";
  }
  for (const std::string& op : ListOperators()) text += "operator " + op + "\n";
  return text;
}

}  // namespace registry_dump
}  // namespace ocr
