/*
 * Exercises the identifier from its arithmetic upwards: the fast exponential and softmax, the
 * tokeniser, then LangId over small hand-built models. A typical identifier test builds a
 * parameter list and a network with the helpers, wraps both into one model buffer and lets Make
 * turn that into a LangId, whose answers and logged messages are then compared. Some set-up
 * failures are produced by FakeProvider, which supplies the parts directly. The log is shared
 * state, so the fixture clears it before each test.
 */
#include "nlp/vetch/components/lang_id/mobile/lang-id.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nlp/vetch/components/common/mobile/model-provider-from-flatbuffer.h"
#include "nlp/vetch/components/common/mobile/testing/test-model.h"
#include "nlp/vetch/components/lang_id/mobile/fast-exp.h"
#include "platform/android/log.h"

namespace nlp_vetch {
namespace mobile {
namespace lang_id {
namespace {

using Result = std::vector<std::pair<std::string, float>>;
using testing::FloatMatrix;
using testing::Logged;
using testing::ModelBuffer;
using testing::NetworkBuffer;
using testing::TestChunk;
using testing::TestLayer;

TEST(FastExpTest, TableAndAccuracy) {
  EXPECT_EQ(kFastExpTable[0], 0u);
  EXPECT_EQ(kFastExpTable[1], 45549u);
  EXPECT_EQ(kFastExpTable[2], 91345u);
  EXPECT_EQ(kFastExpTable[3], 137391u);
  EXPECT_EQ(kFastExpTable[127], 8298001u);
  // i runs through 16001 points from -16 to 0. The tolerance is relative because the values span
  // about seven orders of magnitude: at -16 the exponential is about 1.1e-7, so only about 1.1e-9
  // of error is allowed.
  for (int i = 0; i <= 16000; ++i) {
    const float x = -16.0f + i * 0.001f;
    const double exact = std::exp(static_cast<double>(x));
    EXPECT_NEAR(FastExp(x), exact, 0.01 * exact) << x;
  }
}

// exp(-17) is about 4e-8, which a float can hold, so the exact zero shows that the third value was
// dropped and not merely small. The other two then share the whole mass as 0.5 each.
TEST(FastExpTest, SoftmaxDropsValuesFarBelowTheBest) {
  EXPECT_TRUE(ComputeSoftmax({}, 1.0f).empty());
  const std::vector<float> p = ComputeSoftmax({0.0f, 0.0f, -17.0f}, 1.0f);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_FLOAT_EQ(p[0], 0.5f);
  EXPECT_FLOAT_EQ(p[1], 0.5f);
  EXPECT_EQ(p[2], 0.0f);
}

TEST(TokenizeTextTest, TokensOfText) {
  // Literals are split after a hex escape where the next letter would be read as another hex
  // digit. In the ill-formed row the lead byte 0xE3 claims three bytes, so A and B are taken in
  // with it and stay upper case although lowercase is true.
  const struct {
    std::string text;
    bool lowercase;
    Sentence tokens;
  } kCases[] = {
      {"Hello, world", false, {"^Hello$", "^world$"}},
      {"Hello, world", true, {"^hello$", "^world$"}},
      {"", true, {}},
      {"123 ... !?", true, {}},
      {"ab\0cd", true, {"^ab$"}},  // stops at the NUL
      {std::string("ab\0cd", 5), true, {"^ab$"}},
      {"ab\xC3", true, {"^ab$"}},  // cut-off character dropped
      {"ab\xE2\x82", true, {"^ab$"}},
      {"a\x80"
       "b\xBF"
       "c",
       true,
       {"^a$", "^b$", "^c$"}},                                             // stray bytes separate
      {"\xC3\x84\xC3\x96\xC3\x9C", true, {"^\xC3\xA4\xC3\xB6\xC3\xBC$"}},  // ÄÖÜ -> äöü
      {"\xCE\x91\xCE\x92 \xD0\x96", true, {"^\xCE\xB1\xCE\xB2$", "^\xD0\xB6$"}},  // ΑΒ Ж
      {"\xCE\x91\xCE\x92", false, {"^\xCE\x91\xCE\x92$"}},
      {"\xE6\x97\xA5\xE6\x9C\xAC", true, {"^\xE6\x97\xA5\xE6\x9C\xAC$"}},  // 日本
      {"x\xE3"
       "AB",
       true,
       {"^x\xE3"
        "AB$"}},  // ill-formed: bytes unchanged
      {"it's", true, {"^it$", "^s$"}},
  };
  for (const auto& c : kCases) {
    Sentence tokens;
    // The size is passed on its own so that the string built with length 5 brings its embedded NUL
    // and the bytes after it to the tokeniser.
    TokenizeText(c.text.data(), c.text.size(), c.lowercase, &tokens);
    EXPECT_EQ(tokens, c.tokens) << c.text;
  }
}

// A provider made by hand, for the set-up failures that a container cannot show.
class FakeProvider : public ModelProvider {
 public:
  // `params` is borrowed and must outlive every LangId that uses this provider; null stands for a
  // model without a network.
  FakeProvider(bool valid, const EmbeddingNetworkParams* params, std::vector<std::string> languages)
      : params_(params), languages_(std::move(languages)) {
    is_valid_ = valid;
  }
  // The context stays empty. That is enough because the tests using this provider fail in Setup
  // before it reads any parameter.
  const TaskContext* task_context() override { return &context_; }
  const EmbeddingNetworkParams* network_params() override { return params_; }
  std::vector<std::string> languages() override { return languages_; }

 private:
  TaskContext context_;
  const EmbeddingNetworkParams* params_;
  std::vector<std::string> languages_;
};

// Parameters of a one-space model of unigrams over `id_dim` ids.
std::vector<std::pair<std::string, std::string>> OneSpaceParameters(
    const std::string& languages, const std::string& features = "") {
  // The numbers must agree with OneSpaceNetwork: id_dim=4 with its 4 embedding rows, and the
  // dimension 2 with its 2 columns. An empty `features` selects the unigram model.
  return {
      {"lang_id_lowercase_input", "true"},
      {"language_identifier_features",
       features.empty() ? "continuous-bag-of-ngrams(include_terminators=true,id_dim=4,size=1)"
                        : features},
      {"language_identifier_embedding_names", "unigrams"},
      {"language_identifier_embedding_dims", "2"},
      {"supported_languages", languages},
  };
}

// 4 x 2 embedding, then a softmax layer of 2 x `outputs` with the given weights.
std::string OneSpaceNetwork(std::vector<float> embedding, int outputs, std::vector<float> weights,
                            int num_features = 1) {
  // Weights are given row by row, one row per embedding coordinate, so there must be 2 * outputs
  // of them. The bias is zero, leaving the logits to the embedding and the weights.
  return NetworkBuffer({{FloatMatrix(4, 2, std::move(embedding)), num_features}},
                       {{FloatMatrix(2, outputs, std::move(weights)),
                         FloatMatrix(outputs, 1, std::vector<float>(outputs, 0.0f))}});
}

class LangIdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    android_log::SetEcho(false);
    android_log::Clear();
  }
  // An identifier over its own copy of `model`.
  std::unique_ptr<LangId> Make(const std::string& model) {
    // Each string is held through a pointer so that its bytes stay put when the vector grows. The
    // buffers live in the fixture and so outlast the identifiers local to a test body.
    models_.push_back(std::make_unique<std::string>(model));
    return std::make_unique<LangId>(std::make_unique<ModelProviderFromFlatbuffer>(
        models_.back()->data(), models_.back()->size()));
  }
  static Result Find(LangId* id, const std::string& text) {
    // The stale entry shows that FindLanguages replaces the result instead of appending to it.
    Result result = {{"stale", 0.5f}};
    id->FindLanguages(text.data(), text.size(), &result);
    return result;
  }

  std::vector<std::unique_ptr<std::string>> models_;
};

TEST_F(LangIdTest, InvalidSetUpAnswersUnknown) {
  const std::string good = OneSpaceNetwork(std::vector<float>(8, 0.0f), 2, {1, 0, 0, 1});
  EmbeddingNetworkParamsFromFlatbuffer params(good.data(), good.size());
  ASSERT_TRUE(params.is_valid());
  const Result kUnknown = {{"und", 1.0f}};
  struct Case {
    const char* name;
    std::unique_ptr<LangId> id;
    const char* log;
  };
  // The cases go through Setup's early exits: provider, network parameters, then languages. The
  // last one uses the real provider, which has to reject the bytes itself.
  Case cases[] = {
      {"null provider", std::make_unique<LangId>(nullptr), "Invalid model provider"},
      {"invalid provider",
       std::make_unique<LangId>(
           std::make_unique<FakeProvider>(false, &params, std::vector<std::string>{"en"})),
       "Invalid model provider"},
      {"no network",
       std::make_unique<LangId>(
           std::make_unique<FakeProvider>(true, nullptr, std::vector<std::string>{"en"})),
       "No NN params"},
      {"no languages",
       std::make_unique<LangId>(
           std::make_unique<FakeProvider>(true, &params, std::vector<std::string>{})),
       "No known languages"},
      {"bad container", Make("not a model"), "Invalid model provider"},
  };
  for (Case& c : cases) {
    EXPECT_FALSE(c.id->is_valid()) << c.name;
    EXPECT_EQ(Find(c.id.get(), "hello"), kUnknown) << c.name;
    EXPECT_TRUE(Logged(c.log)) << c.name;
  }
  Result* null_result = nullptr;
  cases[0].id->FindLanguages("x", 1, null_result);  // does nothing
}

TEST_F(LangIdTest, EqualProbabilitiesAreOrderedByCode) {
  // Zero embeddings and zero weights make all three logits 0, so each language gets 1/3 whatever
  // the text is. The model lists en before de, so the expected order comes from the tie-break and
  // not from the label order.
  auto id = Make(
      ModelBuffer(OneSpaceParameters("en,de,end"),
                  OneSpaceNetwork(std::vector<float>(8, 0.0f), 3, std::vector<float>(6, 0.0f))));
  ASSERT_TRUE(id->is_valid());
  for (const std::string text : {"", "...", "some words"}) {
    const Result r = Find(id.get(), text);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].first, "de");
    EXPECT_EQ(r[1].first, "en");
    EXPECT_EQ(r[2].first, "end");  // a prefix sorts first
    for (const auto& e : r) EXPECT_FLOAT_EQ(e.second, 1.0f / 3);
  }
}

TEST_F(LangIdTest, ScoresBecomeNormalisedProbabilities) {
  // Every unigram id has the embedding (1, 0): the softmax layer gives logit
  // w[k] to output k.
  auto id = Make(ModelBuffer(OneSpaceParameters("a,b,c"),
                             OneSpaceNetwork({1, 0, 1, 0, 1, 0, 1, 0}, 3, {0, 1, 2, 0, 0, 0})));
  ASSERT_TRUE(id->is_valid());
  // Which of the 4 ids a character hashes to does not matter, since the rows are equal. Logits 0,
  // 1 and 2 give about 0.090, 0.245 and 0.665.
  const Result r = Find(id.get(), "xyz");
  ASSERT_EQ(r.size(), 3u);
  const double e1 = std::exp(1.0), e2 = std::exp(2.0), sum = 1 + e1 + e2;
  EXPECT_EQ(r[0].first, "c");
  EXPECT_NEAR(r[0].second, e2 / sum, 0.01 * e2 / sum);
  EXPECT_EQ(r[1].first, "b");
  EXPECT_NEAR(r[1].second, e1 / sum, 0.01 * e1 / sum);
  EXPECT_EQ(r[2].first, "a");
  EXPECT_NEAR(r[0].second + r[1].second + r[2].second, 1.0f, 1e-6);
}

TEST_F(LangIdTest, OutputsWithoutALanguageAreUnknown) {
  auto id =
      Make(ModelBuffer(OneSpaceParameters("a,b"), OneSpaceNetwork(std::vector<float>(8, 0.0f), 3,
                                                                  std::vector<float>(6, 0.0f))));
  ASSERT_TRUE(id->is_valid());
  const Result r = Find(id.get(), "x");
  ASSERT_EQ(r.size(), 3u);
  // All three outputs get 1/3, so the order is by code and "und" follows a and b.
  EXPECT_EQ(r[2].first, "und");
  EXPECT_TRUE(Logged("Softmax label 2 outside range [0, 2)"));
}

TEST_F(LangIdTest, PerLanguageThresholds) {
  // `broken` holds the pieces with the quotes the log puts round them. "en=" has no number after
  // the sign and "en==0.5" one sign too many; neither stops de from being read.
  const struct {
    const char* setting;
    std::vector<std::pair<std::string, float>> thresholds;
    std::vector<std::string> broken;
  } kCases[] = {
      {"en=0.7,,fr=0.6", {{"en", 0.7f}, {"fr", 0.6f}}, {}},
      {"en=,en==0.5,de=0.25", {{"de", 0.25f}}, {"\"en=\"", "\"en==0.5\""}},
      {"en=0.1,en=0.2", {{"en", 0.2f}}, {}},
      {"", {}, {}},
  };
  for (const auto& c : kCases) {
    android_log::Clear();
    auto parameters = OneSpaceParameters("a,b");
    parameters.emplace_back("per_lang_reliability_thresholds", c.setting);
    // 0.25 differs from the built-in 0.5, so the check below fails if the setting is ignored.
    parameters.emplace_back("reliability_thresh", "0.25");
    auto id = Make(ModelBuffer(
        parameters, OneSpaceNetwork(std::vector<float>(8, 0.0f), 2, std::vector<float>(4, 0.0f))));
    ASSERT_TRUE(id->is_valid());
    EXPECT_FLOAT_EQ(id->reliability_threshold(), 0.25f);
    EXPECT_EQ(id->per_language_thresholds().size(), c.thresholds.size()) << c.setting;
    for (const auto& t : c.thresholds) {
      ASSERT_EQ(id->per_language_thresholds().count(t.first), 1u) << c.setting;
      EXPECT_FLOAT_EQ(id->per_language_thresholds().at(t.first), t.second);
    }
    for (const auto& b : c.broken) EXPECT_TRUE(Logged("Broken token: " + b)) << b;
    // With no broken pieces nothing may be logged, which covers the empty piece between the two
    // commas of the first row.
    EXPECT_EQ(Logged("Broken token: "), !c.broken.empty()) << c.setting;
  }
}

// Model values that would fail only when text arrives are refused at set-up.
TEST_F(LangIdTest, ModelValuesTheFeaturesCannotUseLeaveItInvalid) {
  const std::string network =
      OneSpaceNetwork(std::vector<float>(8, 0.0f), 2, std::vector<float>(4, 0.0f));
  const std::string two_slots = OneSpaceNetwork(std::vector<float>(8, 0.0f), 2,
                                                std::vector<float>(4, 0.0f), /*num_features=*/2);
  // Three rows (id_dim 0, unknown function, unknown detector) expect messages of the feature code;
  // the others reach ValidateModelAgainstFeatures. There, id_dim=5 would allow id 4 in a matrix
  // with rows 0 to 3. Two functions separated by a space share one embedding space and need two
  // slots, while a semicolon makes two spaces.
  const struct {
    const char* name;
    std::string features;
    const std::string* net;
    const char* log;
  } kCases[] = {
      {"id_dim 0", "continuous-bag-of-ngrams(include_terminators=true,id_dim=0,size=1)", &network,
       "Bad id_dim 0"},
      {"id_dim above rows", "continuous-bag-of-ngrams(include_terminators=true,id_dim=5,size=1)",
       &network, "has 5 values but embedding space #0 only 4 rows"},
      {"two types in one slot",
       "continuous-bag-of-ngrams(include_terminators=true,id_dim=4,size=1) "
       "continuous-bag-of-ngrams(include_terminators=true,id_dim=4,size=2)",
       &network, "has 2 feature types but room for 1"},
      {"unknown function", "no-such-function", &network,
       "Unknown light sentence feature function component: no-such-function"},
      {"unknown detector", "continuous-bag-of-relevant-scripts(script_detector_name=none)",
       &network, "Unknown script detector component: none"},
      {"two spaces for one",
       "continuous-bag-of-ngrams(include_terminators=true,id_dim=4,size=1);"
       "continuous-bag-of-ngrams(include_terminators=true,id_dim=4,size=1)",
       &network, "The model has 1 embedding spaces, 2 feature models"},
  };
  for (const auto& c : kCases) {
    android_log::Clear();
    auto id = Make(ModelBuffer(OneSpaceParameters("a,b", c.features), *c.net));
    EXPECT_FALSE(id->is_valid()) << c.name;
    EXPECT_TRUE(Logged(c.log)) << c.name;
    EXPECT_EQ(Find(id.get(), "abc"), (Result{{"und", 1.0f}})) << c.name;
  }
  // Two feature types fit a space with two slots.
  auto id = Make(ModelBuffer(
      OneSpaceParameters("a,b", kCases[2].features),
      NetworkBuffer({{FloatMatrix(4, 2, std::vector<float>(8)), 2}},
                    {{FloatMatrix(4, 2, std::vector<float>(8)), FloatMatrix(2, 1, {0, 0})}})));
  // The pair refused above is accepted with two slots. Each slot contributes its own 2 columns, so
  // the softmax weights have 2 * 2 = 4 rows here.
  EXPECT_TRUE(id->is_valid());
}

// Parameters whose softmax weights claim a type the layers cannot read.
class Uint8SoftmaxParams : public EmbeddingNetworkParamsFromFlatbuffer {
 public:
  using EmbeddingNetworkParamsFromFlatbuffer::EmbeddingNetworkParamsFromFlatbuffer;
  // The stored weights remain floats; only the reported type changes, which is enough for
  // EmbeddingNetwork::CheckParams to refuse the model.
  QuantizationType softmax_weights_quant_type() const override { return QuantizationType::UINT8; }
};

TEST_F(LangIdTest, QuantisedLayerWeightsLeaveItInvalid) {
  const std::string network =
      OneSpaceNetwork(std::vector<float>(8, 0.0f), 2, std::vector<float>(4, 0.0f));
  Uint8SoftmaxParams params(network.data(), network.size());
  // The container itself is accepted, so the failure below has to come from Setup's check of the
  // parameters.
  ASSERT_TRUE(params.is_valid());
  auto provider = std::make_unique<FakeProvider>(true, &params, std::vector<std::string>{"a", "b"});
  LangId id(std::move(provider));
  EXPECT_FALSE(id.is_valid());
  EXPECT_TRUE(Logged("Unsupported weights quantization type: 1"));

  // A network without layers passes the container's checks but has no
  // softmax layer for the identifier.
  android_log::Clear();
  auto no_layers =
      Make(ModelBuffer(OneSpaceParameters("a,b"),
                       NetworkBuffer({{FloatMatrix(4, 2, std::vector<float>(8)), 1}}, {})));
  EXPECT_FALSE(no_layers->is_valid());
  EXPECT_TRUE(Logged("No softmax layer"));
}

}  // namespace
}  // namespace lang_id
}  // namespace mobile
}  // namespace nlp_vetch
