/*
 * Checks the scores NGramModel gives along a search path against an ArrayTrieLanguageModel that
 * reads the same file with the same backoff factor. Each case writes out by hand the context and
 * query the model should end up asking for, and the fixture's Reference answers exactly that
 * question, so the two floats must be equal. Path builds the chain of parent links that the
 * scoring calls walk back through. The death tests stand apart from the fixture, because they need
 * a model that refuses to construct or to score.
 */
#include "ocr/scene/recognition/ngram_model.h"

#include <ctype.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "ocr/scene/proto/language_model.pb.h"
#include "ocr/scene/recognition/array_trie_language_model.h"
#include "ocr/scene/recognition/character_sets.h"
#include "util/files/file.h"
#include "util/testing/scratch_dir.h"

namespace ocr {
namespace scene {
namespace {

// Records of the shape the search hands in.
struct TestChar {
  // A second code of 0 means the candidate has one code; lower_codes follows the same rule.
  int32_t codes[2];
  int32_t lower_codes[2];
  float score;
};
// Nodes link backwards only, and the node with a null parent is the line start.
struct TestNode {
  const TestNode* parent;
  TestChar scored_char;
};

// Codes from 128 up come back unchanged, so a path built with Char carries real lower-case forms
// for ASCII only.
int32_t Lower(int32_t c) { return c < 128 ? tolower(c) : c; }
TestChar Char(int32_t c, int32_t second = 0) {
  return TestChar{{c, second}, {Lower(c), second ? Lower(second) : 0}, 0.0f};
}

// A search path from the line start through the characters of `text`.
class Path {
 public:
  explicit Path(const std::string& text) {
    // The root carries code 0; the case with an empty path below expects it to count as one space.
    nodes_.push_back(TestNode{nullptr, TestChar{{0, 0}, {0, 0}, 0.0f}});
    // Each node points at the one before it. push_back on a deque leaves references to existing
    // elements valid, whereas a growing vector would move the nodes and break the parent links.
    for (char c : text) nodes_.push_back(TestNode{&nodes_.back(), Char(c)});
  }
  // The pointer, and the chain behind it, lives only as long as this Path.
  const TestNode* end() const { return &nodes_.back(); }

 private:
  std::deque<TestNode> nodes_;
};

constexpr float kAlpha = 0.4f;

class NGramModelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitCharacterSets(); }
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so no test compares against a
    // reference that did not load.
    ASSERT_TRUE(reference_.Initialize(kModel));
    // Must use the same values as model_, since the tests compare scores for exact equality.
    reference_.SetStupidBackoff(kAlpha, 1.0f);
  }
  // The corpus model's own answer for `query` after `context`.
  float Reference(const std::string& context, int32_t query) {
    // Each byte becomes one code, which suits ASCII contexts; contexts with wider codes use the
    // vector overload.
    std::vector<int32_t> ctx(context.begin(), context.end());
    float r;
    reference_.LogProbs(ctx.data(), static_cast<int>(ctx.size()), &query, 1, &r);
    return r;
  }
  float Reference(const std::vector<int32_t>& ctx, int32_t query) {
    float r;
    reference_.LogProbs(ctx.data(), static_cast<int>(ctx.size()), &query, 1, &r);
    return r;
  }

  // Declared before model_ because members are initialized in declaration order and model_ reads
  // this path.
  const std::string kModel = std::string(LM_DATA_DIR) + "/en.arraytrie";
  NGramModel model_{{kModel}, 1, kAlpha, 1.0f};
  ArrayTrieLanguageModel<unsigned short> reference_;
};

TEST_F(NGramModelTest, ScoresAfterThePathWithCapitalsInLowerCase) {
  // An order of 5 leaves 4 characters of context, which is why "hello world" is expected to shrink
  // to "orld" below.
  ASSERT_EQ(model_.GetMaxOrder(), 5);
  struct Case {
    const char* path;
    int32_t candidate;
    const char* context;  // as the model is asked
    int32_t query;
  } cases[] = {
      {"", 'h', " ", 'h'},  // the line start is one space
      {"hel", 'l', " hel", 'l'},
      {"HEL", 'L', " hel", 'l'},          // capitals: scored in lower case
      {"HEL", 'l', " HEL", 'l'},          // already lower case: unchanged
      {"HE1", 'L', " HE1", 'L'},          // the digit ends the capitals
      {"hello world", '!', "orld", '!'},  // the newest max_order - 1 characters
      {"AB", '1', " AB", '1'},            // a digit is its own lower form
  };
  for (const Case& c : cases) {
    Path path(c.path);
    NGramScores scores(1);
    model_.ScoreChars(std::vector<TestChar>{Char(c.candidate)}, path.end(), &scores);
    EXPECT_EQ(scores[0], Reference(c.context, c.query)) << c.path << " " << char(c.candidate);
  }
  // If these two were equal, the capital cases above would pass even without any lowering.
  EXPECT_NE(Reference(" hel", 'l'), Reference(" HEL", 'L'));
}

// With null in place of both case forms, ComputeLogProbs has to derive them from the codes. The
// rule differs from the path test in one point: there the digit in "HE1" ends the capitals, here
// "AB1" before 'C' is still scored in lower case.
TEST_F(NGramModelTest, ComputesCaseFormsWhenNotGiven) {
  struct Case {
    std::vector<int32_t> context;
    int32_t query;
    std::vector<int32_t> scored_context;
    int32_t scored_query;
  } cases[] = {
      // ASCII: only a lower-case letter ends the capitals, not a digit.
      {{' ', 'A', 'B', '1'}, 'C', {' ', 'a', 'b', '1'}, 'c'},
      {{' ', 'A', 'b'}, 'C', {' ', 'A', 'b'}, 'C'},
      {{' ', '1', '2'}, 'C', {' ', '1', '2'}, 'C'},  // no capital at all
      {{' ', 'H', 'E'}, 'l', {' ', 'H', 'E'}, 'l'},  // a lower-case query stays
      // Beyond ASCII the context goes through NormalizeUtf8.
      {{' ', 0xC9, 'T', 0xC9}, 'S', {' ', 0xE9, 't', 0xE9}, 's'},
  };
  for (const Case& c : cases) {
    float got = 0;
    model_.ComputeLogProbs(c.context.data(), static_cast<int>(c.context.size()), &c.query, 1,
                           nullptr, nullptr, &got);
    EXPECT_EQ(got, Reference(c.scored_context, c.scored_query)) << c.query;
  }
  // Shows that lowering changes the score for the digit case, so its equality above means
  // something.
  EXPECT_NE(Reference(std::vector<int32_t>{' ', 'a', 'b', '1'}, 'c'),
            Reference(std::vector<int32_t>{' ', 'A', 'B', '1'}, 'C'));
}

TEST_F(NGramModelTest, SpaceLikeCharactersScoreAsSpaces) {
  // Changes this test's model only, as gtest builds a new fixture object for each test.
  model_.SetSpaceLikeChars({'_'});
  Path path("a_b");
  NGramScores scores(2);
  model_.ScoreChars(std::vector<TestChar>{Char('_'), Char('c')}, path.end(), &scores);
  // The underscore is replaced on both sides: in the path, where "a_b" reads as "a b", and as the
  // candidate itself.
  EXPECT_EQ(scores[0], Reference(" a b", ' '));
  EXPECT_EQ(scores[1], Reference(" a b", 'c'));
}

TEST_F(NGramModelTest, TwoCodeCandidatesScoreCodeByCode) {
  Path path("caf");
  const std::vector<TestChar> chars = {Char('e'), Char('e', 0x301), Char('s', 'e')};
  // First codes fill entries 0 to 2 and second codes entries 3 to 5, so candidate i has its second
  // score at i + 3. The filler -99 reveals which entries were left untouched.
  NGramScores scores(6, -99.0f);
  model_.ScoreChars(chars, path.end(), &scores);
  EXPECT_EQ(scores[0], Reference(" caf", 'e'));
  EXPECT_EQ(scores[1], Reference(" caf", 'e'));  // first code shared with the single one
  // The candidate's own first code joins the context for its second, and with 4 characters of
  // context it pushes out the leading space.
  EXPECT_EQ(scores[4], Reference(std::vector<int32_t>{'c', 'a', 'f', 'e'}, 0x301));
  EXPECT_EQ(scores[2], Reference(" caf", 's'));
  EXPECT_EQ(scores[5], Reference("cafs", 'e'));
  EXPECT_EQ(scores[3], -99.0f);  // a single-code candidate has no second value
}

TEST_F(NGramModelTest, FixedScoresPenaliseLettersAfterDigits) {
  struct Case {
    const char* path;
    float penalty;
    // Written as 0.5f - 0.2f rather than 0.3f because the vectors are compared exactly and the two
    // can differ in the last bit.
    std::vector<float> expected;  // for O, a, 8
  } cases[] = {
      {"7", 0.2f, {0.5f - 0.2f, 0.5f - 0.2f, 0.5f}},
      {"x", 0.2f, {0.5f, 0.5f, 0.5f}},
      {"7", 0.0f, {0.5f, 0.5f, 0.5f}},
  };
  for (const Case& c : cases) {
    Path path(c.path);
    NGramScores scores(3);
    model_.FixedScoresWithDigitPenalty(std::vector<TestChar>{Char('O'), Char('a'), Char('8')},
                                       path.end(), &scores, 0.5f, c.penalty);
    EXPECT_EQ(std::vector<float>(scores.begin(), scores.end()), c.expected) << c.path;
  }
}

TEST(NGramModelDeathTest, RefusesDeepModelsAndScoringWithoutOne) {
  // A one-node model whose order, 29, is what the constructor is expected to refuse.
  ArrayTrieModel pb;
  pb.set_max_order(29);
  pb.set_vocabulary_size(1);
  pb.add_node_label(0);
  pb.add_char_code('a');
  pb.add_log_probability(-0.1f);
  pb.add_context_index(0);
  pb.add_context_index(1);
  const util::ScratchDir scratch("ngram_model_test_");
  const std::string path = scratch.File("deep.arraytrie");
  ASSERT_TRUE(file::SetContents(path, pb.SerializeAsString(), file::Defaults()).ok());
  EXPECT_DEATH(NGramModel({path}, 1, 0.4f, 1.0f), "context_buffer_size_ <= kInlinedNGramSize");
  // Removed only after the death check, whose child process has to read the file.
  unlink(path.c_str());

  // Constructing from these two names does not abort; the abort is expected at the first scoring
  // call.
  NGramModel unloaded({"a.arraytrie", "b.arraytrie"}, 1, 0.4f, 1.0f);
  Path line("a");
  NGramScores scores(1);
  // The expected message is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(unloaded.ScoreChars(std::vector<TestChar>{Char('b')}, line.end(), &scores),
               "Need to call InitNGramModel\\(\\) first");
}

}  // namespace
}  // namespace scene
}  // namespace ocr
