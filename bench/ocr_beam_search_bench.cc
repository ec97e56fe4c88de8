// Beam search over one 40-character line whose context already holds the
// glyph classifier's sparse scores (beam 1000, segments of up to four gaps),
// against the same search keeping each breakpoint's best nodes by collecting
// every child and selecting with std::nth_element; and batch classification
// of a page's contexts on one and on two threads. Times are per line (the
// searches) and per page (the classification).
#include <leptonica/allheaders.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "benchmark/benchmark.h"
#include "ocr/scene/recognition/beam_search.h"
#include "ocr/scene/recognition/beam_search_context.h"
#include "ocr/scene/utils/data_dirs.h"
#include "tools/ocr_make_glyph_classifier/glyph_classifier.h"

namespace {

using ocr::glyphs::RenderedLine;
using ocr::scene::BeamSearch;
using ocr::scene::BeamSearchContext;
using ocr::scene::Breakpoint;
using ocr::scene::CharNode;
using ocr::scene::RankedEndNodes;
using ocr::scene::RecognitionLabels;
using ocr::scene::ScoredChar;
using ocr::scene::SearchTree;

// The using declarations give public access to the single steps of the search, so the reference
// benchmark can run the same candidate and node code and differ only in how it keeps the best
// nodes.
class BenchSearch : public BeamSearch {
 public:
  using BeamSearch::BeamSearch;
  using BeamSearch::CreateNodes;
  using BeamSearch::GenerateCandidates;
  using BeamSearch::PrepareLabels;
  using BeamSearch::RankEndNodes;
};

std::unique_ptr<BenchSearch> MakeSearch() {
  // The flag is global state and is set before the search is constructed below.
  FLAGS_word_segmenter_data_dir = GLYPH_DIR;
  ocr::scene::BeamSearchSettings s;
  s.set_char_classifier_file(ocr::glyphs::kSettingsFile);
  s.set_word_segmenter_settings(ocr::glyphs::SegmenterSettings().SerializeAsString());
  s.set_beam_width(1000);
  // Three breakpoints inside a segment mean at most four gaps, which is the g = 3 + 1 the
  // reference search derives from this setting.
  s.set_max_breakpoints_in_segment(3);
  ocr::scene::WordRecognizerSettings ws;
  ws.set_recognizer_name("BeamSearch");
  ws.set_settings(s.SerializeAsString());
  return std::make_unique<BenchSearch>(ws, nullptr);
}

// A line, its breakpoints and a context classified in one batch.
struct Line {
  RenderedLine rendered;
  std::vector<Breakpoint> breakpoints;
  std::unique_ptr<BeamSearchContext> context;
};

// Renders and segments the text, then fills the context's boxes and segment_indices through
// BuildSegments. It does not classify: sparse_scores is left to a later ClassifyAllSamples call. A
// failed render or segmentation aborts through CHECK.
std::unique_ptr<Line> MakeLine(BenchSearch* search, const std::string& text) {
  auto line = std::make_unique<Line>();
  line->rendered = ocr::glyphs::RenderTextLine(text, 28);
  CHECK(line->rendered.pix != nullptr);
  CHECK(ocr::glyphs::SegmentLine(line->rendered, &line->breakpoints));
  line->context = std::make_unique<BeamSearchContext>();
  BeamSearchContext& c = *line->context;
  c.breakpoints = line->breakpoints;
  c.line_image = line->rendered.pix;
  const Box* box = line->rendered.box;
  search->BuildSegments(line->breakpoints, box->y, box->h, pixGetWidth(line->rendered.pix),
                        pixGetHeight(line->rendered.pix), c.boxes.get(), &c.segment_indices,
                        1.0f / box->h);
  return line;
}

const char kLineText[] = "jackdaws love my big sphinx of quartz ok";  // 40 characters

// Member order matters: line is built with search, so search has to be declared first. The
// constructor body then classifies the line once, which keeps classification out of the times of
// both searches.
struct Fixture {
  std::unique_ptr<BenchSearch> search = MakeSearch();
  std::unique_ptr<Line> line = MakeLine(search.get(), kLineText);
  RecognitionLabels labels;
  Fixture() {
    search->ClassifyAllSamples(1, {line->context.get()});
    search->PrepareLabels(&labels);
  }
};
// Built on first use, shared by the benchmarks here and never deleted, so repeated runs of a
// benchmark function do not pay for the setup again.
Fixture& Get() {
  static Fixture* f = new Fixture;
  return *f;
}

void BM_BeamSearchHeap(benchmark::State& state) {
  Fixture& f = Get();
  size_t paths = 0;
  for (auto _ : state) {
    // The outputs are created anew in each iteration, so building and freeing the tree is part of
    // the measured time, as it is in the reference.
    std::vector<Breakpoint> breakpoints;
    SearchTree tree;
    RankedEndNodes ranked;
    CHECK(f.search
              ->RankEndNodes(f.line->rendered.pix, nullptr, f.line->rendered.box,
                             f.line->context.get(), 1000, nullptr, f.labels, &breakpoints, &tree,
                             &ranked)
              .ok());
    // The number of nodes kept at the last breakpoint, reported so that the two searches can be
    // checked against each other.
    paths = tree.back()->size();
    benchmark::DoNotOptimize(ranked);
  }
  state.counters["paths"] = static_cast<double>(paths);
}
BENCHMARK(BM_BeamSearchHeap)->Unit(benchmark::kMillisecond);

// The reference: every child of every parent is collected per breakpoint and
// the best beam_width are selected with std::nth_element.
void BM_BeamSearchNthElement(benchmark::State& state) {
  Fixture& f = Get();
  BenchSearch& search = *f.search;
  const BeamSearchContext& c = *f.line->context;
  const int n = static_cast<int>(c.breakpoints.size());
  const int beam = search.settings().beam_width();
  const int g = search.settings().max_breakpoints_in_segment() + 1;
  size_t paths = 0;
  for (auto _ : state) {
    std::vector<std::vector<CharNode>> tree(n);
    std::vector<CharNode> root;
    // The root is made from one default ScoredChar with no parent, at breakpoint 0.
    search.CreateNodes(std::vector<ScoredChar>(1), nullptr, 0, f.labels, &root, 1.0f, 0.0f);
    tree[0] = root;
    std::vector<ScoredChar> candidates;
    std::vector<CharNode> children;
    // Breakpoints are finished in rising order. Nodes are created from the addresses of parents in
    // tree[k] with k < j, and those vectors are no longer resized or reordered by the time they
    // are read.
    for (int j = 1; j < n; ++j) {
      std::vector<CharNode>& all = tree[j];
      // Only segments of at most g gaps can end at j: with g = 4, j = 10 looks at k = 6 to 9, and
      // j = 2 at k = 0 and 1.
      for (int k = std::max(0, j - g); k < j; ++k) {
        auto it = c.segment_indices.find({k, j});
        if (it == c.segment_indices.end() || tree[k].empty()) continue;
        const auto& pairs = c.sparse_scores[it->second];
        if (pairs.empty()) continue;
        // L_CLONE raises the box's reference count, so each box needs its own boxDestroy. Both are
        // released before the continue below, so a segment without candidates leaks nothing.
        Box* aligned = boxaGetBox(c.aligned_boxes.get(), it->second, L_CLONE);
        Box* segment = boxaGetBox(c.boxes.get(), it->second, L_CLONE);
        const bool found =
            search.GenerateCandidates(f.labels, nullptr, &pairs, true, aligned, &candidates);
        const float width_weight = segment->w / static_cast<float>(f.line->rendered.box->w);
        boxDestroy(&aligned);
        boxDestroy(&segment);
        if (!found || candidates.empty()) continue;
        for (const CharNode& parent : tree[k]) {
          // Only the root at breakpoint 0 may lack a parent; such a node at any later breakpoint
          // does not start a path.
          if (k >= 1 && parent.parent == nullptr) continue;
          search.CreateNodes(candidates, &parent, j, f.labels, &children, width_weight, 0.0f);
          all.insert(all.end(), children.begin(), children.end());
        }
      }
      // With a beam of 1000 and 1500 children, nth_element moves the best 1000 to the front in no
      // particular order and resize drops the other 500. The size test matters, because resize
      // would pad a shorter list with default nodes.
      if (static_cast<int>(all.size()) > beam) {
        std::nth_element(
            all.begin(), all.begin() + beam, all.end(),
            [](const CharNode& a, const CharNode& b) { return a.Total() > b.Total(); });
        all.resize(beam);
      }
    }
    // Only the last breakpoint needs a full ranking, and no node has its parent there, so sorting
    // it disturbs no parent.
    std::sort(tree.back().begin(), tree.back().end(),
              [](const CharNode& a, const CharNode& b) { return a.Total() > b.Total(); });
    paths = tree.back().size();
    benchmark::DoNotOptimize(tree);
  }
  state.counters["paths"] = static_cast<double>(paths);
}
BENCHMARK(BM_BeamSearchNthElement)->Unit(benchmark::kMillisecond);

// A page of twelve lines; each run classifies every segment of every line.
void BM_ClassifyAllSamples(benchmark::State& state) {
  Fixture& f = Get();
  static const char* const kPage[] = {
      "sphinx of black quartz judge my vow now",   "the jay pig fox zebra and my wolves quack",
      "we promptly judged antique ivory buckles",  "crazy frederick bought many exquisite opals",
      "a quart jar of oil mixed with zinc oxide",  "jaded zombies acted quaintly but kept driving",
      "the quick onyx goblin jumps over the lazy", "waltz bad nymph for quick jigs vex",
      "glib jocks quiz nymph to vex dwarf",        "how razorback jumping frogs can level six",
      "quick zephyrs blow vexing daft jim",        "two driven jocks help fax my big quiz"};
  // Built by the first run and kept, so the one-thread and two-thread runs classify the same
  // contexts and rendering stays out of the timing.
  static std::vector<std::unique_ptr<Line>>* page = [&] {
    auto* p = new std::vector<std::unique_ptr<Line>>;
    for (const char* t : kPage) p->push_back(MakeLine(f.search.get(), t));
    return p;
  }();
  std::vector<BeamSearchContext*> contexts;
  int64_t segments = 0;
  for (auto& l : *page) {
    contexts.push_back(l->context.get());
    segments += boxaGetCount(l->context->boxes.get());
  }
  for (auto _ : state) {
    // Scores left by the previous iteration are dropped, so each one starts from contexts without
    // scores.
    for (BeamSearchContext* c : contexts) c->sparse_scores.clear();
    f.search->ClassifyAllSamples(static_cast<int>(state.range(0)), contexts);
  }
  state.counters["segments"] = static_cast<double>(segments);
}
// Wall time is reported because the main thread's CPU time would leave out work done on a second
// thread.
BENCHMARK(BM_ClassifyAllSamples)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
