/*
 * Turns a character box into one feature vector by running a chain of extractors, then leaves the
 * scoring to the subclass's ClassifyFeatures. The constructor loads settings, labels and
 * extractors once and aborts on failure, so later calls can rely on them. Classify reports a box
 * whose features fail, while the aligning path scores zeros in its place. PreprocessFeatures and
 * ClearPreprocessedFeatures walk the same chain. PostprocessScores is not applied by the classify
 * methods here, so whoever wants normalised scores has to call it.
 */
#include "ocr/scene/classifiers/aligning_char_classifier.h"

#include <cmath>
#include <cstdio>

#include "allheaders.h"
#include "base/logging.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/utils/data_dirs.h"
#include "util/files/file.h"

namespace ocr {
namespace scene {

std::string AligningCharClassifier::InfoFilePath(const std::string& model_file,
                                                 const std::string& data_dir) {
  // The suffix goes on first, then the 7 characters of "DATADIR" are swapped out: "DATADIR/x" with
  // "/d" gives "/d/x.info". No separator is added, and a path without the marker keeps its own
  // directory.
  std::string path = model_file + ".info";
  const size_t at = path.find("DATADIR");
  if (at != std::string::npos) path.replace(at, 7, data_dir);
  return path;
}

AligningCharClassifier::AligningCharClassifier(const CharClassifierSettings& settings) {
  CHECK(settings.has_classifier_settings());
  CHECK(classifier_settings_.ParseFromString(settings.classifier_settings()));
  // The data directory flag is read here, so it must be set before construction.
  const std::string classifier_info_file =
      InfoFilePath(classifier_settings_.classifier_path(), FLAGS_word_segmenter_data_dir);
  std::string classifier_info_string;
  CHECK(file::GetContents(classifier_info_file, &classifier_info_string, file::Defaults()).ok())
      << classifier_info_file;
  CHECK(classifier_info_.ParseFromString(classifier_info_string));
  // The ".info" labels are the only vocabulary there is, whatever the
  // language: without them every label look-up would abort mid-recognition.
  SetClassLabels(std::vector<std::string>(classifier_info_.class_labels().begin(),
                                          classifier_info_.class_labels().end()));
  // The slots start out null and are filled in settings order, which is also the order the chain
  // runs in.
  feature_extractors_.resize(classifier_settings_.features_size());
  for (int i = 0; i < classifier_settings_.features_size(); ++i) {
    feature_extractors_.at(i).reset(GetOcrFeaturesFromSettings(classifier_settings_.features(i)));
    CHECK(feature_extractors_.at(i) != nullptr)
        << "Failed to create feature " << classifier_settings_.features(i).features_name();
  }
  // Checked once here rather than per box in the middle of a recognition.
  CHECK_GT(classifier_settings_.score_temperature(), 0.);
}

// A vector does not promise the order in which it destroys its elements, hence the explicit pops.
AligningCharClassifier::~AligningCharClassifier() {
  // Extractors in reverse order of creation.
  while (!feature_extractors_.empty()) feature_extractors_.pop_back();
}

bool AligningCharClassifier::ComputeFeatures(Pix* pix, Pix* binary_pix, Box* box,
                                             std::vector<float>* features) {
  features->clear();
  for (const auto& extractor : feature_extractors_) {
    // The same vector passes through the whole chain. On failure it may hold part of the features,
    // so callers must discard or overwrite it.
    if (!extractor->CalculateFeaturesInLine(pix, binary_pix, box, features)) {
      LOG(ERROR) << "Failed to calculate feature " << extractor->settings().features_name();
      return false;
    }
  }
  return true;
}

bool AligningCharClassifier::Classify(Pix* pix, Pix* binary_pix, Box* box,
                                      std::vector<float>* classification_vec) {
  CHECK(classification_vec);
  // Cleared before any work, so a box whose features fail leaves no stale scores behind.
  classification_vec->clear();
  if (box != nullptr) VLOG(1) << "box: " << box->y << " " << box->x << " " << box->h << " " << box->w;
  std::vector<float> features;
  if (!ComputeFeatures(pix, binary_pix, box, &features)) return false;
  return ClassifyFeatures(features, classification_vec);
}

bool AligningCharClassifier::PreprocessFeatures(Pix* pix, Pix* binary_pix, Box* line_box) {
  for (const auto& extractor : feature_extractors_) {
    // Stops at the first failure, when earlier extractors have already run;
    // ClearPreprocessedFeatures still visits the whole chain.
    if (!extractor->PreprocessFeatures(pix, binary_pix, line_box)) {
      LOG(ERROR) << "Failed to preprocess feature " << extractor->settings().features_name();
      return false;
    }
  }
  return true;
}

void AligningCharClassifier::ClearPreprocessedFeatures() {
  for (const auto& extractor : feature_extractors_) extractor->ClearPreprocessedFeatures();
}

bool AligningCharClassifier::CanAlignPix() const {
  // The size test comes first because it also guards the index into an empty chain.
  return feature_extractors_.size() == 1 &&
         feature_extractors_[0]->settings().features_name() == "AlignedFeatures";
}

// Replaces the base version, which prepares images and calls Classify: here the extractors read
// the symbol directly.
bool AligningCharClassifier::ClassifySymbolImage(const SymbolBox& symbol,
                                                 std::vector<float>* classification_vec) {
  std::vector<float> features;
  for (const auto& extractor : feature_extractors_) {
    if (!extractor->ExtractFeatures(symbol, &features)) {
      LOG(ERROR) << "Failed to extract feature " << extractor->settings().features_name();
      return false;
    }
  }
  return ClassifyFeatures(features, classification_vec);
}

Box* AligningCharClassifier::AlignBox(Pix* pix, Pix* binary_pix, Box* box,
                                      std::vector<float>* features) {
  if (!ComputeFeatures(pix, binary_pix, box, features)) {
    LOG(ERROR) << "Features of box (" << box->x << ", " << box->y << ", " << box->w << ", "
               << box->h << ") cannot be computed; scoring zeros";
    // Zeros of the network's input length let scoring go on with a vector of the expected size.
    features->assign(NumFeatureInputs(), 0.0f);
  }
  // The clone shares the caller's box and raises its reference count, so the coordinates come back
  // unchanged and the caller must release it.
  return boxClone(box);
}

Box* AligningCharClassifier::AlignPixAndClassify(Pix* pix, Pix* binary_pix, Box* box,
                                                 std::vector<float>* classification_vec) {
  CHECK(classification_vec != nullptr);
  CHECK(pix != nullptr);
  CHECK(binary_pix != nullptr);
  CHECK(box != nullptr);
  CHECK(CanAlignPix());
  std::vector<float> features;
  // Holding the reference in a BoxPtr drops it when scoring fails; release() hands it to the
  // caller on success.
  BoxPtr aligned_box(AlignBox(pix, binary_pix, box, &features));
  if (!ClassifyFeatures(features, classification_vec)) return nullptr;
  return aligned_box.release();
}

void AligningCharClassifier::PostprocessScores(const std::vector<float>& scores,
                                               std::vector<float>* result) const {
  // Working on a copy lets result point to the same vector as scores.
  std::vector<float> s = scores;
  for (size_t j = 0; j < s.size(); ++j) {
    if (classifier_info_.has_score_normalizer()) {
      s[j] = (s[j] - classifier_info_.score_normalizer().offset()) *
             classifier_info_.score_normalizer().scale();
    }
    // Written as a negation so that NaN, which fails any comparison, is caught too. It must
    // precede the logarithm below, which is undefined for negative values.
    if (!(s[j] >= 0)) {
      LOG(ERROR) << "Negative score for class " << j;
      s[j] = 0;
    }
  }
  const float temperature = classifier_settings_.score_temperature();
  if (temperature != 1.0f) {
    VLOG(1) << "Softmax temperature:" << temperature;
    float sum_scores = 0.0f;
    for (float& v : s) {
      const float old = v;
      // Computes v to the power of the temperature. A zero stays zero, since log gives minus
      // infinity and the temperature is positive. With temperature 2, {0.6, 0.2} becomes {0.36,
      // 0.04}, and dividing by the sum 0.4 gives {0.9, 0.1}.
      v = std::exp(std::log(v) * temperature);
      if (VLOG_IS_ON(1)) {
        char line[64];
        std::snprintf(line, sizeof(line), "%f->%f", old, v);
        VLOG(1) << line;
      }
      sum_scores += v;
    }
    // Dividing by a zero sum would turn the scores into NaN.
    if (sum_scores > 0.f) {
      for (float& v : s) v /= sum_scores;
    } else {
      // An image decides this, so it is no reason to stop the process.
      LOG(ERROR) << "All scores are zero after the temperature; left as zeros";
    }
  }
  *result = std::move(s);
}

}  // namespace scene
}  // namespace ocr
