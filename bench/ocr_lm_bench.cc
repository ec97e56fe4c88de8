// Sorted batch queries of the array-trie language model on the corpus model,
// against an absl::flat_hash_map table of the same n-grams with the same
// stupid backoff; and loading the flat file (read plus every check) against
// reading the same bytes into a string.
#include <math.h>
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_split.h"
#include "benchmark/benchmark.h"
#include "i18n/utf8/strutil.h"
#include "ocr/scene/proto/language_model.pb.h"
#include "ocr/scene/recognition/array_trie_language_model.h"
#include "util/files/file.h"

namespace {

using Model = ocr::scene::ArrayTrieLanguageModel<unsigned short>;
constexpr float kAlpha = 0.4f, kBeta = 0.9f;

const std::string kFlat = std::string(LM_DATA_DIR) + "/en.flatarraytrie";
const std::string kMessage = std::string(LM_DATA_DIR) + "/en.arraytrie";

// The reference: n-grams keyed by their characters newest first (the
// predicted character, then the context backwards), contexts likewise.
class HashNGramTable {
 public:
  explicit HashNGramTable(const std::string& message_path) {
    std::string bytes;
    ocr::scene::ArrayTrieModel pb;
    if (!file::GetContents(message_path, &bytes, file::Defaults()).ok() ||
        !pb.ParseFromString(bytes)) {
      abort();
    }
    max_order_ = pb.max_order();
    // Node contexts from the child runs, breadth first as stored.
    std::vector<std::u16string> context(pb.node_label_size());
    // A node's children run from its first_child up to the next first_child that is not -1, or to
    // the last node. With first_child 1, -1, 3 and five nodes, node 0 owns 1 and 2, and node 2
    // owns 3 and 4. Parents come before their children, so context[b] is finished when it is
    // extended.
    for (int b = 0; b < pb.first_child_size(); ++b) {
      if (pb.first_child(b) == -1) continue;
      int end = pb.node_label_size();
      for (int nb = b + 1; nb < pb.first_child_size(); ++nb) {
        if (pb.first_child(nb) != -1) {
          end = pb.first_child(nb);
          break;
        }
      }
      for (int n = pb.first_child(b); n < end; ++n) {
        context[n] = context[b] + static_cast<char16_t>(pb.node_label(n));
      }
    }
    for (int n = 0; n < pb.node_label_size(); ++n) {
      contexts_.insert(context[n]);
      for (int k = pb.context_index(n); k < pb.context_index(n + 1); ++k) {
        std::u16string key(1, static_cast<char16_t>(pb.char_code(k)));
        key += context[n];
        // Coding the value and decoding it again leaves the table with the coded precision instead
        // of the message's raw figure.
        table_[key] = ocr::scene::DecodeLogProb(ocr::scene::EncodeLogProb(pb.log_probability(k)));
      }
    }
    // factor_[d] is the cost of a miss with d context characters. For max order 4, factor_[3] is
    // ln 0.4 = -0.916, factor_[2] adds ln 0.9 to give -1.022, and factor_[1] is -1.127; factor_[0]
    // charges a character with no entry at all one share of the vocabulary.
    factor_.assign(max_order_, 0.0f);
    factor_[max_order_ - 1] = logf(kAlpha);
    for (int i = max_order_ - 2; i >= 1; --i) factor_[i] = logf(kBeta) + factor_[i + 1];
    if (max_order_ > 1) factor_[0] = static_cast<float>(-log(pb.vocabulary_size()));
  }

  // Finds the longest known suffix of the context once, then backs off for each character
  // separately. With max order 4 and three context characters of which only the newest two are
  // known, a character starts at factor_[3] = -0.916; a miss at depth 2 adds -1.022, and a hit at
  // depth 1 adds the stored value to -1.938.
  void LogProbs(const int32_t* ctx, int len, const int32_t* chars, int n, float* out) const {
    const int m = std::min(max_order_ - 1, len);
    std::u16string reversed;
    int depth = 0;
    for (int k = 1; k <= m; ++k) {
      reversed.push_back(static_cast<char16_t>(ctx[len - k]));
      if (!contexts_.contains(reversed)) break;
      depth = k;
    }
    reversed.resize(depth);
    for (int i = 0; i < n; ++i) {
      float cost = 0.0f;
      for (int d = depth + 1; d <= m; ++d) cost += factor_[d];
      std::u16string key = static_cast<char16_t>(chars[i]) + reversed;
      int d = depth;
      for (; d >= 0; --d) {
        auto it = table_.find(key);
        if (it != table_.end()) {
          cost += it->second;
          break;
        }
        cost += factor_[d];
        // The oldest context character is last in the key, so removing it shortens the context by
        // one; at depth 0 only the predicted character is left and it stays.
        if (d > 0) key.pop_back();
      }
      out[i] = cost;
    }
  }

 private:
  int max_order_ = 0;
  absl::flat_hash_map<std::u16string, float> table_;
  absl::flat_hash_set<std::u16string> contexts_;
  std::vector<float> factor_;
};

// Every prefix of every corpus line, after the line-start space, and the
// sorted candidate list of a recognizer's node (the root's characters).
struct Queries {
  std::vector<std::vector<int32_t>> contexts;
  std::vector<int32_t> chars;
};

// The first call builds the set, and later calls return that same set whatever model they pass. It
// is kept until exit.
const Queries& GetQueries(const Model& model) {
  static const Queries* queries = [&model] {
    auto* q = new Queries;
    std::string corpus;
    if (!file::GetContents(LM_CORPUS, &corpus, file::Defaults()).ok()) abort();
    for (absl::string_view line : absl::StrSplit(corpus, '\n')) {
      std::vector<int32_t> codes;
      i18n::utf8::UTF8ToCodepoints(line.data(), line.size(), &codes);
      codes.insert(codes.begin(), ' ');
      for (size_t end = 1; end <= codes.size(); end += 4) {
        // Contexts end at 1, 5, 9 and so on and hold at most the last six codes: end 9 takes codes
        // 3 to 8. For an end below 6 the unsigned subtraction wraps, and the conversion to int
        // makes it negative, so the start is clamped to 0.
        q->contexts.emplace_back(codes.begin() + std::max<int>(0, end - 6), codes.begin() + end);
      }
    }
    std::vector<int> root;
    model.GetChars(&root);
    // Taking every second character keeps the order GetChars gave, which the sorted batch call
    // relies on.
    for (int i = 0; i < static_cast<int>(root.size()); i += 2) q->chars.push_back(root[i]);
    return q;
  }();
  return *queries;
}

const Model& LoadedModel() {
  static const Model* model = [] {
    auto* m = new Model;
    m->Initialize(kFlat);
    m->SetStupidBackoff(kAlpha, kBeta);
    return m;
  }();
  return *model;
}

template <typename Scorer>
void RunQueries(benchmark::State& state, const Scorer& score) {
  // Fetched before the timed loop, so that loading the model and reading the corpus are not
  // measured.
  const Queries& q = GetQueries(LoadedModel());
  std::vector<float> out(q.chars.size());
  int64_t queries = 0;
  for (auto _ : state) {
    for (const auto& ctx : q.contexts) {
      score(ctx.data(), static_cast<int>(ctx.size()), q.chars.data(),
            static_cast<int>(q.chars.size()), out.data());
      benchmark::DoNotOptimize(out.data());
    }
    queries += static_cast<int64_t>(q.contexts.size() * q.chars.size());
  }
  state.counters["queries/s"] =
      benchmark::Counter(static_cast<double>(queries), benchmark::Counter::kIsRate);
}

void BM_ArrayTrieSortedBatch(benchmark::State& state) {
  const Model& model = LoadedModel();
  RunQueries(state, [&model](const int32_t* c, int l, const int32_t* q, int n, float* o) {
    model.LogProbsOfSortedChars(c, l, q, n, o);
  });
}
BENCHMARK(BM_ArrayTrieSortedBatch);

void BM_HashMapTable(benchmark::State& state) {
  // Static because the benchmark library may call this function several times with different
  // iteration counts; the table is built once, while the check below runs on each call.
  static const HashNGramTable* table = new HashNGramTable(kMessage);
  // Same answers, or the comparison means nothing.
  const Queries& q = GetQueries(LoadedModel());
  std::vector<float> a(q.chars.size()), b(q.chars.size());
  for (const auto& ctx : q.contexts) {
    LoadedModel().LogProbsOfSortedChars(ctx.data(), static_cast<int>(ctx.size()), q.chars.data(),
                                        static_cast<int>(q.chars.size()), a.data());
    table->LogProbs(ctx.data(), static_cast<int>(ctx.size()), q.chars.data(),
                    static_cast<int>(q.chars.size()), b.data());
    for (size_t i = 0; i < a.size(); ++i) {
      if (fabsf(a[i] - b[i]) > 1e-4f) {
        state.SkipWithError("hash table and array trie disagree");
        return;
      }
    }
  }
  RunQueries(state, [](const int32_t* c, int l, const int32_t* qq, int n, float* o) {
    table->LogProbs(c, l, qq, n, o);
  });
}
BENCHMARK(BM_HashMapTable);

void BM_LoadFlatFile(benchmark::State& state) {
  for (auto _ : state) {
    // A new model in each iteration puts its construction and destruction inside the timing along
    // with the load.
    Model model;
    model.Initialize(kFlat);
    benchmark::DoNotOptimize(model.GetMaxOrder());
  }
}
BENCHMARK(BM_LoadFlatFile);

void BM_ReadFileIntoString(benchmark::State& state) {
  for (auto _ : state) {
    std::string bytes;
    if (!file::GetContents(kFlat, &bytes, file::Defaults()).ok()) abort();
    benchmark::DoNotOptimize(bytes.data());
  }
}
BENCHMARK(BM_ReadFileIntoString);

}  // namespace
