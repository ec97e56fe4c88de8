/*
 * Checks the compiled-in model from its stored form up to its answers. The first tests read the
 * container directly and pin its parameters, languages, matrix shapes and bytes. The later ones
 * run the identifier on held-out lines and compare its probabilities with a separate
 * double-precision evaluation of the same weights. VETCH_MODEL_BIN and VETCH_CORPUS_DIR are macros
 * naming files that are read at run time.
 */
#include "nlp/vetch/components/lang_id/mobile/compiled-model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "nlp/vetch/components/common/mobile/embedding-network-params-from-flatbuffer.h"
#include "nlp/vetch/components/common/mobile/model-provider-from-flatbuffer.h"
#include "nlp/vetch/components/common/mobile/model-utils.h"
#include "nlp/vetch/components/common/mobile/testing/test-model.h"

namespace nlp_vetch {
namespace mobile {
namespace lang_id {
namespace {

// The position of a code is its label, the index of its score in the network's output, so the
// order matters as much as the content. The literals are joined by the compiler: without the comma
// at the end of a piece two codes would fuse.
const char kLanguages[] =
    "ko,en,es,sr,fr,it,zh,id,pt,de,da,ro,tr,ja,uk,nl,ru,th,hi,vi,fi,no,pl,ms,hr,hu,ar,bg,sv,fil,"
    "cs,fa,sk,bn,sq,lt,ca,sl,ht,la,ur,el,af,et,eu,iw,lv,sw,yo,ceb,az,bs,mt,hy,be,cy,ne,is,gl,so,"
    "eo,ig,pa,km,lo,ga,hmn,yi,mk,mi,kn,zu,te,jv,mr,ta,gu,ka,ha,mn,su,uz,kk,ml,ny,my,tg,st,si,mg,"
    "am,co,fy,gd,haw,ku,ky,lb,ps,sd,sm,sn,xh,bg-Latn,el-Latn,hi-Latn,ja-Latn,ru-Latn,zh-Latn,"
    "ar-Latn";

// Each code is also the name of a held-out file and is compared with the identifier's answer, so
// it must be spelled as in kLanguages ("iw", for example).
const char* const kTrained[] = {"en", "de", "fr", "es", "ru", "el",
                                "ar", "iw", "hi", "zh", "ja", "ko"};

// Blank lines are skipped so that they do not count towards a rate. A file that cannot be opened
// gives no lines.
std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

TEST(CompiledModelTest, ParametersAndLanguages) {
  const fbs::Model* model = GetModel(embedded_model::data(), embedded_model::size());
  ASSERT_NE(model, nullptr);
  // Fatal on a mismatch, because the loop below fetches parameters by index.
  ASSERT_EQ(model->parameters()->size(), 11u);
  const std::string ngrams =
      "continuous-bag-of-ngrams(include_terminators=true,include_spaces=false,"
      "use_equal_weight=false,";
  // Compared by index, so the order of the parameters, sorted by name, is checked too. The ';'
  // lists run in parallel: the first entries describe bigrams with 16 dimensions, size=2 and
  // id_dim=1000, the third the scripts with 8 dimensions.
  const std::vector<std::pair<std::string, std::string>> kExpected = {
      {"hash_type", "Hash32"},
      {"lang_id_lowercase_input", "true"},
      {"language_identifier_embedding_dims", "16;16;8;16;16"},
      {"language_identifier_embedding_names",
       "bigrams;quadgrams;relevant-scripts;trigrams;unigrams"},
      {"language_identifier_features",
       ngrams + "id_dim=1000,size=2);" + ngrams +
           "id_dim=5000,size=4);continuous-bag-of-relevant-scripts(script_detector_name="
           "approx-unicode-script-detector);" +
           ngrams + "id_dim=5000,size=3);" + ngrams + "id_dim=1000,size=1)"},
      {"language_identifier_predicate_maps", "none;none;none;none;none"},
      {"min_num_bytes", "0"},
      {"model_fml_syntax_version", "2"},
      {"read_reliability_thresh_from_model", "true"},
      {"reliability_thresh", "0.5"},
      {"supported_languages", kLanguages},
  };
  for (size_t i = 0; i < kExpected.size(); ++i) {
    EXPECT_EQ(model->parameters()->Get(i)->name()->str(), kExpected[i].first);
    EXPECT_EQ(model->parameters()->Get(i)->value()->str(), kExpected[i].second);
  }
  ModelProviderFromFlatbuffer provider(embedded_model::data(), embedded_model::size());
  ASSERT_TRUE(provider.is_valid());
  const std::vector<std::string> languages = provider.languages();
  ASSERT_EQ(languages.size(), 110u);
  EXPECT_EQ(languages[0], "ko");
  EXPECT_EQ(languages[1], "en");
  EXPECT_EQ(languages[109], "ar-Latn");
}

TEST(CompiledModelTest, NetworkGeometry) {
  const fbs::Model* model = GetModel(embedded_model::data(), embedded_model::size());
  ASSERT_NE(model, nullptr);
  const auto bytes = GetInputBytes(GetInputByName(model, "language-identifier-network"));
  EXPECT_EQ(bytes.second, 370892u);
  EXPECT_EQ(GetInputByName(model, "language-identifier-network")->sub_type()->str(),
            "EmbeddingNetwork");
  EmbeddingNetworkParamsFromFlatbuffer params(bytes.first, bytes.second);
  ASSERT_TRUE(params.is_valid());
  // One row per feature id, in the order of the feature list: the n-gram rows equal their id_dim.
  // The script feature sets no num_supported_scripts, so its ids stay below the default 172 and
  // fit in 178 rows.
  const int kRows[] = {1000, 5000, 178, 5000, 1000};
  const int kCols[] = {16, 16, 8, 16, 16};
  ASSERT_EQ(params.embeddings_size(), 5);
  for (int i = 0; i < 5; ++i) {
    const Matrix m = params.embedding_matrix(i);
    EXPECT_EQ(m.rows, kRows[i]);
    EXPECT_EQ(m.cols, kCols[i]);
    EXPECT_EQ(m.quant_type, QuantizationType::UINT8);
    EXPECT_NE(m.quant_scales, nullptr);
    EXPECT_EQ(params.embedding_num_features(i), 1);
  }
  ASSERT_EQ(params.hidden_size(), 1);
  // Weights have a row per input and a column per output. The inputs are the joined embedding
  // columns, 16 + 16 + 8 + 16 + 16 = 72; the 208 outputs feed the softmax layer, which has a
  // column for each of the 110 languages.
  EXPECT_EQ(params.hidden_weights(0).rows, 72);
  EXPECT_EQ(params.hidden_weights(0).cols, 208);
  EXPECT_EQ(params.hidden_bias(0).rows, 208);
  EXPECT_EQ(params.softmax_weights().rows, 208);
  EXPECT_EQ(params.softmax_weights().cols, 110);
  EXPECT_EQ(params.softmax_weights().quant_type, QuantizationType::NONE);
  EXPECT_EQ(params.softmax_bias().rows, 110);
}

TEST(CompiledModelTest, EmbeddedBytesAreTheBuiltModel) {
  const std::string built = testing::ReadFile(VETCH_MODEL_BIN);
  ASSERT_EQ(embedded_model::size(), built.size());
  EXPECT_EQ(std::string(embedded_model::data(), embedded_model::size()), built);
  // Alignment inside a FlatBuffer is relative to its start, so it holds in memory only if the
  // array itself starts on a suitable boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(embedded_model::data()) % 16, 0u);
}

TEST(CompiledModelTest, HeldOutLinesAreIdentified) {
  auto lang_id = GetLangIdFromCompiledModel();
  ASSERT_NE(lang_id, nullptr);
  ASSERT_TRUE(lang_id->is_valid());
  std::vector<std::pair<std::string, float>> result;
  for (const char* code : kTrained) {
    const std::vector<std::string> lines =
        Lines(std::string(VETCH_CORPUS_DIR) + "/heldout/" + code + ".txt");
    // A missing file fails here, before its line count is used as a divisor.
    ASSERT_GE(lines.size(), 10u) << code;
    int right = 0;
    for (const std::string& line : lines) {
      lang_id->FindLanguages(line.data(), line.size(), &result);
      ASSERT_FALSE(result.empty());
      if (result[0].first == code) {
        ++right;
      } else {
        // A single miss is printed and does not fail the test; the rate below decides.
        std::cout << code << ": \"" << line << "\" -> " << result[0].first << "\n";
      }
    }
    const double rate = static_cast<double>(right) / lines.size();
    std::cout << code << " held-out rate " << right << "/" << lines.size() << "\n";
    // With ten lines one miss is allowed (9/10), with 25 lines two (23/25 is 0.92, 22/25 is 0.88).
    // EXPECT lets the remaining languages run after a failure.
    EXPECT_GE(rate, 0.9) << code;
  }
}

// The identifier's answer against the same network computed in double
// precision with the exact exponential, from the model's own weights.
std::vector<double> ReferenceProbabilities(const EmbeddingNetworkParams& params,
                                           const std::vector<FeatureVector>& features) {
  // Holds the current layer's input; it starts as the embedding blocks joined in order, one block
  // per feature space.
  std::vector<double> x;
  for (int s = 0; s < params.embeddings_size(); ++s) {
    const Matrix m = params.embedding_matrix(s);
    std::vector<double> block(m.cols, 0.0);
    for (int i = 0; i < features[s].size(); ++i) {
      const FloatFeatureValue v(features[s].value(i));
      // Elements are single bytes stored row by row, so id 3 in a 16-column matrix starts at byte
      // 48.
      const unsigned char* row = static_cast<const unsigned char*>(m.elements) + v.id() * m.cols;
      // Every row has its own 16-bit scale. A byte b stands for (b - 128) * scale: 128 is zero, 0
      // is -128 * scale and 255 is 127 * scale.
      const double scale = Float16To32(m.quant_scales[v.id()]);
      for (int j = 0; j < m.cols; ++j) block[j] += v.weight() * scale * (row[j] - 128.0);
    }
    x.insert(x.end(), block.begin(), block.end());
  }
  // Computes out[k] = b[k] + the sum over j of in[j] * w[j][k]. The ReLU is applied to the inputs,
  // not the outputs, so each call clamps what the layer before it produced.
  auto layer = [](const Matrix& w, const Matrix& b, const std::vector<double>& in, bool relu) {
    std::vector<double> out(w.cols);
    const float* wv = static_cast<const float*>(w.elements);
    const float* bv = static_cast<const float*>(b.elements);
    for (int k = 0; k < w.cols; ++k) {
      double sum = bv[k];
      for (int j = 0; j < w.rows; ++j)
        sum += (relu ? std::max(in[j], 0.0) : in[j]) * wv[j * w.cols + k];
      out[k] = sum;
    }
    return out;
  };
  // The first layer reads the embeddings unclamped. With the one hidden layer of this model,
  // `relu` is false here and true for the softmax layer.
  for (int i = 0; i < params.hidden_size(); ++i) {
    x = layer(params.hidden_weights(i), params.hidden_bias(i), x, i > 0);
  }
  x = layer(params.softmax_weights(), params.softmax_bias(), x, params.hidden_size() > 0);
  // Subtracting the largest score makes the largest exponent 0, so exp cannot overflow; the common
  // factor cancels in the division.
  const double best = *std::max_element(x.begin(), x.end());
  double sum = 0;
  // Replaces each score by its exponential while adding it up.
  for (double& v : x) sum += (v = std::exp(v - best));
  for (double& v : x) v /= sum;
  return x;
}

TEST(CompiledModelTest, AgreesWithADoublePrecisionReference) {
  auto lang_id = GetLangIdFromCompiledModel();
  ASSERT_TRUE(lang_id->is_valid());
  ModelProviderFromFlatbuffer provider(embedded_model::data(), embedded_model::size());
  ASSERT_TRUE(provider.is_valid());
  // Setup and Init take a mutable context, so they work on a copy and not on the provider's own.
  TaskContext context = *provider.task_context();
  LangIdEmbeddingFeatureExtractor extractor;
  // Setup must precede Init: the feature functions read their parameters in the first and build
  // their feature types from them in the second.
  ASSERT_TRUE(extractor.Setup(&context));
  ASSERT_TRUE(extractor.Init(&context));
  const std::vector<std::string> languages = provider.languages();
  std::vector<std::string> texts = {"",
                                    "Hello, world",
                                    "Привет, как дела сегодня",
                                    "ein kleiner Hund",
                                    "un petit chien",
                                    "12 + 7 = 19",
                                    "日本語のテキスト",
                                    "mixed Latin и кириллица"};
  for (const char* code : kTrained) {
    const auto lines = Lines(std::string(VETCH_CORPUS_DIR) + "/heldout/" + code + ".txt");
    // Adds the first three held-out lines of every trained language.
    texts.insert(texts.end(), lines.begin(), lines.begin() + 3);
  }
  std::vector<std::pair<std::string, float>> result;
  for (const std::string& text : texts) {
    Sentence sentence;
    TokenizeText(text.data(), text.size(), true, &sentence);
    std::vector<FeatureVector> features(extractor.NumEmbeddings());
    extractor.ExtractFeatures(&sentence, &features);
    const std::vector<double> reference =
        ReferenceProbabilities(*provider.network_params(), features);
    lang_id->FindLanguages(text.data(), text.size(), &result);
    ASSERT_EQ(result.size(), languages.size());
    // Results are matched by language code, because their order need not be the label order of
    // `reference`.
    for (const auto& entry : result) {
      const size_t label =
          std::find(languages.begin(), languages.end(), entry.first) - languages.begin();
      // An unknown code gives languages.size(), which must not be used as an index. The bound
      // below adds 1e-6 to the relative part because ComputeSoftmax returns exactly 0 below e^-16,
      // about 1.1e-7, where a relative bound alone would fail.
      ASSERT_LT(label, languages.size());
      // FastExp is within 0.55 % of e^x; normalising can double that.
      EXPECT_NEAR(entry.second, reference[label], 0.012 * reference[label] + 1e-6)
          << text << " " << entry.first;
    }
  }
}

}  // namespace
}  // namespace lang_id
}  // namespace mobile
}  // namespace nlp_vetch
