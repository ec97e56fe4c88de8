#include "ocr/scene/recognition/array_trie_language_model.h"

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/android/log.h"
#include "util/files/file.h"
#include "util/testing/scratch_dir.h"

namespace ocr {
namespace scene {
namespace {

using Model = ArrayTrieLanguageModel<unsigned short>;
using Storage = ArrayTrieLanguageModelStorage<unsigned short>;

// An order-2 trie over a and b, written by hand: the root lists 0, a, b and
// 65535; the context "a" lists b; the context "b" lists a and b.
constexpr char kAbTrie[] = R"(
descriptor: "ab"
max_order: 2
vocabulary_size: 4
node_label: [0, 97, 98]
first_child: [1]
char_code: [0, 97, 98, 65535, 98, 97, 98]
log_probability: [-4, -0.7, -1.5, -2, -0.3, -0.5, -2.5]
context_index: [0, 4, 5, 7]
)";

// Stored values after the code's 12-bit mantissa truncation.
constexpr float kRootA = -0.699951171875f;  // -0.7
constexpr float kRootB = -1.5f;
constexpr float kAThenB = -0.2999267578125f;  // -0.3
constexpr float kBThenA = -0.5f;
constexpr float kLnAlpha = -0.91629076f;  // ln 0.4
constexpr float kLnVocab = -1.3862944f;   // -ln 4

// `name` in the program's own directory, which goes at exit.
std::string TempPath(const std::string& name) {
  static const util::ScratchDir dir("array_trie_language_model_test_");
  return dir.File(name);
}

// The text message through protoc, as a model file of our tool would be.
std::string EncodeArrayTrie(const std::string& text) {
  const std::string path = TempPath("trie.txt");
  EXPECT_TRUE(file::SetContents(path, text, file::Defaults()).ok());
  const std::string command = std::string(PROTOC_PATH) + " -I" + OCR_SOURCE_DIR +
                              " --encode=ocr.scene.ArrayTrieModel " + OCR_SOURCE_DIR +
                              "/ocr/scene/proto/language_model.proto < " + path;
  FILE* p = popen(command.c_str(), "r");
  EXPECT_NE(p, nullptr);
  std::string bytes;
  char buf[256];
  for (size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;) bytes.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << command;
  unlink(path.c_str());
  return bytes;
}

ArrayTrieModel AbMessage() {
  ArrayTrieModel pb;
  EXPECT_TRUE(pb.ParseFromString(EncodeArrayTrie(kAbTrie)));
  return pb;
}

std::string AbFlat() {
  ArrayTrieModel pb = AbMessage();
  Storage storage;
  EXPECT_TRUE(storage.InitializeFromArrayTrieModel(&pb));
  return storage.buffer();
}

void LoadFile(Model* model, const std::string& name, const std::string& bytes, float alpha) {
  const std::string path = TempPath(name);
  ASSERT_TRUE(file::SetContents(path, bytes, file::Defaults()).ok());
  ASSERT_TRUE(model->Initialize(path));
  model->SetSmoothingMethod(kStupidBackoff);
  model->SetStupidBackoff(alpha, 1.0f);
  unlink(path.c_str());
}

std::vector<int32_t> Codes(const std::string& ascii) {
  return std::vector<int32_t>(ascii.begin(), ascii.end());
}

bool LoggedContaining(const std::string& text) {
  for (const android_log::Record& r : android_log::Records()) {
    if (r.text.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(LogProbCodecTest, EncodesAndDecodes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float value;
    uint16_t code;
    float decoded;
  } cases[] = {
      {-1.0f, 0xD800, -1.0f},
      {-1e-9f, 0, -5.9712796e-08f},
      {0.0f, 0, -5.9712796e-08f},
      {-0.7f, 0xD333, -0.699951171875f},
      {-31.99f, 0xFFFE, -31.984375f},
      // At and beyond the last code the raw code would wrap to near-certainty.
      {-31.999f, 0xFFFF, -31.9921875f},
      {-32.0f, 0xFFFF, -31.9921875f},
      {-32.5f, 0xFFFF, -31.9921875f},
      {-1000.0f, 0xFFFF, -31.9921875f},
      {-inf, 0xFFFF, -31.9921875f},
      {nan, 0xFFFF, -31.9921875f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeLogProb(c.value), c.code) << c.value;
    EXPECT_EQ(DecodeLogProb(EncodeLogProb(c.value)), c.decoded) << c.value;
  }
}

class AbTrieTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      LoadFile(&model_, "ab.flatarraytrie", AbFlat(), 0.4f);
    } else {
      LoadFile(&model_, "ab.arraytrie", EncodeArrayTrie(kAbTrie), 0.4f);
    }
  }
  float LogProb(const std::string& context, int32_t c) {
    const std::vector<int32_t> ctx = Codes(context);
    float r = 0;
    model_.LogProbs(ctx.data(), static_cast<int>(ctx.size()), &c, 1, &r);
    return r;
  }
  Model model_;
};

TEST_P(AbTrieTest, ScoresByTable) {
  struct Case {
    const char* context;
    int32_t query;
    float expected;
  } cases[] = {
      {"", 'a', kRootA},  // empty context: from the root
      {"", 'b', kRootB},
      {"", 'c', kLnVocab},              // unknown: -ln(vocabulary size)
      {"a", 'b', kAThenB},              // found at depth 1
      {"a", 'a', kLnAlpha + kRootA},    // backs off to the root
      {"a", 'c', kLnAlpha + kLnVocab},  // found nowhere
      {"bba", 'b', kAThenB},            // only the newest character counts
      {"ab", 'a', kBThenA},
      {"ac", 'a', kLnAlpha + kRootA},  // newest has no node: starts at factor[1]
      {"ac", 'z', kLnAlpha + kLnVocab},
      {"", 70000, -2.0f},  // saturated to 65535
      {"", 0xFFFF, -2.0f},
      {"", -5, -4.0f},  // saturated to 0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogProb(c.context, c.query), c.expected) << c.context << " " << c.query;
  }
  EXPECT_EQ(model_.GetMaxOrder(), 2);
  EXPECT_EQ(model_.GetNumChars(), 4);
  std::vector<int> chars;
  model_.GetChars(&chars);
  EXPECT_EQ(chars, (std::vector<int>{0, 'a', 'b', 0xFFFF}));
}

TEST_P(AbTrieTest, QueryOrderMattersOnlyToTheSortedForm) {
  const std::vector<int32_t> ctx = Codes("b");
  const std::vector<int32_t> forward = {'a', 'b', 'c'};
  const std::vector<int32_t> backward = {'c', 'b', 'a'};
  std::vector<float> f(3), b(3);
  model_.LogProbs(ctx.data(), 1, forward, &f);
  model_.LogProbs(ctx.data(), 1, backward, &b);
  EXPECT_EQ(f, (std::vector<float>{b[2], b[1], b[0]}));
  EXPECT_EQ(f[0], kBThenA);

  // Unsorted into the sorted form: after c the cursor has passed a and b at
  // every depth, so a is scored as unknown.
  std::vector<float> unsorted(3);
  model_.LogProbsOfSortedChars(ctx.data(), 1, backward, &unsorted);
  EXPECT_EQ(unsorted[0], f[2]);
  EXPECT_EQ(unsorted[2], kLnAlpha + kLnVocab);
  EXPECT_NE(unsorted[2], f[0]);
}

// A long root run with repeated characters (the first of equal entries
// counts): each sorted query gets what looking every character up on its own
// in the entries gives, with and without a context to back off from.
TEST(ArrayTrieModelTest, LongRunsScoreEachCharacterByItsFirstEntry) {
  // Root entries: 0, then 'A' .. 'z' with every fifth character twice (the
  // second copy a different value), then 65535; the contexts "a" and "b"
  // as in the two-letter trie.
  std::vector<int> codes = {0};
  std::vector<float> logs = {-4.0f};
  for (int c = 'A'; c <= 'z'; ++c) {
    codes.push_back(c);
    logs.push_back(-0.125f * (c - 'A' + 1));
    if (c % 5 == 0) {
      codes.push_back(c);
      logs.push_back(-30.0f);
    }
  }
  codes.push_back(65535);
  logs.push_back(-2.0f);
  const int root = static_cast<int>(codes.size());
  std::string text = "descriptor: \"long\"\nmax_order: 2\nvocabulary_size: 64\n";
  text += "node_label: [0, 97, 98]\nfirst_child: [1]\nchar_code: [";
  for (int i = 0; i < root; ++i) text += std::to_string(codes[i]) + ", ";
  text += "98, 97, 98]\nlog_probability: [";
  for (int i = 0; i < root; ++i) text += std::to_string(logs[i]) + ", ";
  text += "-0.3, -0.5, -2.5]\ncontext_index: [0, " + std::to_string(root) + ", " +
          std::to_string(root + 1) + ", " + std::to_string(root + 3) + "]\n";
  Model model;
  LoadFile(&model, "long.arraytrie", EncodeArrayTrie(text), 0.4f);
  // The walk: the first entry of each character, else -ln 64.
  auto walk = [&](int32_t q) {
    for (int i = 0; i < root; ++i) {
      if (codes[i] == q) return DecodeLogProb(EncodeLogProb(logs[i]));
    }
    return static_cast<float>(-log(64.0));
  };
  const std::vector<std::vector<int32_t>> queries = {
      {'A'},
      {'z'},
      {'@'},
      {'{'},
      {65535},
      {0},
      {'A', 'B', 'C'},
      {'B', 'Z', 'a', 'x'},
      {'@', 'P', '[', 'n', '{', 65535},
      {'F', 'F', 'K', 'Z', 'd', 'n', 'x'},  // doubled characters, one asked twice
  };
  for (const std::vector<int32_t>& q : queries) {
    std::vector<float> got(q.size());
    model.LogProbsOfSortedChars(nullptr, 0, q, &got);
    for (size_t i = 0; i < q.size(); ++i) EXPECT_EQ(got[i], walk(q[i])) << q[i];
    // After a context with no node, every value backs off once more.
    const std::vector<int32_t> ctx = Codes("q");
    model.LogProbsOfSortedChars(ctx.data(), 1, q, &got);
    for (size_t i = 0; i < q.size(); ++i) EXPECT_EQ(got[i], kLnAlpha + walk(q[i])) << q[i];
  }
}

INSTANTIATE_TEST_SUITE_P(BothForms, AbTrieTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Flat" : "Message";
                         });

// A context is found among many sibling labels: every label of a wide run
// (odd lengths and even, the first and the last) finds its own node, and the
// labels between them, before the first and after the last find none and
// back off to the root.
TEST(ArrayTrieModelTest, WideRunsFindEachContextNode) {
  for (int n : {1, 2, 3, 8, 31, 40}) {
    SCOPED_TRACE(::testing::Message() << n << " children");
    // Children 'B', 'D', ... under the root; child i scores 'x' with its own
    // value, the root scores it -3.
    std::string labels = "0", codes = "120", logs = "-3.0", index = "0, 1";
    for (int i = 0; i < n; ++i) {
      labels += ", " + std::to_string('B' + 2 * i);
      codes += ", 120";
      logs += ", " + std::to_string(-0.25f * (i + 1));
      index += ", " + std::to_string(i + 2);
    }
    const std::string text =
        "descriptor: \"wide\"\nmax_order: 2\nvocabulary_size: 64\n"
        "node_label: [" +
        labels + "]\nfirst_child: [1]\nchar_code: [" + codes + "]\nlog_probability: [" + logs +
        "]\ncontext_index: [" + index + "]\n";
    Model model;
    LoadFile(&model, "wide.arraytrie", EncodeArrayTrie(text), 0.4f);
    const std::vector<int32_t> x = {'x'};
    for (int label = 'A'; label <= 'B' + 2 * n; ++label) {
      const int32_t ctx[] = {label};
      std::vector<float> got(1);
      model.LogProbsOfSortedChars(ctx, 1, x, &got);
      const int i = (label - 'B') / 2;
      const bool child = label >= 'B' && (label - 'B') % 2 == 0 && i < n;
      const float want = child ? DecodeLogProb(EncodeLogProb(-0.25f * (i + 1)))
                               : kLnAlpha + DecodeLogProb(EncodeLogProb(-3.0f));
      EXPECT_EQ(got[0], want) << static_cast<char>(label);
    }
  }
}

// A node's children end where those of the next node with children begin,
// past any childless node between them; the last such node's run ends with
// the trie. Order 3 over a, b, c: "a" has the child x, "b" none, "c" the
// child y, and every context lists q with a value of its own.
TEST(ArrayTrieModelTest, ChildRunsEndAtTheNextNodesChildren) {
  Model model;
  LoadFile(&model, "runs.arraytrie", EncodeArrayTrie(R"(
descriptor: "runs"
max_order: 3
vocabulary_size: 8
node_label: [0, 97, 98, 99, 120, 121]
first_child: [1, 4, -1, 5]
char_code: [113, 113, 113, 113, 113]
log_probability: [-1, -2, -3, -4, -5]
context_index: [0, 1, 2, 2, 3, 4, 5]
)"),
           0.4f);
  auto stored = [](float v) { return DecodeLogProb(EncodeLogProb(v)); };
  const struct {
    const char* context;  // oldest first
    float want;
  } cases[] = {
      {"xa", stored(-4)},                 // "x a" is a's own child
      {"ya", kLnAlpha + stored(-2)},      // y is c's child, not a's
      {"yc", stored(-5)},                 // the last run reaches the end
      {"xc", kLnAlpha + stored(-3)},      // x is a's child, not c's
      {"xb", 2 * kLnAlpha + stored(-1)},  // b has no children and lists no q
  };
  const std::vector<int32_t> q = {'q'};
  for (const auto& c : cases) {
    const std::vector<int32_t> ctx = Codes(c.context);
    std::vector<float> got(1);
    model.LogProbsOfSortedChars(ctx.data(), 2, q, &got);
    EXPECT_EQ(got[0], c.want) << c.context;
  }
}

TEST(ArrayTrieModelTest, OrderOneBacksOffByAlpha) {
  Model model;
  LoadFile(&model, "one.arraytrie", EncodeArrayTrie(R"(
max_order: 1
vocabulary_size: 3
node_label: [0]
char_code: [97]
log_probability: [-1]
context_index: [0, 1]
)"),
           0.25f);
  const int32_t context[] = {'a', 'a'};
  const int32_t queries[] = {'a', 'q'};
  float r[2];
  model.LogProbs(context, 2, queries, 2, r);
  EXPECT_EQ(r[0], -1.0f);
  EXPECT_EQ(r[1], logf(0.25f));
}

TEST(ArrayTrieModelTest, OtherNamesLoadNothing) {
  Model model;
  EXPECT_FALSE(model.Initialize(TempPath("model.bin")));
  EXPECT_EQ(model.GetMaxOrder(), 0);
  EXPECT_EQ(model.GetNumChars(), 0);
}

TEST(ArrayTrieModelDeathTest, ScoringWithoutAModelIsFatal) {
  Model model;
  const int32_t chars[] = {'a'};
  float log_prob = 0.0f;
  EXPECT_DEATH(model.LogProbsOfSortedChars(chars, 0, chars, 1, &log_prob),
               "array_trie_language_model_common\\.cc:[0-9]+ Check failed: max_context < "
               "log_stupid_backoff_factor_\\.size\\(\\) \n");
}

// Flat files that must be refused: each patch of a good file and the line
// the refusal logs.
uint32_t Word(const std::string& b, int i) {
  uint32_t w;
  memcpy(&w, b.data() + 4 * i, 4);
  return w;
}
void SetWord(std::string* b, int i, uint32_t w) { memcpy(&(*b)[4 * i], &w, 4); }
void SetWordAt(std::string* b, uint32_t offset, uint32_t w) { memcpy(&(*b)[offset], &w, 4); }
void SetHalfAt(std::string* b, uint32_t offset, uint16_t h) { memcpy(&(*b)[offset], &h, 2); }

// Order 3: the root's children a and b; a's child "b a".
ArrayTrieModel DeepMessage() {
  ArrayTrieModel pb;
  pb.set_max_order(3);
  pb.set_vocabulary_size(2);
  for (int l : std::initializer_list<int>{0, 'a', 'b', 'b'}) pb.add_node_label(l);
  for (int f : {1, 3}) pb.add_first_child(f);
  for (int c : std::initializer_list<int>{'a', 'b', 'b', 'a', 'b', 'a'}) pb.add_char_code(c);
  for (float p : {-0.5f, -1.0f, -0.2f, -0.4f, -0.3f, -0.1f}) pb.add_log_probability(p);
  for (int k : {0, 2, 3, 5, 6}) pb.add_context_index(k);
  return pb;
}

TEST(FlatArrayTrieTest, RefusesCorruptFiles) {
  ArrayTrieModel deep = DeepMessage();
  Storage built;
  ASSERT_TRUE(built.InitializeFromArrayTrieModel(&deep));
  const std::string good = built.buffer();
  const uint32_t fc = Word(good, 12), ci = Word(good, 13), ce = Word(good, 14);
  const uint32_t nl = Word(good, 11);
  struct Case {
    const char* name;
    std::function<void(std::string*)> patch;
    const char* logged;
  } cases[] = {
      {"magic", [](std::string* b) { SetWord(b, 3, 2); }, "bad header contents"},
      {"sizes", [](std::string* b) { SetWord(b, 6, 0x10000000); }, "inconsistent header sizes"},
      {"descriptor",
       [](std::string* b) {
         SetWord(b, 6, 1000);
         SetWord(b, 15, 0xFFFFFFF0);
       },
       "bad descriptor"},
      {"labels", [](std::string* b) { SetWord(b, 11, 0xFFFFFF00); }, "bad node label array"},
      {"first_child", [](std::string* b) { SetWord(b, 12, 0xFFFFFF00); }, "bad first child array"},
      {"context_index", [](std::string* b) { SetWord(b, 13, 0xFFFFFF00); },
       "bad context index array"},
      {"char_and_enc", [](std::string* b) { SetWord(b, 14, 0xFFFFFF00); },
       "bad char and enc array. offset 4294967040, size 24"},
      {"offsets", [](std::string* b) { SetWord(b, 11, Word(*b, 11) + 8); }, "bad array offsets"},
      {"order 0", [](std::string* b) { SetWord(b, 4, 0); }, "bad max_order"},
      {"order 65", [](std::string* b) { SetWord(b, 4, 65); }, "bad max_order"},
      {"vocabulary 0", [](std::string* b) { SetWord(b, 5, 0); }, "bad vocabulary_size"},
      {"child past the nodes", [fc](std::string* b) { SetWordAt(b, fc + 4, 4); },
       "bad first child contents"},
      {"child below -1", [fc](std::string* b) { SetWordAt(b, fc, -2); },
       "bad first child contents"},
      {"children not increasing", [fc](std::string* b) { SetWordAt(b, fc + 4, 1); },
       "bad first child contents"},
      {"labels unsorted", [nl](std::string* b) { SetHalfAt(b, nl + 2, 'c'); },
       "bad node label order"},
      {"index start", [ci](std::string* b) { SetWordAt(b, ci, 1); }, "bad context index contents"},
      {"index end", [ci](std::string* b) { SetWordAt(b, ci + 16, 7); },
       "bad context index contents"},
      {"index decreasing", [ci](std::string* b) { SetWordAt(b, ci + 8, 1); },
       "bad context index contents"},
      {"entries unsorted", [ce](std::string* b) { SetHalfAt(b, ce, 'z'); }, "bad entry order"},
  };
  for (const Case& c : cases) {
    std::string bytes = good;
    c.patch(&bytes);
    android_log::Clear();
    Storage storage;
    EXPECT_FALSE(storage.InitializeFromBuffer(&bytes)) << c.name;
    EXPECT_TRUE(LoggedContaining(c.logged)) << c.name;
    EXPECT_FALSE(storage.valid()) << c.name;
  }
  std::string unchanged = good;
  Storage storage;
  EXPECT_TRUE(storage.InitializeFromBuffer(&unchanged));
}

TEST(FlatArrayTrieDeathTest, ShortFileStopsAtTheOrderCheck) {
  const std::string path = TempPath("short.flatarraytrie");
  ASSERT_TRUE(file::SetContents(path, AbFlat().substr(0, 63), file::Defaults()).ok());
  Model model;
  EXPECT_DEATH(model.Initialize(path),
               "buffer is too small for header: 63, wanted: 64.*max_order > 0");
  unlink(path.c_str());
}

TEST(FlatArrayTrieDeathTest, RefusedFileIsFatalWithItsName) {
  std::string bytes = AbFlat();
  SetWordAt(&bytes, Word(bytes, 12), 7);  // root's children past the nodes
  const std::string path = TempPath("bad.flatarraytrie");
  ASSERT_TRUE(file::SetContents(path, bytes, file::Defaults()).ok());
  Model model;
  EXPECT_DEATH(model.Initialize(path), "InitializeFromFlatArrayTrieFile\\(filename\\).*bad\\.flat");
  unlink(path.c_str());
}

TEST(ArrayTrieMessageTest, RefusesBadMessages) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::function<void(ArrayTrieModel*)> patch;
  } cases[] = {
      {"no nodes", [](ArrayTrieModel* pb) { pb->clear_node_label(); }},
      {"vocabulary NaN", [nan](ArrayTrieModel* pb) { pb->set_vocabulary_size(nan); }},
      {"vocabulary inf", [inf](ArrayTrieModel* pb) { pb->set_vocabulary_size(inf); }},
      {"vocabulary 0.5", [](ArrayTrieModel* pb) { pb->set_vocabulary_size(0.5); }},
      {"vocabulary 2^32", [](ArrayTrieModel* pb) { pb->set_vocabulary_size(4294967296.0); }},
      {"order 0", [](ArrayTrieModel* pb) { pb->set_max_order(0); }},
      {"order 100", [](ArrayTrieModel* pb) { pb->set_max_order(100); }},
      {"short context index",
       [](ArrayTrieModel* pb) { pb->mutable_context_index()->RemoveLast(); }},
      {"short probabilities",
       [](ArrayTrieModel* pb) { pb->mutable_log_probability()->RemoveLast(); }},
      {"child past the nodes", [](ArrayTrieModel* pb) { pb->set_first_child(1, 9); }},
  };
  for (const Case& c : cases) {
    ArrayTrieModel pb = DeepMessage();
    c.patch(&pb);
    Model model;
    EXPECT_FALSE(model.InitializeFromArrayTrieModel(&pb)) << c.name;
  }
}

TEST(ArrayTrieMessageTest, ImpossibleValuesStayImpossible) {
  ArrayTrieModel pb = DeepMessage();
  pb.set_log_probability(0, -32.5f);
  pb.set_log_probability(1, -1000.0f);
  Model model;
  ASSERT_TRUE(model.InitializeFromArrayTrieModel(&pb));
  model.SetStupidBackoff(0.5f, 1.0f);
  const int32_t queries[] = {'a', 'b'};
  float r[2];
  model.LogProbsOfSortedChars(nullptr, 0, queries, 2, r);
  EXPECT_EQ(r[0], DecodeLogProb(0xFFFF));
  EXPECT_EQ(r[1], DecodeLogProb(0xFFFF));
}

TEST(ArrayTrieMessageTest, FlatBufferLayout) {
  const std::string flat = AbFlat();
  const uint32_t expected[16] = {0xFF007F13, 1, 2, 4, 2, 4, 3, 3, 1, 7, 64, 72, 80, 88, 104, 136};
  ASSERT_EQ(flat.size(), 136u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(Word(flat, i), expected[i]) << "word " << i;
  EXPECT_EQ(flat.substr(64, 8), std::string("ab\0\0\0\0\0\0", 8));  // zero padding
}

}  // namespace
}  // namespace scene
}  // namespace ocr
