// Random byte flips of the compiled-in model, run under AddressSanitizer: a
// flipped model is refused or read without a fault. The parameter texts are
// left alone: a broken feature model is a designed fatal error.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "nlp/vetch/components/common/mobile/model-provider-from-flatbuffer.h"
#include "nlp/vetch/components/common/mobile/model-utils.h"
#include "nlp/vetch/components/common/mobile/testing/test-model.h"
#include "nlp/vetch/components/lang_id/mobile/lang-id.h"
#include "platform/android/log.h"

namespace nlp_vetch {
namespace mobile {
namespace lang_id {
namespace {

// Byte ranges [first, last) that hold the parameters: the Model table, the
// parameter vector, each parameter's table and vtable and its two strings.
std::vector<std::pair<size_t, size_t>> ParameterRanges(const std::string& model_bytes) {
  const char* base = model_bytes.data();
  const fbs::Model* model = GetModel(base, model_bytes.size());
  std::vector<std::pair<size_t, size_t>> ranges;
  auto add_table = [&](const flatbuffers::Table* t) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(t);
    const uint8_t* vtable = p - flatbuffers::ReadScalar<flatbuffers::soffset_t>(p);
    const uint16_t vtable_size = flatbuffers::ReadScalar<uint16_t>(vtable);
    const uint16_t table_size = flatbuffers::ReadScalar<uint16_t>(vtable + 2);
    ranges.emplace_back(p - reinterpret_cast<const uint8_t*>(base),
                        p - reinterpret_cast<const uint8_t*>(base) + table_size);
    ranges.emplace_back(vtable - reinterpret_cast<const uint8_t*>(base),
                        vtable - reinterpret_cast<const uint8_t*>(base) + vtable_size);
  };
  auto add_string = [&](const flatbuffers::String* s) {
    const size_t start = s->c_str() - base;
    ranges.emplace_back(start - 4, start + s->size() + 1);
  };
  add_table(reinterpret_cast<const flatbuffers::Table*>(model));
  ranges.emplace_back(0, 8);  // root offset and identifier: refused, but keep them readable
  const auto* params = model->parameters();
  const size_t vec = reinterpret_cast<const char*>(params->Data()) - base;
  ranges.emplace_back(vec - 4, vec + 4 * params->size());
  for (const fbs::ModelParameter* p : *params) {
    add_table(reinterpret_cast<const flatbuffers::Table*>(p));
    add_string(p->name());
    add_string(p->value());
  }
  return ranges;
}

TEST(ModelFlipsTest, FlippedModelsAreRefusedOrReadSafely) {
  android_log::SetEcho(false);
  const std::string original = testing::ReadFile(VETCH_MODEL_BIN);
  ASSERT_GT(original.size(), 1000u);
  const auto protected_ranges = ParameterRanges(original);
  auto is_protected = [&](size_t i) {
    for (const auto& r : protected_ranges) {
      if (r.first <= i && i < r.second) return true;
    }
    return false;
  };
  const fbs::Model* model = GetModel(original.data(), original.size());
  const auto network = GetInputBytes(GetInputByName(model, "language-identifier-network"));

  // Where the network's structure lies: its tables and the length fields of
  // its vectors.
  std::vector<size_t> structure;
  {
    const char* base = original.data();
    auto add = [&](const void* p) { structure.push_back(static_cast<const char*>(p) - base); };
    auto add_matrix = [&](const fbs::MatrixTable* m) {
      add(m);
      if (m->values() != nullptr) add(m->values());
      if (m->quantized_values() != nullptr) add(m->quantized_values());
      if (m->scales() != nullptr) add(m->scales());
    };
    const fbs::EmbeddingNetwork* root = fbs::GetEmbeddingNetwork(network.first);
    add(root);
    add(root->input_chunks());
    add(root->layers());
    for (const fbs::InputChunk* c : *root->input_chunks()) {
      add(c);
      add_matrix(c->embedding());
    }
    for (const fbs::NeuralLayer* l : *root->layers()) {
      add(l);
      add_matrix(l->weights());
      add_matrix(l->bias());
    }
  }

  std::mt19937 rng(20261215);
  const std::string text = "Привет, hello and Grüße 日本語 ";
  std::vector<std::pair<std::string, float>> result;
  int valid = 0, refused = 0;
  for (int trial = 0; trial < 400; ++trial) {
    std::string bytes = original;
    const int flips = trial % 2 == 0 ? 1 : 6;
    for (int f = 0; f < flips; ++f) {
      size_t at;
      do {
        // Half of the flips hit the network's structure (within 16 bytes of
        // a table or vector start), the others any byte.
        if (rng() % 2 == 0) {
          at = structure[rng() % structure.size()] + rng() % 32 - 16;
        } else {
          at = rng() % bytes.size();
        }
      } while (is_protected(at));
      bytes[at] = static_cast<char>(bytes[at] ^ (1u << (rng() % 8)));
    }
    android_log::Clear();
    LangId lang_id(std::make_unique<ModelProviderFromFlatbuffer>(bytes.data(), bytes.size()));
    lang_id.FindLanguages(text.data(), text.size(), &result);
    ASSERT_FALSE(result.empty());
    if (lang_id.is_valid()) {
      ++valid;
    } else {
      ++refused;
      EXPECT_EQ(result.size(), 1u);
      EXPECT_EQ(result[0].first, "und");
    }
  }
  std::cout << valid << " flipped models read, " << refused << " refused\n";
  EXPECT_GT(refused, 0);
  EXPECT_GT(valid, 0);
}

}  // namespace
}  // namespace lang_id
}  // namespace mobile
}  // namespace nlp_vetch
