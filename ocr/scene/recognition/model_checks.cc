#include "ocr/scene/recognition/model_checks.h"

#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "ocr/scene/classifiers/char_classifier.h"
#include "ocr/scene/features/features_settings_check.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/proto/classifier_portable.pb.h"
#include "ocr/scene/recognition/array_trie_language_model.h"
#include "ocr/scene/segmentation/word_segmenter_factory.h"
#include "util/files/file.h"
#include "util/utf8/unilib.h"

namespace ocr {
namespace scene {
namespace {

// The first "DATADIR" of `name` replaced by `data_dir`, as the loaders do.
std::string Resolve(const std::string& name, const std::string& data_dir) {
  std::string path = name;
  const size_t at = path.find("DATADIR");
  if (at != std::string::npos) path.replace(at, 7, data_dir);
  return path;
}

// The file's bytes; false with a reason naming it when it cannot be read or
// is empty (no model file is empty).
bool ReadModelFile(const std::string& path, std::string* bytes, std::string* error) {
  if (!file::GetContents(path, bytes, file::Defaults()).ok()) {
    *error = "Cannot read model file " + path;
    return false;
  }
  if (bytes->empty()) {
    *error = "Empty model file " + path;
    return false;
  }
  return true;
}

template <typename Message>
bool ParseModelFile(const std::string& path, const char* what, Message* message,
                    std::string* error) {
  std::string bytes;
  if (!ReadModelFile(path, &bytes, error)) return false;
  if (!message->ParseFromString(bytes)) {
    *error = std::string("Damaged model file ") + path + ": not " + what;
    return false;
  }
  return true;
}

// The LSTM classifier splits its graph into the leading LSTM operators and
// a head that reads the last one's output.
bool CheckLstmClassifierGraph(const norvane::tessel::ComputeGraphProto& graph, std::string* why) {
  int j = 0;
  while (j < graph.ops_size() && graph.ops(j).name() == "LSTM") ++j;
  if (j == 0 || j == graph.ops_size()) {
    *why = "not LSTM operators followed by a head";
    return false;
  }
  const auto& last = graph.ops(j - 1);
  if (last.input_size() == 0 || last.output_size() == 0) {
    *why = "an LSTM operator without inputs or outputs";
    return false;
  }
  for (int i = j; i < graph.ops_size(); ++i) {
    if (graph.ops(i).name() == "LSTM") {
      *why = "an LSTM operator inside the head";
      return false;
    }
  }
  return true;
}

bool CheckCharClassifier(const std::string& settings_bytes, const std::string& data_dir,
                         const std::string& file_name, std::string* error) {
  CharClassifierSettings envelope;
  if (!envelope.ParseFromString(settings_bytes) || !envelope.has_classifier_name()) {
    *error = "Damaged classifier settings " + file_name + ": not CharClassifierSettings";
    return false;
  }
  if (!CharClassifierRegisterer::IsValidName(envelope.classifier_name())) {
    *error = "Damaged classifier settings " + file_name + ": no classifier named " +
             envelope.classifier_name();
    return false;
  }
  // Only the image-network classifiers read a graph and its labels.
  if (envelope.classifier_name() != "TesselCharClassifier" &&
      envelope.classifier_name() != "TesselLstmCharClassifier") {
    return true;
  }
  AbeCharClassifierSettings s;
  if (!s.ParseFromString(envelope.classifier_settings()) || !s.has_classifier_path()) {
    *error = "Damaged classifier settings " + file_name + ": no classifier path";
    return false;
  }
  // What the classifiers' constructors stop on.
  auto damaged_settings = [&](const std::string& why) {
    *error = "Damaged classifier settings " + file_name + ": " + why;
    return false;
  };
  std::string why;
  if (!(s.score_temperature() > 0.0f)) return damaged_settings("a score temperature not above 0");
  for (const OcrFeaturesSettings& features : s.features()) {
    if (!CheckOcrFeaturesSettings(features, &why)) return damaged_settings(why);
  }
  const bool lstm = envelope.classifier_name() == "TesselLstmCharClassifier";
  if (lstm && s.num_threads() > 1) {
    return damaged_settings("the LSTM classifier reads with one thread, not " +
                            std::to_string(s.num_threads()));
  }
  if (!lstm && (s.specialized_conv() || s.full_specialization()) &&
      (s.image_width() != 24 || s.image_height() != 24)) {
    return damaged_settings("the specialised front layer takes 24 x 24 images");
  }
  const std::string graph_path = Resolve(s.classifier_path(), data_dir);
  norvane::tessel::ComputeGraphProto graph;
  if (!ParseModelFile(graph_path, "a compute graph", &graph, error)) return false;
  if (!CheckComputeGraph(graph, &why)) {
    *error = "Damaged model file " + graph_path + ": " + why;
    return false;
  }
  // A sound graph of another road than the settings name: either file can
  // be the damaged one.
  auto mismatch = [&](const std::string& why) {
    *error =
        "Damaged model file " + graph_path + " or classifier settings " + file_name + ": " + why;
    return false;
  };
  if (lstm && !CheckLstmClassifierGraph(graph, &why)) return mismatch(why);
  // The image road (no specialised front layer, no feature input) feeds the
  // graph whole samples: its sizes can be followed before it is built.
  const bool image_road = envelope.classifier_name() == "TesselCharClassifier" &&
                          !s.specialized_conv() && !s.full_specialization() &&
                          !(graph.ops_size() > 0 && graph.ops(0).name() == "Gemm");
  // A graph fed by features needs something to compute them.
  if (!lstm && !image_road && !s.specialized_conv() && !s.full_specialization() &&
      s.features_size() == 0) {
    return mismatch("a graph fed by features, and no features to feed it");
  }
  if (image_road) {
    if (s.image_width() <= 0 || s.image_height() <= 0 ||
        int64_t{s.image_width()} * s.image_height() > std::numeric_limits<int32_t>::max()) {
      *error = "Damaged classifier settings " + file_name + ": no usable image size";
      return false;
    }
    if (!CheckImageClassifierShapes(graph, s.image_height(), s.image_width(), &why)) {
      *error = "Damaged model file " + graph_path + ": " + why;
      return false;
    }
  }
  const std::string info_path = Resolve(s.classifier_path() + ".info", data_dir);
  ClassifierInfo info;
  if (!ParseModelFile(info_path, "ClassifierInfo", &info, error)) return false;
  // A classifier tells at least two classes apart, and every class has a
  // label to answer with.
  if (info.class_labels_size() < 2) {
    *error = "Damaged model file " + info_path + ": fewer than two class labels";
    return false;
  }
  // The classifier takes each label apart into its characters and names
  // its classes by labels and characters: a character that is not UTF-8, or
  // labels that leave fewer names than classes (one label twice), stop it as
  // it starts.
  std::set<std::string> names;
  for (const std::string& label : info.class_labels()) {
    if (label.empty()) {
      *error = "Damaged model file " + info_path + ": an empty class label";
      return false;
    }
    std::vector<std::string> chars;
    CharClassifier::SplitClassLabel(label, &chars);
    if (chars.empty()) {
      *error = "Damaged model file " + info_path + ": a class label without characters";
      return false;
    }
    names.insert(label);
    for (const std::string& c : chars) {
      std::vector<int> codes;
      if (!ImageUtil::TryDecodeUtf8ToCodes(c, &codes)) {
        *error = "Damaged model file " + info_path + ": a class label that is not UTF-8";
        return false;
      }
      names.insert(c);
    }
  }
  if (names.size() < static_cast<size_t>(info.class_labels_size())) {
    *error = "Damaged model file " + info_path + ": a class label named twice";
    return false;
  }
  // One label per class the image network scores: a labels file cut
  // between two labels still parses, but names fewer classes than the graph
  // has, and the classifier checks the two agree only at the first page.
  const int64_t width =
      envelope.classifier_name() == "TesselCharClassifier" ? GraphOutputWidth(graph) : -1;
  if (width >= 0 && width != info.class_labels_size()) {
    *error = "Damaged model file " + info_path + ": " + std::to_string(info.class_labels_size()) +
             " class labels for the " + std::to_string(width) + " classes of " + graph_path;
    return false;
  }
  // The LSTM classifier's clients start only on a graph whose parameters
  // they find, fold and pair; a classifier with a client that did not start
  // stops the process at its first read. Only building it tells: its
  // clients' ERROR lines say what they missed.
  if (lstm) {
    std::unique_ptr<CharClassifier> classifier(GetCharClassifierFromSettings(envelope));
    if (classifier == nullptr || !classifier->Loaded()) {
      *error = "Damaged model file " + graph_path + " or classifier settings " + file_name +
               ": the LSTM classifier's model did not load";
      return false;
    }
  }
  return true;
}

}  // namespace
bool CheckFlatArrayTrie(const std::string& bytes, std::string* error) {
  if (bytes.size() < kArrayTrieHeaderSize) {
    *error = "shorter than its header";
    return false;
  }
  ArrayTrieHeader h;
  memcpy(&h, bytes.data(), sizeof(h));
  if (bytes.size() < h.sizeof_whole_storage) {
    *error = "shorter than its header says (" + std::to_string(bytes.size()) + " of " +
             std::to_string(h.sizeof_whole_storage) + " bytes)";
    return false;
  }
  std::string copy = bytes;
  ArrayTrieLanguageModelStorage<unsigned short> storage;
  if (!storage.InitializeFromBuffer(&copy) || storage.max_order() == 0) {
    *error = "header, regions or contents do not agree";
    return false;
  }
  return true;
}

bool CheckWordList(const std::string& bytes, std::string* error) {
  if (bytes.empty()) {
    *error = "empty";
    return false;
  }
  if (bytes.find('\0') != std::string::npos ||
      !unilib::IsStructurallyValid(bytes.data(), bytes.size())) {
    *error = "not UTF-8 text";
    return false;
  }
  return true;
}

bool CheckBeamSearchModels(const std::string& settings_bytes, const std::string& data_dir,
                           std::string* error) {
  BeamSearchSettings s;
  if (!s.ParseFromString(settings_bytes)) {
    *error = "Damaged recognizer settings: not BeamSearchSettings";
    return false;
  }
  std::string segmenter = s.word_segmenter_settings();
  if (!s.word_segmenter_file().empty()) {
    const std::string path = file::JoinPathRespectAbsolute(data_dir, s.word_segmenter_file());
    if (!ReadModelFile(path, &segmenter, error)) return false;
  }
  if (!segmenter.empty()) {
    WordSegmenterSettings envelope;
    std::string why;
    // The factory treats an unknown name as a build without that class; read
    // from a file it is damage.
    if (!envelope.ParseFromString(segmenter) || !envelope.has_segmenter_name() ||
        !WordSegmenterRegisterer::IsValidName(envelope.segmenter_name()) ||
        !CheckWordSegmenterSettings(envelope, &why)) {
      *error = "Damaged word segmenter settings " +
               (s.word_segmenter_file().empty() ? std::string("in the recognizer settings")
                                                : s.word_segmenter_file()) +
               (why.empty() ? "" : ": " + why);
      return false;
    }
  }
  for (int fast = 0; fast < 2; ++fast) {
    const std::string& file_name = fast ? s.fast_char_classifier_file() : s.char_classifier_file();
    std::string classifier =
        fast ? s.fast_char_classifier_settings() : s.char_classifier_settings();
    if (!file_name.empty()) {
      if (!ReadModelFile(file::JoinPathRespectAbsolute(data_dir, file_name), &classifier, error)) {
        return false;
      }
    }
    // The beam search needs its classifier; the fast one is optional.
    if (classifier.empty() && fast) continue;
    if (!CheckCharClassifier(classifier, data_dir,
                             file_name.empty() ? "in the recognizer settings" : file_name, error)) {
      return false;
    }
  }
  const PairwiseBeamSearchSettings& pairwise = s.pairwise_beam_search_settings();
  for (const LanguageModelSettings& lm : pairwise.language_models()) {
    if (lm.weight() == 0.0f) continue;
    for (const std::string& f : lm.model_files()) {
      const std::string path = Resolve(f, data_dir);
      std::string bytes;
      if (!ReadModelFile(path, &bytes, error)) return false;
      std::string why;
      if (absl::EndsWith(path, ".flatarraytrie") && !CheckFlatArrayTrie(bytes, &why)) {
        *error = "Damaged language model " + path + ": " + why;
        return false;
      }
    }
  }
  if (pairwise.has_dictionary() && pairwise.dictionary().weight() != 0.0f) {
    for (const std::string& f : pairwise.dictionary().dictionary_files()) {
      const std::string path = Resolve(f, data_dir);
      std::string bytes;
      if (!file::GetContents(path, &bytes, file::Defaults()).ok()) {
        *error = "Cannot read word list " + path;
        return false;
      }
      std::string why;
      if (!CheckWordList(bytes, &why)) {
        *error = "Damaged word list " + path + ": " + why;
        return false;
      }
    }
  }
  return true;
}

}  // namespace scene
}  // namespace ocr
