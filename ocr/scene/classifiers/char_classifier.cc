/*
 * Keeps the class label tables and supplies the behaviour that classifiers share. SetClassLabels
 * must run before the label look-ups, since it fills the maps and the class count they check.
 * GetTopCandidates and its batch form get scores from the subclass and share SelectTopCandidates
 * for thresholding and ranking. Aligning and batch methods abort by default, so a subclass must
 * override those it is used with. GetCharClassifierFromSettings picks the concrete classifier by
 * its registered name.
 */
#include "ocr/scene/classifiers/char_classifier.h"

#include <algorithm>
#include <cmath>

#include "allheaders.h"
#include "base/logging.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/public/box_util.h"
#include "util/timer/cycle_timer.h"

namespace ocr {
namespace scene {

// A leading underscore marks a label made of listed pieces: "_ab_c" gives "ab" and "c". A lone "_"
// is an ordinary character, and other labels are split into UTF-8 characters.
void CharClassifier::SplitClassLabel(const std::string& class_label,
                                     std::vector<std::string>* utf8_chars) {
  utf8_chars->clear();
  if (class_label.empty()) return;
  if (class_label[0] == '_' && class_label.size() > 1) {
    size_t start = 0;
    // For "_ab_c" start takes the values 0, 1, 4 and 6. The empty piece before the first
    // underscore is skipped, as are those between doubled ones.
    while (start <= class_label.size()) {
      size_t end = class_label.find('_', start);
      if (end == std::string::npos) end = class_label.size();
      if (end > start) utf8_chars->push_back(class_label.substr(start, end - start));
      start = end + 1;
    }
    // A label of underscores only, such as "__", has no pieces, so it stands for itself;
    // SetClassLabels requires at least one.
    if (utf8_chars->empty()) utf8_chars->push_back(class_label);
    return;
  }
  ImageUtil::SegmentUTF8StringIntoCharacters(class_label, utf8_chars);
}

void CharClassifier::SetClassLabels(const std::vector<std::string>& class_labels) {
  const int n = static_cast<int>(class_labels.size());
  multi_codepoint_classes_.assign(n, false);
  for (int i = 0; i < n; ++i) {
    const std::string& class_label = class_labels[i];
    CHECK(!class_label.empty());
    classid2label_map_[i] = class_label;
    std::vector<std::string> chars;
    SplitClassLabel(class_label, &chars);
    const int num_chars = static_cast<int>(chars.size());
    CHECK_GT(num_chars, 0);
    // emplace leaves an existing key alone, so the lowest class id wins. With "_a_b" as class 0
    // and "a" as class 1, looking up "a" gives 0.
    label2classid_map_.emplace(class_label, i);
    for (const std::string& c : chars) {
      std::vector<int> codes;
      ImageUtil::DecodeUtf8ToCodes(c, &codes);
      // Marks a class when one of its characters takes several code points, not when the label
      // merely has several characters.
      if (codes.size() >= 2) multi_codepoint_classes_[i] = true;
      label2classid_map_.emplace(c, i);
    }
    classid2chars_map_[i] = std::move(chars);
  }
  // Fails when repeated labels leave too few distinct keys: "a" and "a" give one key for two ids.
  CHECK_GE(label2classid_map_.size(), classid2label_map_.size());
  CHECK_GE(class_labels.size(), 2);
  num_classes_ = n;
  num_noise_classes_ = n;
  for (int i = 0; i < n; ++i) {
    // Counts the leading run of labels that start with a control character: "\x01", "\x02", "a"
    // gives 2, and a later one is not counted. The cast matters because UTF-8 lead bytes are
    // negative where char is signed.
    if (static_cast<unsigned char>(class_labels[i][0]) > 0x1F) {
      num_noise_classes_ = i;
      break;
    }
  }
}

void CharClassifier::GetClassLabel(int index, std::string* class_label) const {
  CHECK(class_label);
  CHECK_GE(index, 0);
  CHECK_LT(index, NumOfClasses());
  // Each class id must have its entry, so a map out of step with the class count aborts even when
  // this index would be found.
  CHECK_EQ(classid2label_map_.size(), NumOfClasses());
  auto it = classid2label_map_.find(index);
  CHECK(it != classid2label_map_.end()) << "Failed to find class label for class index: " << index;
  *class_label = it->second;
}

// Returns the pieces made by SplitClassLabel, whereas GetClassLabel returns the raw label with its
// underscores.
void CharClassifier::GetClassChars(int index, std::vector<std::string>* class_chars) const {
  CHECK(class_chars);
  CHECK_GE(index, 0);
  CHECK_LT(index, NumOfClasses());
  CHECK_EQ(classid2chars_map_.size(), NumOfClasses());
  auto it = classid2chars_map_.find(index);
  CHECK(it != classid2chars_map_.end()) << "Failed to find class chars for class index: " << index;
  *class_chars = it->second;
}

// Accepts a whole label or one of its characters, and gives -1 for unknown text instead of
// aborting.
int CharClassifier::ClassIdOf(const std::string& label_or_char) const {
  auto it = label2classid_map_.find(label_or_char);
  return it == label2classid_map_.end() ? -1 : it->second;
}

// Filters first, then ranks. Scores {0.1, 0.7, 0.4} with a minimum of 0.2 and one candidate leave
// (1, 0.7).
void SelectTopCandidates(const std::vector<float>& scores, int max_candidates, float min_score,
                         std::vector<std::pair<int32_t, float>>* candidates) {
  candidates->clear();
  for (size_t i = 0; i < scores.size(); ++i) {
    // NaN fails this test and is dropped, which also keeps the sort's ordering valid.
    if (scores[i] >= min_score) candidates->emplace_back(static_cast<int32_t>(i), scores[i]);
  }
  const int kept = static_cast<int>(candidates->size());
  // A limit of zero or less means no limit.
  const int k = (max_candidates > 0 && max_candidates < kept) ? max_candidates : kept;
  // Only the first k places are put in order; the rest are cut off by the resize. Equal scores may
  // come out in either order.
  std::partial_sort(candidates->begin(), candidates->begin() + k, candidates->end(),
                    [](const std::pair<int32_t, float>& a, const std::pair<int32_t, float>& b) {
                      return a.second > b.second;
                    });
  candidates->resize(k);
}

bool CharClassifier::GetTopCandidates(Pix* pix, Pix* binary_pix, Box* box, int max_candidates,
                                      std::vector<std::pair<int32_t, float>>* candidates,
                                      float min_score) {
  std::vector<float> scores;
  const bool ok = Classify(pix, binary_pix, box, &scores);
  // Runs even when Classify fails, so old candidates are replaced and the list reflects whatever
  // scores were left.
  SelectTopCandidates(scores, max_candidates, min_score, candidates);
  return ok;
}

bool CharClassifier::GetTopCandidatesBatch(
    Pix* pix, Pix* binary_pix, Boxa* boxes, int max_candidates,
    std::vector<std::vector<std::pair<int32_t, float>>*>* candidates, float min_score) {
  const int nboxes = boxes == nullptr ? 0 : boxaGetCount(boxes);
  // The caller supplies one output list per box; null boxes count as zero and need an empty
  // vector.
  CHECK_EQ(candidates->size(), nboxes);
  std::vector<std::vector<float>> all_scores;
  // ClassifyBatch reports an aligned box per box; nobody here wants them.
  BoxaPtr aligned(boxaCreate(nboxes));
  ClassifyBatch(pix, binary_pix, boxes, &all_scores, aligned.get(), nullptr);
  // ClassifyBatch returns nothing, so the size is checked before the loop indexes the scores by
  // box.
  CHECK_EQ(all_scores.size(), nboxes);
  for (int i = 0; i < nboxes; ++i) {
    SelectTopCandidates(all_scores[i], max_candidates, min_score, (*candidates)[i]);
  }
  return true;
}

Box* CharClassifier::ClassifyAndAlignPix(Pix*, Pix*, Box*, std::vector<float>*) {
  LOG(FATAL) << "Classifier does not support Pix alignment";
  return nullptr;
}

void CharClassifier::ClassifyBatch(Pix*, Pix*, Boxa*, std::vector<std::vector<float>>*, Boxa*,
                                   std::vector<std::vector<float>>*) {
  LOG(FATAL) << "Classifier does not support batch classification.";
}

void CharClassifier::ClassifyBatchWithContext(const std::vector<BeamSearchContext*>&) {
  LOG(FATAL) << "Classifier does not support batch classification with context.";
}

bool CharClassifier::ClassifySymbolImage(const SymbolBox& symbol,
                                         std::vector<float>* classification_vec) {
  PixPtr pix(GetPatchPix(symbol.image_patch()));
  PixPtr binary_pix(GetPatchAuxPix(symbol.image_patch()));
  BoxPtr box(BoundingBoxToBox(symbol.box()));
  // The symbol's own box serves as the line box, since the patch is handled as a line with a
  // single character.
  PreprocessFeatures(pix.get(), binary_pix.get(), box.get());
  Pix* out_pix = nullptr;
  Pix* out_binary_pix = nullptr;
  Box* out_box = nullptr;
  bool ok = false;
  // One image is enough to go on. With neither, the result is false and classification_vec is not
  // touched.
  if (pix != nullptr || binary_pix != nullptr) {
    PrepareLinePixes(pix.get(), binary_pix.get(), box.get(), &out_pix, &out_binary_pix, &out_box);
    ok = Classify(out_pix, out_binary_pix, out_box, classification_vec);
    // The prepared images must outlive Classify, so they are given back only afterwards, while the
    // originals are still held.
    ReleaseScratchImages(pix.get(), binary_pix.get(), box.get(), &out_pix, &out_binary_pix,
                         &out_box);
  }
  return ok;
}

CharClassifier* GetCharClassifierFromSettings(const CharClassifierSettings& settings) {
  ScopedElapsedLogger timer("GetCharClassifierFromSettings", 0);
  // A missing name is reported with null, which callers must handle, whereas an unregistered name
  // aborts below.
  if (!settings.has_classifier_name()) {
    LOG(ERROR) << "Unrecognized settings.";
    return nullptr;
  }
  CHECK(CharClassifierRegisterer::IsValidName(settings.classifier_name()))
      << "Invalid classifier " << settings.classifier_name();
  return CharClassifierRegisterer::FindOrDie(settings.classifier_name()).factory->Run(settings);
}

}  // namespace scene
}  // namespace ocr
