// Result corrections on a page of 200 recognised lines of about 40
// characters, each with one to three recognition errors, against edlib's
// infix (HW) edit-distance alignment of the same line and ground-truth pairs.
// The ratio of interest is BM_ApplyCorrections / BM_EdlibInfix; the page copy
// that each correction run needs is timed on its own in BM_CopyPage.
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "edlib.h"
#include "i18n/utf8/strutil.h"
#include "ocr/scene/utils/apply_corrections.h"

namespace {

using ocr::scene::BoundingBox;
using ocr::scene::LineBox;
using ocr::scene::SymbolBox;
using ocr::scene::TextBox;
using ocr::scene::WordBox;

constexpr int kLines = 200;
constexpr int kCharWidth = 10;
constexpr int kLineHeight = 20;
// A pitch of 30 with a height of 20 leaves 10 empty units between lines, so boxes of different
// lines never overlap.
constexpr int kLinePitch = 30;

// The three vectors run in parallel: entry i of each belongs to the same line.
struct Page {
  std::vector<LineBox> lines;
  std::vector<TextBox> truth;
  std::vector<std::string> recognized_texts;
};

// A linear congruential generator that relies on unsigned wraparound. The upper bits are returned
// because the low bits of such a generator repeat after short cycles. Seed 42 yields 51849 first,
// and 51849 % 18 = 9 picks "line" as the page's first word.
unsigned Next(unsigned* seed) {
  *seed = *seed * 1103515245u + 12345u;
  return *seed >> 16;
}

std::string TruthText(unsigned* seed) {
  static const char* const kWords[] = {"the",   "quick",  "brown", "fox",    "jumps", "over",
                                       "lazy",  "dog",    "page",  "line",   "text",  "with",
                                       "some",  "errors", "in",    "camera", "image", "reading"};
  std::string s;
  // Whole words are added until the text has at least 36 characters. The longest word has 7, so a
  // line ends at 35 + 1 + 7 = 43 at most.
  while (s.size() < 36) {
    if (!s.empty()) s += ' ';
    s += kWords[Next(seed) % (sizeof(kWords) / sizeof(kWords[0]))];
  }
  return s;
}

// One to three errors: substitutions, insertions and deletions of letters.
std::string WithErrors(std::string s, unsigned* seed) {
  const int errors = 1 + static_cast<int>(Next(seed) % 3);
  for (int e = 0; e < errors; ++e) {
    // Picks from 1 to size - 2, so the first and last characters are spared: 40 characters give 1
    // to 38. The modulus stays positive because the text is still at least 34 long before the last
    // error. The position can also be a space, and losing one joins two words.
    const size_t pos = 1 + Next(seed) % (s.size() - 2);
    switch (Next(seed) % 3) {
      // An x becomes y, so a substitution always changes the character.
      case 0: s[pos] = s[pos] == 'x' ? 'y' : 'x'; break;
      case 1: s.insert(pos, 1, 'i'); break;
      default: s.erase(pos, 1); break;
    }
  }
  return s;
}

// Lays the text out on a fixed grid where byte i takes column i, which needs one byte per
// character, as the ASCII word list gives.
LineBox MakeLine(const std::string& text, int top) {
  LineBox line;
  line.set_utf8_string(text);
  line.set_confidence(0.5f);
  WordBox* word = nullptr;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') {
      // A space ends the word but still takes a column, so in "the dog" the second word starts at
      // left 40.
      word = nullptr;
      continue;
    }
    if (word == nullptr) {
      word = line.add_words();
      word->set_confidence(0.5f);
      BoundingBox* box = word->mutable_box();
      box->set_left(static_cast<int>(i) * kCharWidth);
      box->set_top(top);
      box->set_height(kLineHeight);
    }
    SymbolBox* symbol = word->add_symbols();
    // The cast keeps a byte above 127 from becoming a negative code where char is signed.
    symbol->set_code(static_cast<unsigned char>(text[i]));
    symbol->set_utf8_string(std::string(1, text[i]));
    symbol->set_confidence(0.5f);
    BoundingBox* box = symbol->mutable_box();
    box->set_left(static_cast<int>(i) * kCharWidth);
    box->set_top(top);
    box->set_width(kCharWidth);
    box->set_height(kLineHeight);
    // The word's box and text grow with each symbol, so a three-letter word ends 30 wide.
    word->mutable_box()->set_width(word->box().width() + kCharWidth);
    word->set_utf8_string(word->utf8_string() + text[i]);
  }
  BoundingBox* box = line.mutable_box();
  box->set_top(top);
  box->set_width(static_cast<int>(text.size()) * kCharWidth);
  box->set_height(kLineHeight);
  return line;
}

// Built once from a fixed seed and never freed. The benchmarks share it, so they must not change
// it.
const Page& GetPage() {
  static const Page* page = [] {
    Page* p = new Page;
    unsigned seed = 42;
    for (int i = 0; i < kLines; ++i) {
      const std::string truth = TruthText(&seed);
      const std::string recognized = WithErrors(truth, &seed);
      p->lines.push_back(MakeLine(recognized, i * kLinePitch));
      // The truth takes the recognised line's box, so the two coincide exactly even when an
      // insertion or deletion makes their texts differ in length.
      TextBox box;
      box.set_text(truth);
      *box.mutable_box() = p->lines.back().box();
      p->truth.push_back(box);
      p->recognized_texts.push_back(recognized);
    }
    return p;
  }();
  return *page;
}

void BM_ApplyCorrections(benchmark::State& state) {
  const Page& page = GetPage();
  int corrected = 0;
  for (auto _ : state) {
    // ApplyCorrections edits the lines in place, so each iteration needs a fresh copy; otherwise
    // later ones would work on lines already corrected.
    std::vector<LineBox> lines = page.lines;
    corrected += ocr::scene::ApplyCorrections(page.truth, &lines, nullptr);
    benchmark::DoNotOptimize(lines.data());
  }
  // Guards against timing a run in which no correction was applied.
  if (corrected == 0) state.SkipWithError("nothing corrected");
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_ApplyCorrections)->Unit(benchmark::kMicrosecond);

void BM_CopyPage(benchmark::State& state) {
  const Page& page = GetPage();
  for (auto _ : state) {
    std::vector<LineBox> lines = page.lines;
    benchmark::DoNotOptimize(lines.data());
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_CopyPage)->Unit(benchmark::kMicrosecond);

void BM_EdlibInfix(benchmark::State& state) {
  const Page& page = GetPage();
  // A limit of -1 sets no bound on the distance, HW leaves gaps before and after the query in the
  // target free, and TASK_PATH also asks for the alignment path.
  const EdlibAlignConfig config = edlibNewAlignConfig(-1, EDLIB_MODE_HW, EDLIB_TASK_PATH, nullptr, 0);
  int64_t distance = 0;
  for (auto _ : state) {
    for (int i = 0; i < kLines; ++i) {
      const std::string& query = page.recognized_texts[i];
      const std::string& target = page.truth[i].text();
      EdlibAlignResult result =
          edlibAlign(query.data(), static_cast<int>(query.size()), target.data(),
                     static_cast<int>(target.size()), config);
      distance += result.editDistance;
      // Each result owns heap arrays, so freeing it is part of the timed work.
      edlibFreeAlignResult(result);
    }
  }
  benchmark::DoNotOptimize(distance);
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_EdlibInfix)->Unit(benchmark::kMicrosecond);

}  // namespace
