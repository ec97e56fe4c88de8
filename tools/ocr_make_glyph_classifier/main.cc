// ocr_make_glyph_classifier OUT_DIR TEXT_FILE SIZES: makes the glyph
// classifier from the lines of TEXT_FILE rendered at each pixel size of the
// comma-separated SIZES, writes it into OUT_DIR, and prints its top-1 rate on
// its own training crops and on crops rendered 2 pixels smaller and larger,
// with the confusions it leaves to the language model.
#include <stdio.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "ocr/scene/classifiers/char_classifier.h"
#include "ocr/scene/engine/data_dirs.h"
#include "tools/ocr_make_glyph_classifier/glyph_classifier.h"
#include "util/files/file.h"

namespace {

using ocr::glyphs::Evaluation;
using ocr::glyphs::LabeledCrop;
using ocr::glyphs::RenderedLine;

// The crops of every line at one size; `lines` keeps the renderings.
bool CollectCrops(const std::vector<std::string>& texts, int size, std::vector<RenderedLine>* lines,
                  std::vector<std::vector<LabeledCrop>>* crops) {
  for (const std::string& text : texts) {
    RenderedLine line = ocr::glyphs::RenderTextLine(text, size);
    if (line.pix == nullptr) {
      fprintf(stderr, "cannot render \"%s\" at %d px\n", text.c_str(), size);
      return false;
    }
    std::vector<ocr::scene::Breakpoint> breakpoints;
    std::vector<LabeledCrop> line_crops;
    if (ocr::glyphs::SegmentLine(line, &breakpoints)) {
      ocr::glyphs::CollectLineCrops(line, breakpoints, &line_crops);
    }
    lines->push_back(std::move(line));
    crops->push_back(std::move(line_crops));
  }
  return true;
}

std::string Printable(const std::string& label) {
  if (label == ocr::glyphs::kNoiseLabel) return "<noise>";
  if (label == " ") return "<space>";
  return label;
}

void Report(const char* title, const Evaluation& e) {
  printf("%s: top-1 %.2f%% of %d crops; of the %d glyph and space crops %.2f%%\n", title,
         100.0 * e.rate(), e.total, e.glyph_total, 100.0 * e.glyph_rate());
  std::vector<std::pair<int, std::pair<std::string, std::string>>> sorted;
  for (const auto& c : e.confusions) sorted.push_back({c.second, c.first});
  std::sort(sorted.rbegin(), sorted.rend());
  printf("  confusions left to the language model:\n");
  for (size_t i = 0; i < sorted.size() && i < 12; ++i) {
    printf("  %s read as %s: %d\n", Printable(sorted[i].second.first).c_str(),
           Printable(sorted[i].second.second).c_str(), sorted[i].first);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s OUT_DIR TEXT_FILE SIZES\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::string text;
  if (!file::GetContents(argv[2], &text, file::Defaults()).ok()) {
    fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  std::vector<std::string> texts;
  for (absl::string_view l : absl::StrSplit(text, '\n')) {
    if (!l.empty() && l[0] != '#') texts.emplace_back(l);
  }
  std::vector<int> sizes;
  for (absl::string_view s : absl::StrSplit(argv[3], ',')) {
    int v = 0;
    if (!absl::SimpleAtoi(s, &v) || v < 6 || v > 200) {
      fprintf(stderr, "bad pixel size: %s\n", std::string(s).c_str());
      return 2;
    }
    sizes.push_back(v);
  }
  std::vector<RenderedLine> lines;
  std::vector<std::vector<LabeledCrop>> crops;
  for (int size : sizes) {
    if (!CollectCrops(texts, size, &lines, &crops)) return 1;
  }
  std::vector<LabeledCrop> all;
  for (const auto& c : crops) all.insert(all.end(), c.begin(), c.end());
  if (all.empty()) {
    fprintf(stderr, "no training crops\n");
    return 1;
  }
  const ocr::glyphs::GlyphModel model = ocr::glyphs::TrainTemplates(all);
  if (!ocr::glyphs::WriteClassifier(model, dir)) {
    fprintf(stderr, "cannot write the classifier into %s\n", dir.c_str());
    return 1;
  }
  printf("%zu classes from %zu crops of %zu lines\n", model.labels.size(), all.size(),
         lines.size());

  // The rates of the written classifier, read back as the recognizer reads it.
  FLAGS_word_segmenter_data_dir = dir;
  std::unique_ptr<ocr::scene::CharClassifier> classifier(
      ocr::scene::GetCharClassifierFromSettings(ocr::glyphs::ClassifierSettings(
          std::string("DATADIR/") + ocr::glyphs::kGraphFile, model.multiplier)));
  if (classifier == nullptr) return 1;
  Evaluation training;
  for (size_t i = 0; i < lines.size(); ++i) {
    training.Add(crops[i], ocr::glyphs::ClassifyCrops(classifier.get(), lines[i], crops[i]));
  }
  Report("training crops", training);
  Evaluation held_out;
  for (int size : sizes) {
    for (int delta : {-2, 2}) {
      std::vector<RenderedLine> other_lines;
      std::vector<std::vector<LabeledCrop>> other_crops;
      if (!CollectCrops(texts, size + delta, &other_lines, &other_crops)) return 1;
      for (size_t i = 0; i < other_lines.size(); ++i) {
        held_out.Add(other_crops[i],
                     ocr::glyphs::ClassifyCrops(classifier.get(), other_lines[i], other_crops[i]));
      }
    }
  }
  Report("held-out crops (2 px smaller and larger)", held_out);
  return 0;
}
