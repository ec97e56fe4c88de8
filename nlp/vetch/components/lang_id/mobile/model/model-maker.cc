// Makes the compiled-in language-identification model from a plain-text
// corpus (one file of lines per language, named by its code, in train/).
// The weights are made by construction so that what the model does can be
// checked by hand:
// - row i of each n-gram embedding holds, for each trained language (in
//   corpus order), the smoothed log-likelihood ratio of n-gram id i against
//   the mean of the trained languages; the feature weights are relative
//   frequencies, so a space's coordinate is the mean ratio over the text;
// - the relevant-scripts embedding holds one coordinate per script group;
// - the hidden layer passes every coordinate on as +x and -x (the rectifier
//   that follows would drop negative values), and the softmax layer adds
//   them per language; languages without text get a low bias.
// The n-grams are counted by the library's own tokeniser and feature
// functions, so the ids are exactly those the identifier will look up.
//
//   lang_id_model_maker CORPUS_DIR OUT.bin OUT.cc
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "flatbuffers/flatbuffers.h"
#include "nlp/vetch/components/common/mobile/embedding-network-params.h"
#include "nlp/vetch/components/common/mobile/embedding-network_generated.h"
#include "nlp/vetch/components/common/mobile/feature-extractor.h"
#include "nlp/vetch/components/common/mobile/model_generated.h"
#include "nlp/vetch/components/common/mobile/utils.h"
#include "nlp/vetch/components/lang_id/mobile/lang-id.h"
#include "util/utf8/unilib.h"

namespace {

using nlp_vetch::mobile::FeatureVector;
using nlp_vetch::mobile::FloatFeatureValue;
using nlp_vetch::mobile::LangIdEmbeddingFeatureExtractor;
using nlp_vetch::mobile::Sentence;
using nlp_vetch::mobile::TaskContext;
namespace fbs = nlp_vetch::mobile::fbs;
namespace utils = nlp_vetch::mobile::utils;

constexpr char kNgramFunction[] =
    "continuous-bag-of-ngrams(include_terminators=true,include_spaces=false,"
    "use_equal_weight=false,id_dim=%d,size=%d)";

std::string NgramFeature(int id_dim, int size) {
  char buf[256];
  std::snprintf(buf, sizeof(buf), kNgramFunction, id_dim, size);
  return buf;
}

// The model's task parameters, in the order they are stored.
std::vector<std::pair<std::string, std::string>> ModelParameters() {
  const std::string features =
      NgramFeature(1000, 2) + ";" + NgramFeature(5000, 4) +
      ";continuous-bag-of-relevant-scripts(script_detector_name=approx-unicode-script-detector);" +
      NgramFeature(5000, 3) + ";" + NgramFeature(1000, 1);
  return {
      {"hash_type", "Hash32"},
      {"lang_id_lowercase_input", "true"},
      {"language_identifier_embedding_dims", "16;16;8;16;16"},
      {"language_identifier_embedding_names",
       "bigrams;quadgrams;relevant-scripts;trigrams;unigrams"},
      {"language_identifier_features", features},
      {"language_identifier_predicate_maps", "none;none;none;none;none"},
      {"min_num_bytes", "0"},
      {"model_fml_syntax_version", "2"},
      {"read_reliability_thresh_from_model", "true"},
      {"reliability_thresh", "0.5"},
      {"supported_languages",
       "ko,en,es,sr,fr,it,zh,id,pt,de,da,ro,tr,ja,uk,nl,ru,th,hi,vi,fi,no,pl,ms,hr,hu,ar,bg,sv,"
       "fil,cs,fa,sk,bn,sq,lt,ca,sl,ht,la,ur,el,af,et,eu,iw,lv,sw,yo,ceb,az,bs,mt,hy,be,cy,ne,is,"
       "gl,so,eo,ig,pa,km,lo,ga,hmn,yi,mk,mi,kn,zu,te,jv,mr,ta,gu,ka,ha,mn,su,uz,kk,ml,ny,my,tg,"
       "st,si,mg,am,co,fy,gd,haw,ku,ky,lb,ps,sd,sm,sn,xh,bg-Latn,el-Latn,hi-Latn,ja-Latn,"
       "ru-Latn,zh-Latn,ar-Latn"},
  };
}

// The trained languages, in the order of their embedding coordinates.
const char* const kTrained[] = {"en", "de", "fr", "es", "ru", "el",
                                "ar", "iw", "hi", "zh", "ja", "ko"};
constexpr int kNumTrained = sizeof(kTrained) / sizeof(kTrained[0]);

// Script groups (coordinates of the relevant-scripts space): script numbers
// of the approximate detector and the languages each group speaks for.
struct ScriptGroup {
  std::vector<int> scripts;
  std::vector<std::string> languages;
};
const std::vector<ScriptGroup>& ScriptGroups() {
  static const std::vector<ScriptGroup> groups = {
      {{25}, {"en", "de", "fr", "es"}},  // Latin
      {{8}, {"ru"}},                     // Cyrillic
      {{14}, {"el"}},                    // Greek
      {{2}, {"ar"}},                     // Arabic
      {{19}, {"iw"}},                    // Hebrew
      {{10}, {"hi"}},                    // Devanagari
      {{17, 20, 22}, {"zh", "ja"}},      // Han, Hiragana, Katakana
      {{18}, {"ko"}},                    // Hangul
  };
  return groups;
}

// Geometry: embedding dimensions and rows of the five spaces.
constexpr int kDims[5] = {16, 16, 8, 16, 16};
constexpr int kRows[5] = {1000, 5000, 178, 5000, 1000};
constexpr int kNgramSize[5] = {2, 4, 0, 3, 1};
constexpr int kScriptSpace = 2;
constexpr int kHidden = 208;
// Softmax weight of one n-gram space's mean log-likelihood ratio, of a
// script group coordinate, and the bias of languages without training text.
constexpr float kNgramWeight = 2.0f;
constexpr float kScriptWeight = 3.0f;
constexpr float kUntrainedBias = -10.0f;
// Additive smoothing of the n-gram counts.
constexpr double kSmoothing = 0.1;

uint16_t ScaleBitsNotBelow(float scale) {
  // The upper 16 bits of a float, rounded up so that no value exceeds
  // 127 steps of the stored scale.
  uint32_t bits;
  std::memcpy(&bits, &scale, sizeof(bits));
  uint32_t upper = bits >> 16;
  if ((bits & 0xFFFF) != 0) ++upper;
  return static_cast<uint16_t>(upper);
}

// Row-major float rows of `cols` values quantised as UINT8 with one scale
// per row.
flatbuffers::Offset<fbs::MatrixTable> Uint8Matrix(flatbuffers::FlatBufferBuilder* fbb,
                                                  const std::vector<float>& values, int rows,
                                                  int cols) {
  std::vector<uint8_t> bytes(static_cast<size_t>(rows) * cols);
  std::vector<uint16_t> scales(rows);
  for (int r = 0; r < rows; ++r) {
    float max_abs = 0;
    for (int c = 0; c < cols; ++c) max_abs = std::max(max_abs, std::fabs(values[r * cols + c]));
    const uint16_t scale_bits = ScaleBitsNotBelow(max_abs / 127.0f);
    scales[r] = scale_bits;
    const float scale = nlp_vetch::mobile::Float16To32(scale_bits);
    for (int c = 0; c < cols; ++c) {
      long q = scale > 0 ? std::lround(values[r * cols + c] / scale) : 0;
      q = std::min(127L, std::max(-127L, q));
      bytes[r * cols + c] = static_cast<uint8_t>(q + 128);
    }
  }
  return fbs::CreateMatrixTable(*fbb, rows, cols, 1, 0, fbb->CreateVector(bytes),
                                fbb->CreateVector(scales));
}

flatbuffers::Offset<fbs::MatrixTable> FloatMatrix(flatbuffers::FlatBufferBuilder* fbb,
                                                  const std::vector<float>& values, int rows,
                                                  int cols) {
  return fbs::CreateMatrixTable(*fbb, rows, cols, 0, fbb->CreateVector(values));
}

bool ReadLines(const std::string& path, std::vector<std::string>* lines) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) lines->push_back(line);
  }
  return true;
}

int NumChars(const std::string& token) {
  int n = 0;
  for (const char* p = token.data(); p < token.data() + token.size(); p = unilib::OneCharLen(p))
    ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: lang_id_model_maker CORPUS_DIR OUT.bin OUT.cc\n";
    return 2;
  }
  const std::string corpus_dir = argv[1];
  const auto parameters = ModelParameters();

  TaskContext context;
  for (const auto& p : parameters) context.SetParameter(p.first, p.second);
  const std::vector<std::string> languages =
      utils::SplitByChar(context.Get("supported_languages", ""), ',');
  LangIdEmbeddingFeatureExtractor extractor;
  if (!extractor.Setup(&context) || !extractor.Init(&context)) {
    std::cerr << "feature set-up failed\n";
    return 1;
  }

  // counts[space][trained language][id], exactly as the features extract
  // them: relative frequencies times the number of n-grams of the line.
  std::vector<std::vector<std::vector<double>>> counts(5);
  for (int s = 0; s < 5; ++s) {
    counts[s].assign(kNumTrained, std::vector<double>(kRows[s], 0.0));
  }
  for (int t = 0; t < kNumTrained; ++t) {
    std::vector<std::string> lines;
    if (!ReadLines(corpus_dir + "/train/" + kTrained[t] + ".txt", &lines) || lines.empty()) {
      std::cerr << "no training text for " << kTrained[t] << "\n";
      return 1;
    }
    for (const std::string& line : lines) {
      Sentence sentence;
      nlp_vetch::mobile::lang_id::TokenizeText(line.data(), line.size(), true, &sentence);
      std::vector<FeatureVector> features(extractor.NumEmbeddings());
      extractor.ExtractFeatures(&sentence, &features);
      for (int s = 0; s < 5; ++s) {
        if (s == kScriptSpace) continue;
        int total = 0;
        for (const std::string& token : sentence) {
          total += std::max(0, NumChars(token) - kNgramSize[s] + 1);
        }
        for (int i = 0; i < features[s].size(); ++i) {
          const FloatFeatureValue v(features[s].value(i));
          counts[s][t][v.id()] += std::round(v.weight() * total);
        }
      }
    }
  }

  flatbuffers::FlatBufferBuilder nfb;
  std::vector<flatbuffers::Offset<fbs::InputChunk>> chunks;
  for (int s = 0; s < 5; ++s) {
    std::vector<float> values(static_cast<size_t>(kRows[s]) * kDims[s], 0.0f);
    if (s == kScriptSpace) {
      const auto& groups = ScriptGroups();
      for (size_t g = 0; g < groups.size(); ++g) {
        for (int script : groups[g].scripts) values[script * kDims[s] + g] = 1.0f;
      }
    } else {
      std::vector<double> totals(kNumTrained, 0.0);
      for (int t = 0; t < kNumTrained; ++t) {
        for (double c : counts[s][t]) totals[t] += c;
      }
      for (int i = 0; i < kRows[s]; ++i) {
        std::vector<double> p(kNumTrained);
        double mean = 0;
        for (int t = 0; t < kNumTrained; ++t) {
          p[t] = (counts[s][t][i] + kSmoothing) / (totals[t] + kSmoothing * kRows[s]);
          mean += p[t] / kNumTrained;
        }
        for (int t = 0; t < kNumTrained; ++t) {
          values[i * kDims[s] + t] = static_cast<float>(std::log(p[t] / mean));
        }
      }
    }
    chunks.push_back(fbs::CreateInputChunk(nfb, Uint8Matrix(&nfb, values, kRows[s], kDims[s]), 1));
  }

  int concat = 0;
  int offsets[5];
  for (int s = 0; s < 5; ++s) {
    offsets[s] = concat;
    concat += kDims[s];
  }
  std::vector<float> hidden(static_cast<size_t>(concat) * kHidden, 0.0f);
  for (int r = 0; r < concat; ++r) {
    hidden[r * kHidden + 2 * r] = 1.0f;
    hidden[r * kHidden + 2 * r + 1] = -1.0f;
  }
  const int num_languages = static_cast<int>(languages.size());
  std::map<std::string, int> label;
  for (int l = 0; l < num_languages; ++l) label[languages[l]] = l;
  std::vector<float> softmax(static_cast<size_t>(kHidden) * num_languages, 0.0f);
  auto connect = [&](int coordinate, int language, float weight) {
    softmax[(2 * coordinate) * num_languages + language] += weight;
    softmax[(2 * coordinate + 1) * num_languages + language] -= weight;
  };
  std::vector<float> softmax_bias(num_languages, kUntrainedBias);
  for (int t = 0; t < kNumTrained; ++t) {
    const int l = label.at(kTrained[t]);
    softmax_bias[l] = 0.0f;
    for (int s = 0; s < 5; ++s) {
      if (s != kScriptSpace) connect(offsets[s] + t, l, kNgramWeight);
    }
  }
  const auto& groups = ScriptGroups();
  for (size_t g = 0; g < groups.size(); ++g) {
    for (const std::string& code : groups[g].languages) {
      // Only the positive half: a group coordinate is never negative.
      softmax[(2 * (offsets[kScriptSpace] + g)) * num_languages + label.at(code)] += kScriptWeight;
    }
  }
  std::vector<flatbuffers::Offset<fbs::NeuralLayer>> layers;
  layers.push_back(
      fbs::CreateNeuralLayer(nfb, FloatMatrix(&nfb, hidden, concat, kHidden),
                             FloatMatrix(&nfb, std::vector<float>(kHidden, 0.0f), kHidden, 1)));
  layers.push_back(fbs::CreateNeuralLayer(nfb, FloatMatrix(&nfb, softmax, kHidden, num_languages),
                                          FloatMatrix(&nfb, softmax_bias, num_languages, 1)));
  nfb.Finish(fbs::CreateEmbeddingNetwork(nfb, nfb.CreateVector(chunks), nfb.CreateVector(layers)),
             fbs::EmbeddingNetworkIdentifier());

  flatbuffers::FlatBufferBuilder mfb;
  std::vector<flatbuffers::Offset<fbs::ModelParameter>> params;
  for (const auto& p : parameters) {
    params.push_back(
        fbs::CreateModelParameter(mfb, mfb.CreateString(p.first), mfb.CreateString(p.second)));
  }
  // The network is read in place: keep its start aligned for its floats.
  mfb.ForceVectorAlignment(nfb.GetSize(), 1, 16);
  const auto data = mfb.CreateVector(nfb.GetBufferPointer(), nfb.GetSize());
  std::vector<flatbuffers::Offset<fbs::ModelInput>> inputs = {fbs::CreateModelInput(
      mfb, mfb.CreateString("language-identifier-network"), mfb.CreateString("flatbuffer"),
      mfb.CreateString("EmbeddingNetwork"), data)};
  mfb.Finish(fbs::CreateModel(mfb, mfb.CreateVector(params), mfb.CreateVector(inputs)),
             fbs::ModelIdentifier());

  const uint8_t* bytes = mfb.GetBufferPointer();
  const size_t size = mfb.GetSize();
  {
    std::ofstream bin(argv[2], std::ios::binary);
    bin.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    if (!bin) {
      std::cerr << "cannot write " << argv[2] << "\n";
      return 1;
    }
  }
  std::ostringstream cc;
  cc << "// Generated by lang_id_model_maker from the language-identification corpus.\n"
        "#include \"nlp/vetch/components/lang_id/mobile/compiled-model.h\"\n\n"
        "namespace nlp_vetch {\nnamespace mobile {\nnamespace lang_id {\n"
        "namespace embedded_model {\nnamespace {\n"
        "alignas(16) const unsigned char kModel[] = {";
  for (size_t i = 0; i < size; ++i) {
    if (i % 24 == 0) cc << "\n   ";
    cc << " " << static_cast<int>(bytes[i]) << ",";
  }
  cc << "\n};\n}  // namespace\n\n"
        "const char* data() { return reinterpret_cast<const char*>(kModel); }\n"
        "size_t size() { return sizeof(kModel); }\n\n"
        "}  // namespace embedded_model\n}  // namespace lang_id\n}  // namespace mobile\n"
        "}  // namespace nlp_vetch\n";
  std::ofstream out(argv[3]);
  out << cc.str();
  if (!out) {
    std::cerr << "cannot write " << argv[3] << "\n";
    return 1;
  }
  std::cout << "model: " << size << " bytes, network " << nfb.GetSize() << " bytes\n";
  return 0;
}
