// Best-path decoding and result building of a 2000-step, 100-class dense
// score matrix against a memcpy of that matrix (decoding reads every score
// once), and the code-font line model run on a line of the same length for
// scale.
#include <string.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "leptonica/allheaders.h"
#include "ocr/scene/recognition/line_decoding.h"
#include "ocr/scene/segmentation/tessel_lstm_client.h"
#include "tools/ocr_make_codefont/codefont.h"

namespace {

using ocr::scene::DecodedSymbol;
using ocr::scene::LineModel;
using ocr::scene::StepScores;

constexpr int kSteps = 2000;
constexpr int kClasses = 100;

// Class 0 is the space and class 99 the blank, with 98 printable one-byte labels between them, so
// labels and codes both end up with kClasses entries. The modulus keeps the labels in that range:
// class 89 gives 'z', class 90 gives '!', and classes 91 to 98 repeat the labels of 1 to 8.
LineModel Model() {
  LineModel m;
  m.labels.push_back(" ");
  for (int i = 1; i < kClasses - 1; ++i)
    m.labels.push_back(std::string(1, static_cast<char>('!' + i % 90)));
  m.labels.push_back("_");
  for (const std::string& l : m.labels) m.codes.push_back(l[0]);
  m.blank_class = kClasses - 1;
  m.space_class = 0;
  m.gap_limit = 3;
  return m;
}

// Glyph runs of two or three steps between blanks, like a text line.
StepScores Scores() {
  // The fixed seed gives each benchmark that calls Scores() the same matrix.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> noise(0.0f, 0.004f);
  StepScores s(kSteps, std::vector<float>(kClasses));
  int t = 0;
  while (t < kSteps) {
    // Draws from 1 to 97, so a glyph is never the space or the blank class.
    const int c = 1 + static_cast<int>(rng() % (kClasses - 3));
    // Two steps peak at c and the third at the blank, which keeps two runs that drew the same
    // class apart. The bound on t cuts the last run short: 2000 steps hold 666 full runs and two
    // glyph steps.
    for (int k = 0; k < 3 && t < kSteps; ++k, ++t) {
      // Noise stays below 0.004, far under the 0.8 peak written next, so each step has one clear
      // winner; a row sums to about 0.8 + 99 * 0.002 = 1.0.
      for (float& v : s[t]) v = noise(rng);
      s[t][k == 2 ? kClasses - 1 : c] = 0.8f;
    }
  }
  return s;
}

void BM_MemcpyScores(benchmark::State& state) {
  const StepScores scores = Scores();
  std::vector<float> out(kSteps * kClasses);
  for (auto _ : state) {
    for (int t = 0; t < kSteps; ++t) {
      memcpy(out.data() + t * kClasses, scores[t].data(), kClasses * sizeof(float));
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kSteps * kClasses * sizeof(float));
}
BENCHMARK(BM_MemcpyScores);

void BM_DecodeBestPath(benchmark::State& state) {
  const LineModel model = Model();
  const StepScores scores = Scores();
  std::vector<DecodedSymbol> symbols;
  for (auto _ : state) {
    ocr::scene::DecodeBestPath(model, scores, &symbols);
    benchmark::DoNotOptimize(symbols.data());
  }
  state.SetBytesProcessed(state.iterations() * kSteps * kClasses * sizeof(float));
  state.counters["symbols"] = static_cast<double>(symbols.size());
}
BENCHMARK(BM_DecodeBestPath);

void BM_DecodeAndBuildLine(benchmark::State& state) {
  const LineModel model = Model();
  const StepScores scores = Scores();
  ocr::scene::TesselLstmRecognizerSettings settings;
  settings.set_model_name("bench");
  ocr::scene::BoundingBox box;
  box.set_left(0);
  box.set_top(0);
  box.set_width(kSteps);
  box.set_height(24);
  std::vector<DecodedSymbol> symbols;
  ocr::scene::LineBox line;
  for (auto _ : state) {
    ocr::scene::DecodeBestPath(model, scores, &symbols);
    ocr::scene::BuildLineResult(model, settings, symbols, box, nullptr, false, &line);
    benchmark::DoNotOptimize(line.words_size());
  }
  state.SetBytesProcessed(state.iterations() * kSteps * kClasses * sizeof(float));
}
BENCHMARK(BM_DecodeAndBuildLine);

void BM_CodefontModel(benchmark::State& state) {
  ocr::scene::TesselLstmClientSettings s;
  s.set_graph_file("unused");
  s.set_padding_units(0);
  s.set_lstm_input_weights_name("fc_w");
  ocr::scene::TesselLstmClient client(s, ocr::codefont::BuildModel());
  std::string text;
  while (text.size() < 700) text += "line model bench ";
  Pix* pix = ocr::codefont::RenderLine(text, nullptr);
  // The clip is a new image of at most kSteps columns, cut from a rendering of 714 characters (42
  // repeats of the 17-character phrase).
  Pix* line = pixClipRectangle(pix, boxCreate(0, 0, kSteps, 16), nullptr);
  Pixa* lines = pixaCreate(1);
  // L_INSERT hands the clipped image to the Pixa, so pixaDestroy frees it and only the full
  // rendering needs its own pixDestroy.
  pixaAddPix(lines, line, L_INSERT);
  std::vector<ocr::scene::ColumnScores> scores;
  for (auto _ : state) {
    scores.clear();
    client.RunOnImages(lines, &scores);
    benchmark::DoNotOptimize(scores.data());
  }
  pixaDestroy(&lines);
  pixDestroy(&pix);
}
BENCHMARK(BM_CodefontModel);

}  // namespace

BENCHMARK_MAIN();
