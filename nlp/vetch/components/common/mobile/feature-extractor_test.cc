/*
 * Runs feature models end to end through the n-gram and script feature functions. Most tests hand
 * one FML text to the Extractor helper, which parses, sets up and initialises it in that order,
 * then unpacks each 64-bit result into an id and a weight. N-gram ids are recomputed with the
 * library's own hash, so that hash has a separate check against a fixed constant. The last test
 * starts from task parameters and covers several embedding spaces.
 */
#include "nlp/vetch/components/common/mobile/feature-extractor.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nlp/vetch/components/common/mobile/fml-parser.h"
#include "nlp/vetch/components/common/mobile/hash.h"
#include "nlp/vetch/components/lang_id/mobile/features/char-ngram-feature.h"
#include "nlp/vetch/components/lang_id/mobile/features/relevant-script-feature.h"

namespace nlp_vetch {
namespace mobile {
namespace {

// One feature model with its functions set up and initialised.
class Extractor {
 public:
  // Registration comes first because Parse creates functions by registered name. The && chain
  // stops at the first failing step, so Init never runs on a model whose Setup was refused;
  // callers must check ok() before extracting.
  explicit Extractor(const std::string& fml) {
    lang_id::RegisterContinuousBagOfNgramsFeature();
    lang_id::RegisterRelevantScriptFeature();
    RegisterApproxScriptDetector();
    lang_id::RegisterTinyScriptDetector();
    ok_ = extractor_.Parse(fml) && extractor_.Setup(&context_) && extractor_.Init(&context_);
  }
  bool ok() const { return ok_; }
  // (id, weight) of every value, in order.
  std::vector<std::pair<uint32_t, float>> Extract(const Sentence& sentence) {
    FeatureVector v;
    extractor_.ExtractFeatures(WorkspaceSet(), sentence, &v);
    std::vector<std::pair<uint32_t, float>> out;
    for (int i = 0; i < v.size(); ++i) {
      // Comparing with type 0 limits this helper to models of one function, whose values all carry
      // that single type.
      EXPECT_EQ(v.type(i), extractor_.feature_types()[0]);
      const FloatFeatureValue value(v.value(i));
      out.emplace_back(value.id(), value.weight());
    }
    return out;
  }
  FeatureExtractor& extractor() { return extractor_; }

 private:
  TaskContext context_;
  FeatureExtractor extractor_;
  bool ok_ = false;
};

std::string Ngrams(int id_dim, int size) {
  return "continuous-bag-of-ngrams(include_terminators=true,include_spaces=false,"
         "use_equal_weight=false,id_dim=" +
         std::to_string(id_dim) + ",size=" + std::to_string(size) + ")";
}

// Mirrors the id expected from the n-gram function: the hash of the raw UTF-8 bytes modulo id_dim,
// hence within 0 to id_dim - 1.
uint32_t Id(const std::string& ngram, uint32_t id_dim) {
  return Hash32WithDefaultSeed(ngram.data(), ngram.size()) % id_dim;
}

TEST(HashTest, MurmurHash2PassesTheSmhasherVerification) {
  // Keys {0}, {0, 1}, ... of 0 to 255 bytes, each hashed with seed
  // 256 - length; then the 256 hashes (little-endian) with seed 0.
  unsigned char key[256];
  unsigned char hashes[256 * 4];
  for (int i = 0; i < 256; ++i) {
    key[i] = static_cast<unsigned char>(i);
    // Round i hashes bytes 0 to i - 1, so key[i] written just above is first read in the next
    // round; round 0 hashes an empty key with seed 256.
    const uint32_t h = Hash32(reinterpret_cast<const char*>(key), i, 256 - i);
    for (int b = 0; b < 4; ++b) hashes[i * 4 + b] = static_cast<unsigned char>(h >> (8 * b));
  }
  EXPECT_EQ(Hash32(reinterpret_cast<const char*>(hashes), sizeof(hashes), 0), 0x27864C1Eu);
}

TEST(ContinuousBagOfNgramsTest, CountsWindowsOfCharacters) {
  const uint32_t kDim = 1 << 20;  // large enough that the ids below do not collide
  // Windows stay within one token: two "^aa$" tokens give three bigrams each and no "$^". A token
  // shorter than the window gives nothing, as four characters do with size 5.
  const struct {
    Sentence sentence;
    int size;
    std::map<std::string, int> counts;  // n-gram -> count
  } kCases[] = {
      {{"^ab$"}, 2, {{"^a", 1}, {"ab", 1}, {"b$", 1}}},
      {{"^ab$"}, 5, {}},
      {{"^ab$"}, 4, {{"^ab$", 1}}},
      {{"^aa$", "^aa$"}, 2, {{"^a", 2}, {"aa", 2}, {"a$", 2}}},
      {{"^aß$"}, 3, {{"^aß", 1}, {"aß$", 1}}},  // ß is one character of two bytes
      {{"^\xE6\x97\xA5$"}, 1, {{"^", 1}, {"\xE6\x97\xA5", 1}, {"$", 1}}},
      {{}, 2, {}},
  };
  for (const auto& c : kCases) {
    Extractor e(Ngrams(kDim, c.size));
    ASSERT_TRUE(e.ok());
    const auto values = e.Extract(c.sentence);
    int total = 0;
    for (const auto& kv : c.counts) total += kv.second;
    // Equal sizes, together with finding each expected id below, rule out extra values while
    // leaving their order open.
    ASSERT_EQ(values.size(), c.counts.size()) << c.size;
    float sum = 0;
    for (const auto& kv : c.counts) {
      bool found = false;
      for (const auto& v : values) {
        if (v.first == Id(kv.first, kDim)) {
          // Weights are shares of all windows, such as 2 / 6 for "^a" in the doubled "^aa$"
          // sentence. With no expected counts this loop is skipped, so a total of 0 never divides.
          EXPECT_FLOAT_EQ(v.second, static_cast<float>(kv.second) / total) << kv.first;
          found = true;
        }
      }
      EXPECT_TRUE(found) << kv.first;
    }
    for (const auto& v : values) sum += v.second;
    if (!values.empty()) {
      EXPECT_NEAR(sum, 1.0f, 1e-6);
    }
    // The counts are reset between calls: the same sentence gives the same values.
    EXPECT_EQ(e.Extract(c.sentence), values);
  }
}

TEST(ContinuousBagOfNgramsTest, AllNgramsOnOneIdGiveOneValueOfWeightOne) {
  // Any hash modulo 1 is 0, so the six bigrams of each token merge into one entry with weight 12 /
  // 12.
  Extractor e(Ngrams(1, 2));
  ASSERT_TRUE(e.ok());
  const auto values = e.Extract({"^hello$", "^world$"});
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].first, 0u);
  EXPECT_FLOAT_EQ(values[0].second, 1.0f);
}

TEST(ContinuousBagOfNgramsTest, IdDimIsParsedWithBaseZero) {
  // The hexadecimal text needs its quotes: an unquoted 0x3E8 would be read as the number 0
  // followed by a name, a syntax error. 0x3E8 is 3*256 + 14*16 + 8 = 1000, and the leading zero
  // makes 010 octal, so 8.
  const struct {
    const char* id_dim;
    int expected;
  } kCases[] = {{"\"0x3E8\"", 1000}, {"010", 8}, {"1000", 1000}};
  for (const auto& c : kCases) {
    Extractor e(std::string("continuous-bag-of-ngrams(include_terminators=true,id_dim=") +
                c.id_dim + ")");
    ASSERT_TRUE(e.ok());
    ASSERT_EQ(e.extractor().feature_types().size(), 1u);
    EXPECT_EQ(e.extractor().feature_types()[0]->GetDomainSize(), c.expected) << c.id_dim;
    EXPECT_TRUE(e.extractor().feature_types()[0]->is_continuous());
  }
}

TEST(ContinuousBagOfNgramsTest, NonPositiveIdDimFailsSetUp) {
  for (const char* id_dim : {"0", "-5"}) {
    Extractor e(std::string("continuous-bag-of-ngrams(include_terminators=true,id_dim=") + id_dim +
                ")");
    EXPECT_FALSE(e.ok()) << id_dim;
  }
}

TEST(ContinuousBagOfNgramsDeathTest, UnsupportedSettingsAbort) {
  EXPECT_DEATH(Extractor("continuous-bag-of-ngrams(id_dim=10)"),
               "Check failed: include_terminators Currently, we support only "
               "include_terminators=true");
  EXPECT_DEATH(Extractor("continuous-bag-of-ngrams(include_terminators=true,include_spaces=true)"),
               "Currently, we support only include_spaces=false");
  EXPECT_DEATH(
      Extractor("continuous-bag-of-ngrams(include_terminators=true,use_equal_weight=true)"),
      "Currently, we support only use_equal_weight=false");
  EXPECT_DEATH(Extractor("continuous-bag-of-ngrams(include_terminators=maybe)"),
               "Illegal value 'maybe' for bool parameter 'include_terminators'");
  // Quotes keep 12ab in one item; bare, it would fail in the FML parser before reaching the
  // integer check.
  EXPECT_DEATH(Extractor("continuous-bag-of-ngrams(include_terminators=true,id_dim=\"12ab\")"),
               "Error parsing \"12ab\"");
}

TEST(RelevantScriptFeatureTest, CountsCharactersBetweenTheTerminators) {
  // With the approximate detector, one Cyrillic letter against two Latin ones gives 1/3 for id 8
  // and 2/3 for id 25. A limit of 20 drops id 25, leaving the Cyrillic letter as the whole total.
  const struct {
    const char* fml;
    Sentence sentence;
    std::vector<std::pair<uint32_t, float>> values;
  } kCases[] = {
      // The tiny detector (the default): 'a' is 1, 'ß' is 2; '^' and '$' not counted.
      {"continuous-bag-of-relevant-scripts", {"^aß$"}, {{1, 0.5f}, {2, 0.5f}}},
      {"continuous-bag-of-relevant-scripts(script_detector_name=approx-unicode-script-detector)",
       {"^aß$", "^ж$"},
       {{8, 1.0f / 3}, {25, 2.0f / 3}}},
      // Scripts at or above num_supported_scripts are left out of counts and total.
      {"continuous-bag-of-relevant-scripts(script_detector_name=approx-unicode-script-detector,"
       "num_supported_scripts=20)",
       {"^a\xD0\xB6$"},
       {{8, 1.0f}}},
      {"continuous-bag-of-relevant-scripts", {}, {}},
  };
  for (const auto& c : kCases) {
    Extractor e(c.fml);
    ASSERT_TRUE(e.ok()) << c.fml;
    EXPECT_EQ(e.Extract(c.sentence), c.values) << c.fml;
  }
}

TEST(RelevantScriptFeatureTest, UnknownDetectorOrFunctionFailsSetUp) {
  // The unknown function is already refused by Parse; an unknown detector is only a parameter
  // value there, so it fails in a later step.
  EXPECT_FALSE(Extractor("continuous-bag-of-relevant-scripts(script_detector_name=no-such)").ok());
  EXPECT_FALSE(Extractor("no-such-feature").ok());
}

TEST(EmbeddingFeatureExtractorTest, OneExtractorPerSpaceFromTaskParameters) {
  lang_id::RegisterContinuousBagOfNgramsFeature();
  lang_id::RegisterRelevantScriptFeature();
  TaskContext context;
  context.SetParameter("language_identifier_features",
                       Ngrams(1000, 2) + ";continuous-bag-of-relevant-scripts;" + Ngrams(50, 1));
  context.SetParameter("language_identifier_embedding_names", "a;b;c");
  context.SetParameter("language_identifier_embedding_dims", "16;8;0x10");
  LangIdEmbeddingFeatureExtractor extractor;
  ASSERT_TRUE(extractor.Setup(&context));
  ASSERT_TRUE(extractor.Init(&context));
  ASSERT_EQ(extractor.NumExtractors(), 3);
  EXPECT_EQ(extractor.embedding_dims(), (std::vector<int>{16, 8, 16}));
  EXPECT_EQ(extractor.extractor(2).feature_types()[0]->name(),
            "continuous-bag-of-ngrams(include_terminators=\"true\",include_spaces=\"false\","
            "use_equal_weight=\"false\",id_dim=\"50\",size=\"1\")");
  std::vector<FeatureVector> features(3);
  Sentence sentence = {"^ab$"};
  extractor.ExtractFeatures(&sentence, &features);
  // Four characters give three bigrams, and a and b share one script id. Size 1 gives four
  // n-grams, but with 50 ids some may coincide, hence an upper bound.
  EXPECT_EQ(features[0].size(), 3);
  EXPECT_EQ(features[1].size(), 1);
  EXPECT_LE(features[2].size(), 4);
  Sentence empty;
  // Reusing the filled vectors shows that extraction replaces earlier values: an empty sentence
  // must leave each vector empty.
  extractor.ExtractFeatures(&empty, &features);
  for (const auto& f : features) EXPECT_EQ(f.size(), 0);
}

}  // namespace
}  // namespace mobile
}  // namespace nlp_vetch
