#include "ocr/scene/recognition/line_decoding.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "leptonica/allheaders.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/recognition/character_sets.h"
#include "ocr/scene/recognition/testing/error_lines.h"

namespace ocr {
namespace scene {
namespace {

using testing::ErrorLines;

// " " first, the letters, a reserved label and the appended blank "_".
LineModel TestModel() {
  LineModel m;
  m.labels = {" ", "a", "b", "H", "E", "L", "O", "h", "e", "l", "o", "#", "_"};
  for (const std::string& l : m.labels) m.codes.push_back(static_cast<unsigned char>(l[0]));
  m.blank_class = 12;
  m.space_class = 0;
  return m;
}
constexpr int kA = 1, kB = 2, kBlank = 12, kNone = -1;

// One step whose best class is `c` with probability p (kNone: no class).
std::vector<float> Dense(int c, float p = 0.9f, int classes = 13) {
  std::vector<float> v(classes, 0.0f);
  if (c >= 0) v[c] = p;
  return v;
}
// The same as two sparse pairs; kNone gives a row without probability.
std::vector<float> Sparse(int c, float p = 0.9f) {
  if (c < 0) return {0, 0, 0, 0};
  return {static_cast<float>(c), p, 0, 0};
}

struct DecodeCase {
  const char* name;
  std::vector<int> best;
  int gap_limit;
  bool doubled_a;  // width 1.0 for "a"
  // Expected (x, class, blank_follows).
  std::vector<std::vector<int>> expected;
};

TEST(LineDecoding, BestPathDenseAndSparse) {
  const std::vector<DecodeCase> cases = {
      {"repeat split by blank", {kA, kA, kBlank, kA}, 0, false, {{1, kA, 1}, {3, kA, 0}}},
      {"one run", {kA, kA, kA}, 0, false, {{2, kA, 0}}},
      {"space at the fourth blank",
       {kA, kBlank, kBlank, kBlank, kBlank, kBlank},
       3,
       false,
       {{0, kA, 1}, {4, 0, 1}}},
      // A run of more than three steps gets a space inside it.
      {"repeats count towards the gap", {kA, kA, kA, kA, kA}, 3, false, {{3, 0, 0}, {4, kA, 0}}},
      {"blank between doubled letters keeps both",
       {kB, kBlank, kBlank, kBlank, kA, kBlank, kA, kBlank, kBlank, kBlank, kB},
       0,
       true,
       {{0, kB, 1}, {3, kA, 1}, {6, kA, 1}, {10, kB, 0}}},
  };
  for (bool sparse : {false, true}) {
    for (const DecodeCase& c : cases) {
      LineModel model = TestModel();
      model.gap_limit = c.gap_limit;
      model.num_sparse_outputs = sparse ? 2 : 0;
      if (c.doubled_a) model.repeated_widths[kA] = 1.0f;
      StepScores scores;
      for (int b : c.best) scores.push_back(sparse ? Sparse(b) : Dense(b));
      std::vector<DecodedSymbol> symbols;
      DecodeBestPath(model, scores, &symbols);
      ASSERT_EQ(symbols.size(), c.expected.size()) << c.name << " sparse " << sparse;
      for (size_t i = 0; i < symbols.size(); ++i) {
        EXPECT_EQ(symbols[i].x, c.expected[i][0]) << c.name << " " << i;
        EXPECT_EQ(symbols[i].class_id, c.expected[i][1]) << c.name << " " << i;
        EXPECT_EQ(symbols[i].blank_follows, c.expected[i][2] == 1) << c.name << " " << i;
      }
    }
  }
}

TEST(LineDecoding, SparseOnlyCases) {
  LineModel model = TestModel();
  model.num_sparse_outputs = 2;
  model.repeated_widths[kA] = 1.0f;
  // A step without probability separates the two a's without a blank: the
  // second one is dropped and the first moved to its place.
  StepScores scores = {Sparse(kB),     Sparse(kBlank), Sparse(kBlank), Sparse(kBlank),
                       Sparse(kA),     Sparse(kNone),  Sparse(kA),     Sparse(kBlank),
                       Sparse(kBlank), Sparse(kBlank), Sparse(kB)};
  std::vector<DecodedSymbol> symbols;
  DecodeBestPath(model, scores, &symbols);
  ASSERT_EQ(symbols.size(), 3u);
  EXPECT_EQ(symbols[1].class_id, kA);
  EXPECT_EQ(symbols[1].x, 6);

  // Ids from outside the label range are no class at all.
  model.repeated_widths.clear();
  DecodeBestPath(model, {{-1.0f, 0.9f, 0, 0}, {13.0f, 0.9f, 0, 0}, Sparse(kB)}, &symbols);
  ASSERT_EQ(symbols.size(), 1u);
  EXPECT_EQ(symbols[0].class_id, kB);
}

TEST(LineDecodingDeathTest, SparseRowOfAnotherLengthIsFatal) {
  LineModel model = TestModel();
  model.num_sparse_outputs = 2;
  std::vector<DecodedSymbol> symbols;
  EXPECT_DEATH(DecodeBestPath(model, {Sparse(kB), {0.0f, 0.9f}}, &symbols),
               "line_decoding\\.cc:[0-9]+ Check failed: scores\\[t\\]\\.size\\(\\) == "
               "NumSparseOutputs\\(\\) \\* 2 \n");
}

TEST(LineDecoding, Lattice) {
  const std::vector<std::string> labels = TestModel().labels;
  const int kLabels = static_cast<int>(labels.size());
  // Three steps with best class a and b second: only the last keeps them.
  StepScores scores;
  for (int t = 0; t < 3; ++t) {
    std::vector<float> v = Dense(kA, 0.7f);
    v[kB] = 0.2f;
    scores.push_back(v);
  }
  scores.push_back(Dense(kBlank));
  Lattice lattice;
  BuildLattice(labels, scores, false, 0, true, &lattice);
  ASSERT_EQ(lattice.nodes_size(), 5);
  EXPECT_EQ(lattice.num_timesteps(), 4);
  ASSERT_EQ(lattice.cost_types_size(), 1);
  EXPECT_EQ(lattice.cost_types(0).name(), "NegLogProb");
  for (int t = 0; t < 2; ++t) {
    ASSERT_EQ(lattice.nodes(t).edges_size(), 1);
    EXPECT_EQ(lattice.nodes(t).edges(0).class_id(), kLabels);
    EXPECT_FALSE(lattice.nodes(t).edges(0).has_label());
  }
  ASSERT_EQ(lattice.nodes(2).edges_size(), 2);
  const Edge& e = lattice.nodes(2).edges(0);
  EXPECT_EQ(e.class_id(), kA);
  EXPECT_EQ(e.to_node(), 3);
  EXPECT_EQ(e.timestep(), 2);
  EXPECT_EQ(e.label(), "a");
  EXPECT_FLOAT_EQ(e.costs(0), -std::log(0.7f));
  EXPECT_EQ(lattice.nodes(2).edges(1).class_id(), kB);
  EXPECT_FALSE(lattice.nodes(3).edges(0).has_label());  // the blank
  EXPECT_EQ(lattice.nodes(4).edges_size(), 0);

  // 25 candidates above 0.01, all equal: the 20 lowest classes stay.
  std::vector<std::string> many(30, "x");
  BuildLattice(many, {std::vector<float>(25, 0.04f)}, false, 0, false, &lattice);
  ASSERT_EQ(lattice.nodes(0).edges_size(), 20);
  EXPECT_EQ(lattice.nodes(0).edges(19).class_id(), 19);
  EXPECT_EQ(lattice.nodes(0).edges(0).costs_size(), 0);

  // A step without any candidate clears the lattice.
  ErrorLines errors;
  BuildLattice(labels, {Dense(kA), Dense(kNone), Dense(kB)}, false, 0, true, &lattice);
  EXPECT_EQ(lattice.nodes_size(), 0);
  EXPECT_EQ(lattice.num_timesteps(), 0);
  ASSERT_EQ(errors.lines.size(), 1u);
  EXPECT_EQ(errors.lines[0], "Invalid lattice at timestep 1");

  // Run limit 3: the fourth silent step becomes the space class. Sparse ids
  // out of range are left out.
  BuildLattice(labels,
               {{kA, 0.9f, -1.0f, 0.5f},
                Sparse(kBlank),
                Sparse(kBlank),
                Sparse(kBlank),
                Sparse(kBlank),
                Sparse(kBlank)},
               true, 3, false, &lattice);
  ASSERT_EQ(lattice.nodes_size(), 7);
  EXPECT_EQ(lattice.nodes(0).edges_size(), 1);
  std::vector<int> best;
  for (int t = 0; t < 6; ++t) best.push_back(lattice.nodes(t).edges(0).class_id());
  // Steps 1-5 are one blank run, collapsed to the marker but the last; the
  // fourth silent step becomes the space, as in decoding.
  EXPECT_EQ(best, (std::vector<int>{kA, kLabels, kLabels, kLabels, 0, kBlank}));
}

TEST(LineDecoding, ScaleLastScores) {
  StepScores scores = {{0.2f, 0.4f, 0.8f}, {}, {1.0f}};
  ScaleLastScores(0.5f, &scores);
  EXPECT_EQ(scores, (StepScores{{0.2f, 0.4f, 0.4f}, {}, {0.5f}}));
}

TesselLstmRecognizerSettings ResultSettings(float gain) {
  TesselLstmRecognizerSettings s;
  s.set_model_name("labels");
  s.set_word_confidence_gain(gain);
  s.set_word_confidence_length_scale(4.0f);
  return s;
}

BoundingBox Box(int left, int top, int width, int height) {
  BoundingBox b;
  b.set_left(left);
  b.set_top(top);
  b.set_width(width);
  b.set_height(height);
  return b;
}

TEST(LineDecoding, BuildLineResult) {
  const LineModel model = TestModel();
  struct Case {
    const char* name;
    std::vector<DecodedSymbol> symbols;
    std::string text;
    std::vector<std::vector<int>> word_spans;  // left, width
  };
  const std::vector<Case> cases = {
      {"no space symbol still one word", {{0, kA, 0.8f}, {2, kB, 0.8f}}, "ab", {{0, 3}}},
      {"two spaces make no empty word",
       {{1, kA, 0.8f}, {3, 0, 0.8f}, {5, 0, 0.8f}, {7, kB, 0.8f}},
       "a b",
       {{0, 2}, {6, 2}}},
      {"blank and reserved classes are dropped",
       {{1, kA, 0.8f}, {2, 11, 0.8f}, {3, kBlank, 0.8f}, {4, kB, 0.8f}},
       "ab",
       {{0, 5}}},
      // The lone first glyph is twice the width of the second word's glyphs:
      // it is cut to that width, keeping its right edge.
      {"first glyph cut to the reference width",
       {{9, kA, 0.8f}, {11, 0, 0.8f}, {16, kB, 0.8f}, {21, kA, 0.8f}},
       "a ba",
       {{5, 5}, {12, 10}}},
  };
  const BoundingBox scaled = Box(100, 50, 30, 16);
  for (const Case& c : cases) {
    LineBox line;
    ASSERT_TRUE(BuildLineResult(model, ResultSettings(0), c.symbols, scaled, nullptr, false, &line))
        << c.name;
    EXPECT_EQ(line.utf8_string(), c.text) << c.name;
    ASSERT_EQ(line.words_size(), static_cast<int>(c.word_spans.size())) << c.name;
    for (int w = 0; w < line.words_size(); ++w) {
      EXPECT_EQ(line.words(w).box().left(), 100 + c.word_spans[w][0]) << c.name << " " << w;
      EXPECT_EQ(line.words(w).box().width(), c.word_spans[w][1]) << c.name << " " << w;
      EXPECT_EQ(line.words(w).box().top(), 50) << c.name;
      EXPECT_EQ(line.words(w).box().height(), 16) << c.name;
    }
    EXPECT_EQ(line.box().left(), 100);
    EXPECT_EQ(line.box().width(), 30);
    EXPECT_FLOAT_EQ(line.confidence(), 0.8f) << c.name;
    ASSERT_EQ(line.confidence_components_size(), 1);
    EXPECT_FLOAT_EQ(line.confidence_components(0).score(), std::log(0.8f));
  }
  // The symbols of the cut case: the first moved to the reference width.
  LineBox line;
  BuildLineResult(model, ResultSettings(0), cases[3].symbols, Box(0, 0, 30, 16), nullptr, false,
                  &line);
  EXPECT_EQ(line.words(0).symbols(0).box().left(), 5);
  EXPECT_EQ(line.words(0).symbols(0).box().width(), 5);
  EXPECT_EQ(line.words(1).symbols(0).box().left(), 12);
  EXPECT_EQ(line.words(1).symbols(1).box().left(), 17);
  EXPECT_EQ(line.words(1).symbols(1).code(), 'a');

  // The word-length bonus: three symbols of mean 0.9, gain 0.2, scale 4.
  ASSERT_TRUE(BuildLineResult(model, ResultSettings(0.2f),
                              {{0, kA, 0.8f}, {1, kB, 1.0f}, {2, kA, 0.9f}}, Box(0, 0, 10, 16),
                              nullptr, false, &line));
  EXPECT_NEAR(line.words(0).confidence(), 0.935836, 1e-6);

  // Nothing but spaces: no word.
  EXPECT_FALSE(BuildLineResult(model, ResultSettings(0), {{1, 0, 0.9f}}, Box(0, 0, 10, 16), nullptr,
                               false, &line));
  EXPECT_EQ(line.words_size(), 0);
  EXPECT_EQ(line.confidence(), 0);

  // A vertical line turns its frame back: the line box swaps its sides.
  ASSERT_TRUE(BuildLineResult(model, ResultSettings(0), {{3, kA, 0.8f}}, Box(0, 0, 16, 40), nullptr,
                              true, &line));
  EXPECT_EQ(line.box().width(), 16);
  EXPECT_EQ(line.box().height(), 40);
  EXPECT_EQ(line.words(0).box().left(), 0);
  EXPECT_EQ(line.words(0).box().top(), 0);
  EXPECT_EQ(line.words(0).box().width(), 16);
  EXPECT_EQ(line.words(0).box().height(), 4);
}

PixPtr ColumnImage(int background, int ink, int ink_from) {
  Pix* pix = pixCreate(20, 10, 8);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 20; ++x) pixSetPixel(pix, x, y, x >= ink_from && y > 2 ? ink : background);
  }
  return PixPtr(pix);
}

TEST(LineDecoding, FindLeftEdgeByContrast) {
  struct Case {
    const char* name;
    int background, ink, x0, x1, expected;
  };
  const std::vector<Case> cases = {
      {"dark ink on light", 255, 0, 0, 20, 8},
      {"light ink on dark", 0, 255, 0, 20, 8},
      {"contrast 63 keeps the default", 200, 137, 0, 20, 3},
      {"contrast 64 finds the ink", 200, 136, 0, 20, 8},
      {"one column keeps the default", 255, 0, 7, 8, 3},
      {"range past the image is clipped", 255, 0, 4, 40, 8},
  };
  for (const Case& c : cases) {
    PixPtr pix = ColumnImage(c.background, c.ink, 8);
    EXPECT_EQ(FindLeftEdgeByContrast(pix.get(), 3, c.x0, c.x1), c.expected) << c.name;
  }
}

class FixWordCaseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitCharacterSets(); }

  // Letters (class, probability, alternative class, its probability), with a
  // blank step after each; decodes, builds the lattice and fixes the case.
  std::string Fix(const std::vector<std::vector<float>>& letters, Lattice* lattice) {
    const LineModel model = TestModel();
    StepScores scores;
    for (const std::vector<float>& l : letters) {
      std::vector<float> step = Dense(static_cast<int>(l[0]), l[1]);
      step[static_cast<int>(l[2])] = l[3];
      scores.push_back(step);
      scores.push_back(Dense(kBlank));
    }
    std::vector<DecodedSymbol> symbols;
    DecodeBestPath(model, scores, &symbols);
    BuildLattice(model.labels, scores, false, 0, true, lattice);
    FixWordCase(model.labels, model.codes, model.step_width, lattice, &symbols, 0.5);
    std::string text;
    for (const DecodedSymbol& s : symbols) text += model.labels[s.class_id];
    return text;
  }
};
constexpr float H = 3, E = 4, L = 5, O = 6, h = 7, e = 8, l = 9, o = 10;

// A class without a label is the model's fault, a fatal check named once.
TEST_F(FixWordCaseTest, FatalChecksNameTheFailedCheckOnce) {
  LineModel model = TestModel();
  const StepScores scores = {Dense(static_cast<int>(H)), Dense(kBlank)};
  std::vector<DecodedSymbol> symbols;
  DecodeBestPath(model, scores, &symbols);
  ASSERT_FALSE(symbols.empty());
  Lattice lattice;
  BuildLattice(model.labels, scores, false, 0, true, &lattice);
  model.labels[static_cast<int>(H)].clear();
  EXPECT_DEATH(FixWordCase(model.labels, model.codes, model.step_width, &lattice, &symbols, 0.5),
               "line_decoding\\.cc:[0-9]+ Check failed: !char_label\\.empty\\(\\) \n");
}

TEST_F(FixWordCaseTest, Cases) {
  Lattice lattice;
  EXPECT_EQ(
      Fix({{H, .9, h, .05}, {e, .6, E, .4}, {L, .9, l, .05}, {L, .9, l, .05}, {O, .9, o, .05}},
          &lattice),
      "HELLO");
  // The node of the changed letter holds the new class only.
  ASSERT_EQ(lattice.nodes(2).edges_size(), 1);
  EXPECT_EQ(lattice.nodes(2).edges(0).class_id(), 4);
  EXPECT_EQ(lattice.nodes(2).edges(0).label(), "E");
  EXPECT_FLOAT_EQ(lattice.nodes(2).edges(0).costs(0), -std::log(0.4f));
  EXPECT_EQ(lattice.nodes(4).edges_size(), 2);  // unchanged letters keep theirs

  // The low variant wins when its letters are strong.
  EXPECT_EQ(
      Fix({{H, .9, h, .05}, {e, .9, E, .05}, {L, .3, l, .29}, {l, .9, L, .05}, {O, .3, o, .29}},
          &lattice),
      "HeLlO");
  // Three letters are never fixed.
  EXPECT_EQ(Fix({{H, .9, h, .05}, {e, .6, E, .4}, {L, .9, l, .05}}, &lattice), "HeL");
  // A capital first letter alone is not mixed case.
  EXPECT_EQ(Fix({{H, .9, h, .05}, {e, .6, E, .4}, {l, .6, L, .4}, {l, .6, L, .4}, {o, .6, O, .4}},
                &lattice),
            "Hello");
  // A lattice that failed to build changes nothing.
  const LineModel model = TestModel();
  std::vector<DecodedSymbol> symbols = {{0, kA, 0.9f}};
  Lattice empty;
  FixWordCase(model.labels, model.codes, 1, &empty, &symbols, 0.5);
  EXPECT_EQ(symbols.size(), 1u);
}

}  // namespace
}  // namespace scene
}  // namespace ocr
