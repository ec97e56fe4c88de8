// The main road's engine started from a data directory in which one model
// file is damaged as a phone's storage can damage it: cut short at several
// points, overwritten with random bytes, or empty. The engine must refuse
// to start and say why; it must never stop the process, then or at the
// first page it reads.
#include <leptonica/allheaders.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "nn/proto/model.pb.h"
#include "nn/proto/operator_params.pb.h"
#include "ocr/scene/engine/ocr_engine.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/proto/classifier_portable.pb.h"
#include "ocr/scene/proto/engine_settings.pb.h"
#include "ocr/scene/proto/feature_portable.pb.h"
#include "ocr/scene/proto/word_segmenter_portable.pb.h"
#include "ocr/scene/segmentation/testing/tessel_test_models.h"
#include "ocr/scene/utils/data_dirs.h"
#include "platform/android/log.h"
#include "util/files/file.h"
#include "util/testing/scratch_dir.h"

namespace ocr {
namespace {

constexpr char kEngineFile[] = "upstroke_engine_0.3.bincfg";

enum class Damage { kEmpty, kFirstByte, kThird, kTwoThirds, kAllButLast, kRandom };

struct Case {
  const char* file;
  Damage damage;
  // False where the damaged file may still be a sound, smaller model (a word
  // list cut at a line end, a settings message cut between fields): the
  // engine may then start, and must read a page.
  bool refused;
};

// Binary models: any damage is detectable. Settings messages and the word
// list: emptiness and random bytes are.
const Case kCases[] = {
    {"glyphs.graph", Damage::kEmpty, true},
    {"glyphs.graph", Damage::kFirstByte, true},
    {"glyphs.graph", Damage::kThird, true},
    {"glyphs.graph", Damage::kTwoThirds, true},
    {"glyphs.graph", Damage::kAllButLast, true},
    {"glyphs.graph", Damage::kRandom, true},
    {"glyphs.graph.info", Damage::kEmpty, true},
    {"glyphs.graph.info", Damage::kFirstByte, true},
    // A cut between two labels still parses, but names fewer classes than
    // the graph scores.
    {"glyphs.graph.info", Damage::kThird, true},
    {"glyphs.graph.info", Damage::kTwoThirds, true},
    {"glyphs.graph.info", Damage::kAllButLast, true},
    {"glyphs.graph.info", Damage::kRandom, true},
    {"glyphs.classifier", Damage::kEmpty, true},
    {"glyphs.classifier", Damage::kFirstByte, true},
    {"glyphs.classifier", Damage::kThird, false},
    {"glyphs.classifier", Damage::kTwoThirds, false},
    {"glyphs.classifier", Damage::kAllButLast, false},
    {"glyphs.classifier", Damage::kRandom, true},
    {"en.flatarraytrie", Damage::kEmpty, true},
    {"en.flatarraytrie", Damage::kFirstByte, true},
    {"en.flatarraytrie", Damage::kThird, true},
    {"en.flatarraytrie", Damage::kTwoThirds, true},
    {"en.flatarraytrie", Damage::kAllButLast, true},
    {"en.flatarraytrie", Damage::kRandom, true},
    {"en.dict", Damage::kEmpty, true},
    {"en.dict", Damage::kFirstByte, false},
    {"en.dict", Damage::kThird, false},
    {"en.dict", Damage::kAllButLast, false},
    {"en.dict", Damage::kRandom, true},
    {"glossar_detector.bin", Damage::kEmpty, true},
    {"glossar_detector.bin", Damage::kThird, false},
    {"glossar_detector.bin", Damage::kAllButLast, false},
    {"glossar_detector.bin", Damage::kRandom, true},
    {"cut_segmenter.bin", Damage::kEmpty, false},  // all defaults
    {"cut_segmenter.bin", Damage::kRandom, true},
    {"word_segmenter.bin", Damage::kEmpty, true},
    {"word_segmenter.bin", Damage::kAllButLast, false},
    {"word_segmenter.bin", Damage::kRandom, true},
    {"pairwise_beam_search.bin", Damage::kEmpty, true},
    {"pairwise_beam_search.bin", Damage::kThird, false},
    {"pairwise_beam_search.bin", Damage::kTwoThirds, false},
    {"pairwise_beam_search.bin", Damage::kAllButLast, false},
    {"pairwise_beam_search.bin", Damage::kRandom, true},
    {"text_classifier.bin", Damage::kEmpty, false},
    {"text_classifier.bin", Damage::kThird, false},
    {"text_classifier.bin", Damage::kRandom, false},
    {"text_classifier.graph", Damage::kEmpty, false},
    {"text_classifier.graph", Damage::kFirstByte, false},
    {"text_classifier.graph", Damage::kThird, false},
    {"text_classifier.graph", Damage::kAllButLast, false},
    {"text_classifier.graph", Damage::kRandom, false},
    {"text_classifier.graph.info", Damage::kEmpty, false},
    {"text_classifier.graph.info", Damage::kThird, false},
    {"text_classifier.graph.info", Damage::kRandom, false},
    {kEngineFile, Damage::kEmpty, true},
    {kEngineFile, Damage::kThird, false},
    {kEngineFile, Damage::kAllButLast, false},
    {kEngineFile, Damage::kRandom, true},
};

std::string DamageName(Damage d) {
  switch (d) {
    case Damage::kEmpty:
      return "empty";
    case Damage::kFirstByte:
      return "first_byte";
    case Damage::kThird:
      return "third";
    case Damage::kTwoThirds:
      return "two_thirds";
    case Damage::kAllButLast:
      return "all_but_last";
    case Damage::kRandom:
      return "random";
  }
  return "";
}

std::string Damaged(const std::string& bytes, Damage d) {
  switch (d) {
    case Damage::kEmpty:
      return "";
    case Damage::kFirstByte:
      return bytes.substr(0, 1);
    case Damage::kThird:
      return bytes.substr(0, bytes.size() / 3);
    case Damage::kTwoThirds:
      return bytes.substr(0, bytes.size() * 2 / 3);
    case Damage::kAllButLast:
      return bytes.substr(0, bytes.size() - 1);
    case Damage::kRandom: {
      std::mt19937 random(87);
      std::string out(bytes.size(), '\0');
      for (char& c : out) c = static_cast<char>(random() & 0xff);
      return out;
    }
  }
  return bytes;
}

class DamagedModelTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    for (const char* name :
         {kEngineFile, "glossar_detector.bin", "cut_segmenter.bin", "word_segmenter.bin",
          "pairwise_beam_search.bin", "glyphs.graph", "glyphs.graph.info", "glyphs.classifier",
          "en.flatarraytrie", "en.dict", "text_classifier.bin", "text_classifier.graph",
          "text_classifier.graph.info", "page_1.png"}) {
      std::string bytes;
      ASSERT_TRUE(
          file::GetContents(std::string(LATIN_DIR) + "/" + name, &bytes, file::Defaults()).ok())
          << name;
      ASSERT_TRUE(file::SetContents(dir_ + "/" + name, bytes, file::Defaults()).ok());
    }
  }
  // Starts the engine on the directory as it is, expecting a refusal: the
  // lines logged on the way (the reason among them).
  std::string RefusedStart(const std::string& what) {
    android_log::Clear();
    std::unique_ptr<scene::OcrEngine> engine = Start();
    EXPECT_FALSE(engine != nullptr && engine->IsInitialized()) << what;
    return Logged();
  }
  // The lines logged since the log was last cleared.
  static std::string Logged() {
    std::string logged;
    for (const android_log::Record& r : android_log::Records()) logged += r.text + "\n";
    return logged;
  }
  // Reads the directory's page: where a damaged file got through the start,
  // the first page is where it stops.
  void ReadPage(scene::OcrEngine* engine) {
    scene::PixPtr grey(pixRead((dir_ + "/page_1.png").c_str()));
    scene::PixPtr page(pixConvertTo32(grey.get()));
    std::vector<scene::LineBox> lines;
    scene::OcrQueryContext context;
    engine->OcrBoxedPix(page.get(), nullptr, nullptr, nullptr, {}, {}, {}, &lines, &context,
                        nullptr);
  }

  std::unique_ptr<scene::OcrEngine> Start() {
    FLAGS_word_segmenter_data_dir = dir_;
    FLAGS_text_detector_data_dir = dir_;
    assist_data_dir = dir_;
    std::string settings;
    EXPECT_TRUE(file::GetContents(dir_ + "/" + kEngineFile, &settings, file::Defaults()).ok());
    return scene::OcrEngine::Create("LexigramEngine", settings);
  }

  // The build's classifier labels, read from the copy in the directory.
  scene::ClassifierInfo ReadLabels() {
    std::string bytes;
    EXPECT_TRUE(file::GetContents(LabelsPath(), &bytes, file::Defaults()).ok());
    scene::ClassifierInfo info;
    EXPECT_TRUE(info.ParseFromString(bytes));
    return info;
  }
  void WriteLabels(const scene::ClassifierInfo& info) {
    ASSERT_TRUE(file::SetContents(LabelsPath(), info.SerializeAsString(), file::Defaults()).ok());
  }
  std::string LabelsPath() const { return dir_ + "/glyphs.graph.info"; }

  const util::ScratchDir scratch_{"damaged_models_"};
  const std::string dir_ = scratch_.path();
};

TEST_P(DamagedModelTest, RefusedWithAReasonOrReadsAPage) {
  const Case& c = GetParam();
  const std::string path = dir_ + "/" + c.file;
  std::string bytes;
  ASSERT_TRUE(file::GetContents(path, &bytes, file::Defaults()).ok());
  ASSERT_FALSE(bytes.empty());
  ASSERT_TRUE(file::SetContents(path, Damaged(bytes, c.damage), file::Defaults()).ok());

  android_log::Clear();
  std::unique_ptr<scene::OcrEngine> engine = Start();
  const bool started = engine != nullptr && engine->IsInitialized();
  std::string errors;
  for (const android_log::Record& r : android_log::Records()) {
    if (r.priority >= 6) errors += r.text + "\n";  // ERROR and above
  }
  if (c.refused) {
    EXPECT_FALSE(started);
  }
  if (!started) {
    // The reason names the file. The engine's own configuration reaches it
    // as bytes: an error line says what is wrong with them.
    if (c.file == std::string(kEngineFile)) {
      EXPECT_FALSE(errors.empty());
    } else {
      EXPECT_NE(errors.find(c.file), std::string::npos) << errors;
    }
    return;
  }
  scene::PixPtr grey(pixRead((dir_ + "/page_1.png").c_str()));
  ASSERT_NE(grey.get(), nullptr);
  scene::PixPtr page(pixConvertTo32(grey.get()));
  std::vector<scene::LineBox> lines;
  scene::OcrQueryContext context;
  engine->OcrBoxedPix(page.get(), nullptr, nullptr, nullptr, {}, {}, {}, &lines, &context, nullptr);
}

// A labels file that is whole but names one class fewer or one more than
// the graph scores (a file of another model, or one cut between labels and
// rewritten): refused, with a reason naming it.
TEST_F(DamagedModelTest, LabelsOtherThanTheGraphsClassesAreRefused) {
  const scene::ClassifierInfo info = ReadLabels();
  ASSERT_GT(info.class_labels_size(), 2);
  for (int change : {-1, +1}) {
    scene::ClassifierInfo changed = info;
    if (change < 0) {
      changed.mutable_class_labels()->RemoveLast();
    } else {
      changed.add_class_labels("~~");
    }
    WriteLabels(changed);
    const std::string errors = RefusedStart(std::to_string(change));
    EXPECT_NE(errors.find("class labels for the"), std::string::npos) << errors;
    EXPECT_NE(errors.find("glyphs.graph.info"), std::string::npos) << errors;
  }
  // The labels as written start the engine.
  WriteLabels(info);
  std::unique_ptr<scene::OcrEngine> engine = Start();
  EXPECT_TRUE(engine != nullptr && engine->IsInitialized());
}

// Labels that the classifier cannot take apart into characters (bytes that
// are not UTF-8, a fuzzer's find): refused with the reason, where starting
// stopped the process.
TEST_F(DamagedModelTest, LabelsTheClassifierCannotNameAreRefused) {
  const scene::ClassifierInfo info = ReadLabels();
  ASSERT_GT(info.class_labels_size(), 3);
  const struct {
    std::string label;
    const char* reason;
  } cases[] = {
      {"\xff", "not UTF-8"},
      {"a\xc3", "not UTF-8"},
      {"\xef\xbf\xbd", "not UTF-8"},  // the replacement character itself
  };
  for (const auto& c : cases) {
    scene::ClassifierInfo changed = info;
    changed.set_class_labels(2, c.label);
    WriteLabels(changed);
    const std::string errors = RefusedStart(c.reason);
    EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
    EXPECT_NE(errors.find("glyphs.graph.info"), std::string::npos) << errors;
  }
}

// Settings that parse but name a classifier or segmenter this library does
// not hold (written by another build, or one name rewritten): refused.
TEST_F(DamagedModelTest, SettingsNamingAnUnknownClassAreRefused) {
  struct Renamed {
    const char* file;
    std::function<std::string(const std::string&)> rename;
  };
  const std::vector<Renamed> cases = {
      {"glyphs.classifier",
       [](const std::string& bytes) {
         scene::CharClassifierSettings s;
         if (!s.ParseFromString(bytes)) return std::string();
         s.set_classifier_name("NoSuchClassifier");
         return s.SerializeAsString();
       }},
      {"word_segmenter.bin",
       [](const std::string& bytes) {
         scene::WordSegmenterSettings s;
         if (!s.ParseFromString(bytes)) return std::string();
         s.set_segmenter_name("NoSuchSegmenter");
         return s.SerializeAsString();
       }},
  };
  for (const Renamed& c : cases) {
    const std::string path = dir_ + "/" + c.file;
    std::string bytes;
    ASSERT_TRUE(file::GetContents(path, &bytes, file::Defaults()).ok());
    const std::string renamed = c.rename(bytes);
    ASSERT_FALSE(renamed.empty()) << c.file;
    ASSERT_TRUE(file::SetContents(path, renamed, file::Defaults()).ok());
    const std::string errors = RefusedStart(c.file);
    EXPECT_NE(errors.find(c.file), std::string::npos) << errors;
    ASSERT_TRUE(file::SetContents(path, bytes, file::Defaults()).ok());
  }
}

// Classifier settings that parse but hold values the classifier's
// constructor stops on (one value rewritten, or settings of another road):
// refused at the start with the reason.
TEST_F(DamagedModelTest, ClassifierSettingsItsConstructorStopsOnAreRefused) {
  const std::string path = dir_ + "/glyphs.classifier";
  std::string bytes;
  ASSERT_TRUE(file::GetContents(path, &bytes, file::Defaults()).ok());
  scene::CharClassifierSettings envelope;
  scene::AbeCharClassifierSettings sound;
  ASSERT_TRUE(envelope.ParseFromString(bytes));
  ASSERT_TRUE(sound.ParseFromString(envelope.classifier_settings()));
  auto features = [](const std::string& name, const std::string& settings) {
    scene::OcrFeaturesSettings f;
    f.set_features_name(name);
    if (!settings.empty()) f.set_features_settings(settings);
    return f;
  };
  scene::OcrShapesHogFeaturesSettings empty_grid;
  empty_grid.set_num_cells_x(0);
  scene::AlignedFeaturesSettings no_members;
  no_members.set_valley_mode(false);
  // Aligned features holding aligned features, nine deep.
  scene::OcrFeaturesSettings nested = features("OcrShapesHogFeatures", "");
  for (int i = 0; i < 9; ++i) {
    scene::AlignedFeaturesSettings a;
    a.add_features_names(nested.features_name());
    a.add_features_settings(nested.features_settings());
    nested = features("AlignedFeatures", a.SerializeAsString());
  }
  struct Edit {
    const char* what;
    const char* reason;
    std::function<void(scene::CharClassifierSettings*, scene::AbeCharClassifierSettings*)> apply;
  };
  const std::vector<Edit> edits = {
      {"a zero score temperature", "score temperature",
       [](auto*, auto* s) { s->set_score_temperature(0.0f); }},
      {"a score temperature that is not a number", "score temperature",
       [](auto*, auto* s) { s->set_score_temperature(std::nanf("")); }},
      {"features of no known kind", "no features named Nope",
       [&](auto*, auto* s) { *s->add_features() = features("Nope", ""); }},
      {"a features grid without cells", "empty grid",
       [&](auto*, auto* s) {
         *s->add_features() = features("OcrShapesHogFeatures", empty_grid.SerializeAsString());
       }},
      {"aligned features without members", "no members",
       [&](auto*, auto* s) {
         *s->add_features() = features("AlignedFeatures", no_members.SerializeAsString());
       }},
      {"aligned features nested nine deep", "nested more than",
       [&](auto*, auto* s) { *s->add_features() = nested; }},
      {"a specialised front layer at 32 x 32", "24 x 24 images",
       [](auto*, auto* s) { s->set_specialized_conv(true); }},
      {"the LSTM classifier on a convolutional graph", "not LSTM operators",
       [](auto* e, auto*) { e->set_classifier_name("TesselLstmCharClassifier"); }},
      {"the LSTM classifier with two threads", "one thread, not 2",
       [](auto* e, auto* s) {
         e->set_classifier_name("TesselLstmCharClassifier");
         s->set_num_threads(2);
       }},
  };
  for (const Edit& e : edits) {
    scene::CharClassifierSettings changed = envelope;
    scene::AbeCharClassifierSettings settings = sound;
    e.apply(&changed, &settings);
    changed.set_classifier_settings(settings.SerializeAsString());
    ASSERT_TRUE(file::SetContents(path, changed.SerializeAsString(), file::Defaults()).ok());
    const std::string errors = RefusedStart(e.what);
    EXPECT_NE(errors.find("glyphs.classifier"), std::string::npos) << e.what << "\n" << errors;
    EXPECT_NE(errors.find(e.reason), std::string::npos) << e.what << "\n" << errors;
  }
  ASSERT_TRUE(file::SetContents(path, bytes, file::Defaults()).ok());
}

// The LSTM classifier on a sound LSTM graph whose parameters its clients do
// not find (the input weights' name rewritten in the settings, the head's
// weights renamed in the graph): each client refuses to start, and the
// classifier stopped the process at its first read. Refused at the start;
// the same graph as written starts and reads a page.
TEST_F(DamagedModelTest, LstmClassifierWhoseClientsDoNotStartIsRefused) {
  using norvane::tessel::ComputeGraphProto;
  const std::string path = dir_ + "/glyphs.classifier";
  std::string bytes;
  ASSERT_TRUE(file::GetContents(path, &bytes, file::Defaults()).ok());
  const ComputeGraphProto sound = scene::testing::RandomLstmModel(20, 16, 10, 3);
  scene::ClassifierInfo info;
  info.add_class_labels("\x01");
  for (char c = 'a'; c < 'a' + 9; ++c) info.add_class_labels(std::string(1, c));
  ASSERT_TRUE(
      file::SetContents(dir_ + "/lstm.info", info.SerializeAsString(), file::Defaults()).ok());
  auto use = [&](const ComputeGraphProto& graph, const std::string& input_weights) {
    ASSERT_TRUE(
        file::SetContents(dir_ + "/lstm", graph.SerializeAsString(), file::Defaults()).ok());
    scene::AbeCharClassifierSettings s;
    s.set_classifier_path("DATADIR/lstm");
    s.set_lstm_input_weights_name(input_weights);
    scene::CharClassifierSettings envelope;
    envelope.set_classifier_name("TesselLstmCharClassifier");
    envelope.set_classifier_settings(s.SerializeAsString());
    ASSERT_TRUE(file::SetContents(path, envelope.SerializeAsString(), file::Defaults()).ok());
  };
  ComputeGraphProto renamed_head = sound;
  bool renamed = false;
  for (auto& t : *renamed_head.mutable_embedded_params()) {
    if (t.name() == "softmax_w") {
      t.set_name("softmax_v");
      renamed = true;
    }
  }
  ASSERT_TRUE(renamed);
  for (std::string& p : *renamed_head.mutable_parameter()) {
    if (p == "softmax_w") p = "softmax_v";
  }
  for (auto& op : *renamed_head.mutable_ops()) {
    for (std::string& in : *op.mutable_input()) {
      if (in == "softmax_w") in = "softmax_v";
    }
  }
  const struct {
    const char* what;
    const ComputeGraphProto* graph;
    const char* input_weights;
    const char* client_line;
  } cases[] = {
      {"input weights named in the settings that the graph lacks", &sound, "lstm_w_x",
       "Could not find input tensor named lstm_w_x"},
      {"head weights of another name", &renamed_head, "lstm_w_i",
       "Could not find input tensor named softmax_w"},
  };
  for (const auto& c : cases) {
    use(*c.graph, c.input_weights);
    android_log::Clear();
    std::unique_ptr<scene::OcrEngine> engine = Start();
    if (engine != nullptr && engine->IsInitialized()) {
      ADD_FAILURE() << c.what << ": started";
      ReadPage(engine.get());
      continue;
    }
    const std::string errors = Logged();
    EXPECT_NE(errors.find("the LSTM classifier's model did not load"), std::string::npos)
        << c.what << "\n"
        << errors;
    EXPECT_NE(errors.find("glyphs.classifier"), std::string::npos) << c.what << "\n" << errors;
    EXPECT_NE(errors.find(c.client_line), std::string::npos) << c.what << "\n" << errors;
  }
  use(sound, "lstm_w_i");
  std::unique_ptr<scene::OcrEngine> engine = Start();
  ASSERT_TRUE(engine != nullptr && engine->IsInitialized());
  scene::PixPtr grey(pixRead((dir_ + "/page_1.png").c_str()));
  scene::PixPtr page(pixConvertTo32(grey.get()));
  std::vector<scene::LineBox> lines;
  scene::OcrQueryContext context;
  engine->OcrBoxedPix(page.get(), nullptr, nullptr, nullptr, {}, {}, {}, &lines, &context, nullptr);
  ASSERT_TRUE(file::SetContents(path, bytes, file::Defaults()).ok());
}

// Word segmenter settings that the segmenter they name stops on, at its
// start or at its first word (settings of another segmenter, a damaged
// settings blob inside, a default settings file that is missing or
// damaged): the recognizer's segmenter (an envelope in word_segmenter.bin)
// and the engine's own (named by the engine, its settings in
// cut_segmenter.bin) are refused at the start with the reason.
TEST_F(DamagedModelTest, WordSegmenterSettingsItsSegmenterStopsOnAreRefused) {
  const std::string path = dir_ + "/word_segmenter.bin";
  const std::string cut_path = dir_ + "/cut_segmenter.bin";
  const std::string engine_path = dir_ + "/" + kEngineFile;
  const std::string default_settings = dir_ + "/tessel_lstm_segmenter_1.0.cfg";
  std::string bytes, cut_bytes, engine_bytes;
  ASSERT_TRUE(file::GetContents(path, &bytes, file::Defaults()).ok());
  ASSERT_TRUE(file::GetContents(cut_path, &cut_bytes, file::Defaults()).ok());
  ASSERT_TRUE(file::GetContents(engine_path, &engine_bytes, file::Defaults()).ok());
  scene::LexigramSettings lexigram;
  ASSERT_TRUE(lexigram.ParseFromString(engine_bytes));
  ASSERT_EQ(lexigram.segmenter_settings_file(), "cut_segmenter.bin");
  scene::WordSegmenterSettings sound;
  ASSERT_TRUE(sound.ParseFromString(bytes));
  auto envelope = [](const std::string& name, const std::string* settings) {
    scene::WordSegmenterSettings e;
    e.set_segmenter_name(name);
    if (settings != nullptr) e.set_segmenter_settings(*settings);
    return e;
  };
  auto combined = [&](const std::vector<scene::WordSegmenterSettings>& members) {
    scene::CombinedWordSegmenterSettings c;
    for (const auto& m : members) *c.add_segmenters() = m;
    const std::string b = c.SerializeAsString();
    return envelope("CombinedWordSegmenter", &b);
  };
  const std::string garbled = "\x0a\x05\x0a";
  const std::string empty;
  struct Edit {
    const char* what;
    const char* reason;
    scene::WordSegmenterSettings settings;
    // The LSTM segmenter's default settings file: not written when null.
    const char* default_file;
    // The engine's own segmenter instead of the recognizer's.
    bool engine = false;
  };
  const std::vector<Edit> edits = {
      {"combined settings that do not parse", "not CombinedWordSegmenterSettings",
       envelope("CombinedWordSegmenter", &garbled), nullptr},
      {"a member of no known class", "member named \"NoSuchSegmenter\"",
       combined({sound, envelope("NoSuchSegmenter", nullptr)}), nullptr},
      {"LSTM settings that do not parse", "not TesselLstmWordSegmenterSettings",
       envelope("TesselLstmWordSegmenter", &garbled), nullptr},
      {"LSTM settings without their required fields", "not TesselLstmWordSegmenterSettings",
       envelope("TesselLstmWordSegmenter", &empty), nullptr},
      {"no LSTM default settings file", "Cannot read word segmenter settings",
       envelope("TesselLstmWordSegmenter", nullptr), nullptr},
      {"a damaged LSTM default settings file", "not TesselLstmWordSegmenterSettings",
       combined({envelope("TesselLstmWordSegmenter", nullptr)}), "\x0a\x05\x0a"},
      {"the engine's combined segmenter without members", "without segmenters",
       envelope("CombinedWordSegmenter", &empty), nullptr, true},
      {"a member of the engine's segmenter whose settings do not parse",
       "not CutWordSegmenterSettings", combined({envelope("CutWordSegmenter", &garbled)}), nullptr,
       true},
      {"the engine's LSTM segmenter on settings that do not parse",
       "not TesselLstmWordSegmenterSettings", envelope("TesselLstmWordSegmenter", &garbled),
       nullptr, true},
  };
  for (const Edit& e : edits) {
    if (e.engine) {
      scene::LexigramSettings named = lexigram;
      named.set_segmenter_name(e.settings.segmenter_name());
      ASSERT_TRUE(file::SetContents(engine_path, named.SerializeAsString(), file::Defaults()).ok());
      ASSERT_TRUE(
          file::SetContents(cut_path, e.settings.segmenter_settings(), file::Defaults()).ok());
    } else {
      ASSERT_TRUE(file::SetContents(path, e.settings.SerializeAsString(), file::Defaults()).ok());
    }
    std::remove(default_settings.c_str());
    if (e.default_file != nullptr) {
      ASSERT_TRUE(file::SetContents(default_settings, e.default_file, file::Defaults()).ok());
    }
    android_log::Clear();
    std::unique_ptr<scene::OcrEngine> engine = Start();
    if (engine != nullptr && engine->IsInitialized()) {
      ADD_FAILURE() << e.what << ": started";
      ReadPage(engine.get());
      continue;
    }
    const std::string errors = Logged();
    EXPECT_NE(errors.find(e.engine ? "cut_segmenter.bin" : "word_segmenter.bin"), std::string::npos)
        << e.what << "\n"
        << errors;
    EXPECT_NE(errors.find(e.reason), std::string::npos) << e.what << "\n" << errors;
    ASSERT_TRUE(file::SetContents(path, bytes, file::Defaults()).ok());
    ASSERT_TRUE(file::SetContents(cut_path, cut_bytes, file::Defaults()).ok());
    ASSERT_TRUE(file::SetContents(engine_path, engine_bytes, file::Defaults()).ok());
  }
  std::remove(default_settings.c_str());
  std::unique_ptr<scene::OcrEngine> engine = Start();
  EXPECT_TRUE(engine != nullptr && engine->IsInitialized());
}

// The engine's LSTM segmenter on a graph file that parses but that the
// inference library cannot build (a parameter embedded twice or not
// declared, one of other sizes than it says, an operator reading a tensor
// that does not exist): the model does not load, which the segmenter says
// at ERROR and then answers every word with its box ends, instead of
// stopping the process as the engine starts.
TEST_F(DamagedModelTest, LstmSegmenterGraphTheLibraryCannotBuildDoesNotLoad) {
  using norvane::tessel::ComputeGraphProto;
  const std::string cut_path = dir_ + "/cut_segmenter.bin";
  const std::string engine_path = dir_ + "/" + kEngineFile;
  std::string cut_bytes, engine_bytes;
  ASSERT_TRUE(file::GetContents(cut_path, &cut_bytes, file::Defaults()).ok());
  ASSERT_TRUE(file::GetContents(engine_path, &engine_bytes, file::Defaults()).ok());
  scene::LexigramSettings lexigram;
  ASSERT_TRUE(lexigram.ParseFromString(engine_bytes));
  lexigram.set_segmenter_name("TesselLstmWordSegmenter");
  ASSERT_TRUE(file::SetContents(engine_path, lexigram.SerializeAsString(), file::Defaults()).ok());
  scene::TesselLstmWordSegmenterSettings lstm;
  lstm.mutable_lstm_client_settings()->set_graph_file("DATADIR/gap.pb");
  lstm.set_breakpoint_class(0);
  ASSERT_TRUE(file::SetContents(cut_path, lstm.SerializeAsString(), file::Defaults()).ok());
  const ComputeGraphProto sound = scene::testing::GapDetectorModel(20);
  ASSERT_GT(sound.embedded_params_size(), 1);
  ASSERT_GT(sound.ops_size(), 0);
  struct Edit {
    const char* what;
    const char* reason;
    std::function<void(ComputeGraphProto*)> apply;
  };
  const std::vector<Edit> edits = {
      {"a parameter embedded twice", "Found unused or duplicate parameter",
       [](ComputeGraphProto* g) { *g->add_embedded_params() = g->embedded_params(0); }},
      {"a parameter that is not declared", "Found unused or duplicate parameter",
       [](ComputeGraphProto* g) {
         auto* t = g->add_embedded_params();
         *t = g->embedded_params(0);
         t->set_name("undeclared");
       }},
      {"a parameter short of its values", "tensor_proto.data_size() == count()",
       [](ComputeGraphProto* g) {
         g->mutable_embedded_params(g->embedded_params_size() - 1)->mutable_data()->RemoveLast();
       }},
      {"an operator reading a tensor that does not exist", "does not exist",
       [](ComputeGraphProto* g) { g->mutable_ops(0)->set_input(0, "nowhere"); }},
  };
  for (const Edit& e : edits) {
    ComputeGraphProto changed = sound;
    e.apply(&changed);
    ASSERT_TRUE(
        file::SetContents(dir_ + "/gap.pb", changed.SerializeAsString(), file::Defaults()).ok());
    android_log::Clear();
    std::unique_ptr<scene::OcrEngine> engine = Start();
    ASSERT_TRUE(engine != nullptr && engine->IsInitialized()) << e.what;
    const std::string errors = Logged();
    EXPECT_NE(errors.find("Bad graph: "), std::string::npos) << e.what << "\n" << errors;
    EXPECT_NE(errors.find(e.reason), std::string::npos) << e.what << "\n" << errors;
    EXPECT_NE(errors.find("the model did not load"), std::string::npos) << e.what << "\n" << errors;
    ReadPage(engine.get());
  }
  // The graph as made loads.
  ASSERT_TRUE(
      file::SetContents(dir_ + "/gap.pb", sound.SerializeAsString(), file::Defaults()).ok());
  android_log::Clear();
  std::unique_ptr<scene::OcrEngine> engine = Start();
  ASSERT_TRUE(engine != nullptr && engine->IsInitialized());
  const std::string errors = Logged();
  EXPECT_EQ(errors.find("the model did not load"), std::string::npos) << errors;
  ASSERT_TRUE(file::SetContents(cut_path, cut_bytes, file::Defaults()).ok());
  ASSERT_TRUE(file::SetContents(engine_path, engine_bytes, file::Defaults()).ok());
}

// A graph that parses and is whole, but whose sizes do not fit together (a
// graph of another model, or values rewritten): the operators would stop
// the process at the first page; refused at the start instead.
TEST_F(DamagedModelTest, GraphsWhoseSizesDisagreeAreRefused) {
  using norvane::tessel::ComputeGraphProto;
  using norvane::tessel::TensorProto;
  const std::string path = dir_ + "/glyphs.graph";
  std::string bytes;
  ASSERT_TRUE(file::GetContents(path, &bytes, file::Defaults()).ok());
  ComputeGraphProto graph;
  ASSERT_TRUE(graph.ParseFromString(bytes));
  auto param = [](ComputeGraphProto* g, const std::string& name) -> TensorProto* {
    for (TensorProto& t : *g->mutable_embedded_params()) {
      if (t.name() == name) return &t;
    }
    return nullptr;
  };
  auto op = [](ComputeGraphProto* g, const std::string& kind) -> norvane::tessel::OperatorProto* {
    for (auto& o : *g->mutable_ops()) {
      if (o.name() == kind) return &o;
    }
    return nullptr;
  };
  struct Edit {
    const char* what;
    const char* reason;
    std::function<bool(ComputeGraphProto*)> apply;
  };
  const std::vector<Edit> edits = {
      {"hidden weights one row long", "weight rows not as long",
       [&](ComputeGraphProto* g) {
         TensorProto* w = param(g, "hidden_w");
         if (w == nullptr) return false;
         w->set_depth(1);
         w->mutable_data()->Truncate(w->batch());
         return true;
       }},
      {"a bias short of one value", "not one bias per output",
       [&](ComputeGraphProto* g) {
         TensorProto* b = param(g, "softmax_b");
         if (b == nullptr) return false;
         b->set_depth(b->depth() - 1);
         b->mutable_data()->RemoveLast();
         return true;
       }},
      {"weights without all their values", "do not fill its shape",
       [&](ComputeGraphProto* g) {
         TensorProto* w = param(g, "softmax_w");
         if (w == nullptr) return false;
         w->mutable_data()->RemoveLast();
         return true;
       }},
      {"a reshape to another size", "another size",
       [&](ComputeGraphProto* g) {
         // The made graph's first Gemm reads the crops unreshaped: a reshape
         // of 7 values a sample goes in before it.
         int first = 0;
         while (first < g->ops_size() && g->ops(first).name() != "Gemm") ++first;
         if (first == g->ops_size() || g->ops(first).input_size() == 0) return false;
         norvane::tessel::OperatorProto* r = g->add_ops();
         r->set_name("Reshape");
         r->add_input(g->ops(first).input(0));
         r->add_output("reshaped");
         auto* shape = r->MutableExtension(norvane::tessel::OutputShapeParam::ext);
         shape->set_height(1);
         shape->set_width(1);
         shape->set_depth(7);
         g->mutable_ops(first)->set_input(0, "reshaped");
         for (int k = g->ops_size() - 1; k > first; --k) g->mutable_ops()->SwapElements(k, k - 1);
         return true;
       }},
      {"a first operator that takes features", "no features to feed it",
       [&](ComputeGraphProto* g) {
         if (g->ops_size() == 0) return false;
         g->mutable_ops(0)->set_name("Gemm");
         return true;
       }},
      {"an operator of another kind of network", "not an operator of an image classifier",
       [&](ComputeGraphProto* g) {
         auto* relu = op(g, "Relu");
         if (relu == nullptr) return false;
         relu->set_name("Conv");
         return true;
       }},
  };
  for (const Edit& e : edits) {
    ComputeGraphProto changed = graph;
    ASSERT_TRUE(e.apply(&changed)) << e.what << ": the graph lacks the part to change";
    ASSERT_TRUE(file::SetContents(path, changed.SerializeAsString(), file::Defaults()).ok());
    const std::string errors = RefusedStart(e.what);
    EXPECT_NE(errors.find("glyphs.graph"), std::string::npos) << e.what << "\n" << errors;
    EXPECT_NE(errors.find(e.reason), std::string::npos) << e.what << "\n" << errors;
  }
  ASSERT_TRUE(file::SetContents(path, bytes, file::Defaults()).ok());
  std::unique_ptr<scene::OcrEngine> engine = Start();
  EXPECT_TRUE(engine != nullptr && engine->IsInitialized());
}

std::string CaseName(const Case& c) {
  std::string name = std::string(c.file) + "_" + DamageName(c.damage);
  for (char& ch : name) {
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

// Printed by its fields: the default printer dumps the struct's bytes (a
// pointer and padding), and those bytes would go into CTest's test names.
void PrintTo(const Case& c, std::ostream* os) { *os << CaseName(c); }

INSTANTIATE_TEST_SUITE_P(EveryModelKind, DamagedModelTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return CaseName(info.param);
                         });

}  // namespace
}  // namespace ocr
