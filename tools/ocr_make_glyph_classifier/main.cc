// ocr_make_glyph_classifier OUT_DIR TEXT_FILE SIZES [FONTS [MERGE [EPOCHS [HIDDEN]]]]:
// makes the glyph classifier from the lines of TEXT_FILE rendered in each
// font of the comma-separated font files FONTS (DejaVu Sans when not given)
// at each pixel size of the comma-separated SIZES, one template per label
// and font, templates of one label merged where they correlate at MERGE or
// more (1, the default: never). With EPOCHS > 0 the templates are then
// trained to tell the labels apart, and only the segments the recognizer
// reads (one segmenter gap each) train; with 0 (the default) they stay the
// calibrated means. With HIDDEN > 0 the classifier is instead a network of
// one hidden layer of HIDDEN rectified units, trained for EPOCHS passes on
// the single-gap segments on two threads. Writes the classifier into OUT_DIR and prints its top-1
// rate on a tenth of its own training crops and on crops rendered 1 pixel
// larger, with the confusions it leaves to the language model.
#include <stdio.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "ocr/scene/classifiers/char_classifier.h"
#include "ocr/scene/testing/text_render.h"
#include "ocr/scene/utils/data_dirs.h"
#include "tools/ocr_make_glyph_classifier/glyph_classifier.h"
#include "util/files/file.h"

namespace {

using ocr::glyphs::Evaluation;
using ocr::glyphs::LabeledCrop;
using ocr::glyphs::RenderedLine;

// A touching pair is a class of its own once this many training crops show
// it: fewer teach the network nothing it can use on other pages. And only
// when this many fonts draw it touching: a pair only one or two faces join
// is their quirk, and each class costs time on every segment (nine faces
// gave 382 classes without this, 263 with it, against 297 of seven faces).
constexpr int kMinPairCrops = 6;
constexpr int kMinPairStyles = 3;

// The crops of every line at one size, the line boxes' pads jittered by
// `jitter` (JitterLinePads); `lines` keeps the renderings.
bool CollectCrops(const std::vector<std::string>& given, int size, const std::string& font,
                  int style, float jitter, std::vector<RenderedLine>* lines,
                  std::vector<std::vector<LabeledCrop>>* crops) {
  std::vector<std::string> texts = given;
  for (size_t t = 0; t < texts.size(); ++t) {
    const std::string text = texts[t];
    RenderedLine line = ocr::glyphs::RenderTextLine(text, size, font);
    if (line.pix == nullptr) {
      fprintf(stderr, "cannot render \"%s\" in %s at %d px\n", text.c_str(), font.c_str(), size);
      return false;
    }
    ocr::glyphs::JitterLinePads(jitter, static_cast<uint32_t>(size * 1000 + style * 100000 + t),
                                &line);
    std::vector<ocr::scene::Breakpoint> breakpoints;
    std::vector<LabeledCrop> line_crops;
    if (ocr::glyphs::SegmentLine(line, &breakpoints)) {
      ocr::glyphs::CollectLineCrops(line, breakpoints, &line_crops);
    }
    for (LabeledCrop& c : line_crops) c.style = style;
    if (t < given.size()) {
      const std::string flat = ocr::glyphs::WordsAboveBaseline(line);
      if (!flat.empty()) texts.push_back(flat);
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
  if (argc < 4 || argc > 8) {
    fprintf(stderr, "usage: %s OUT_DIR TEXT_FILE SIZES [FONTS [MERGE [EPOCHS [HIDDEN]]]]\n",
            argv[0]);
    return 2;
  }
  std::vector<std::string> fonts = {ocr::scene::testing::kDejaVuSansPath};
  if (argc >= 5) fonts = absl::StrSplit(argv[4], ',', absl::SkipEmpty());
  float merge = 1.0f;
  int epochs = 0;
  int hidden = 0;
  if (argc >= 7 && (!absl::SimpleAtoi(argv[6], &epochs) || epochs < 0 || epochs > 100)) {
    fprintf(stderr, "bad epoch count: %s\n", argv[6]);
    return 2;
  }
  if (argc == 8 && (!absl::SimpleAtoi(argv[7], &hidden) || hidden < 0 || hidden > 4096)) {
    fprintf(stderr, "bad hidden unit count: %s\n", argv[7]);
    return 2;
  }
  // The trained classifier serves a search over single-gap segments: spans
  // of two gaps are never shown to it.
  const int max_gaps = epochs > 0 ? 1 : 2;
  if (argc >= 6 && (!absl::SimpleAtof(argv[5], &merge) || !(merge >= -1.0f))) {
    fprintf(stderr, "bad merge correlation: %s\n", argv[5]);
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
  for (size_t f = 0; f < fonts.size(); ++f) {
    for (int size : sizes) {
      if (!CollectCrops(texts, size, fonts[f], static_cast<int>(f), ocr::glyphs::kLinePadJitter,
                        &lines, &crops))
        return 1;
    }
  }
  const std::set<std::string> pairs =
      ocr::glyphs::CommonPairs(crops, kMinPairCrops, kMinPairStyles);
  ocr::glyphs::RelabelRarePairs(pairs, &crops);
  std::vector<LabeledCrop> all;
  for (auto& line_crops : crops) {
    std::vector<LabeledCrop> kept;
    for (LabeledCrop& c : line_crops) {
      if (c.gaps <= max_gaps) kept.push_back(c);
    }
    line_crops = kept;
    all.insert(all.end(), kept.begin(), kept.end());
  }
  if (all.empty()) {
    fprintf(stderr, "no training crops\n");
    return 1;
  }
  float multiplier = 1.0f;
  size_t classes = 0;
  if (hidden > 0) {
    const ocr::glyphs::MlpModel model = ocr::glyphs::TrainMlp(all, hidden, epochs, 2);
    if (!ocr::glyphs::WriteMlpClassifier(model, dir)) {
      fprintf(stderr, "cannot write the classifier into %s\n", dir.c_str());
      return 1;
    }
    classes = model.labels.size();
  } else {
    ocr::glyphs::GlyphModel model = ocr::glyphs::TrainTemplates(all, merge);
    if (epochs > 0) ocr::glyphs::TrainDiscriminative(all, epochs, &model);
    if (!ocr::glyphs::WriteClassifier(model, dir)) {
      fprintf(stderr, "cannot write the classifier into %s\n", dir.c_str());
      return 1;
    }
    multiplier = model.multiplier;
    classes = model.labels.size();
  }
  printf("%zu classes from %zu crops of %zu lines\n", classes, all.size(), lines.size());

  // The rates of the written classifier, read back as the recognizer reads it.
  FLAGS_word_segmenter_data_dir = dir;
  std::unique_ptr<ocr::scene::CharClassifier> classifier(
      ocr::scene::GetCharClassifierFromSettings(ocr::glyphs::ClassifierSettings(
          std::string("DATADIR/") + ocr::glyphs::kGraphFile, multiplier)));
  if (classifier == nullptr) return 1;
  // A tenth of the lines: classifying every crop would cost more than
  // training.
  Evaluation training;
  for (size_t i = 0; i < lines.size(); i += 10) {
    training.Add(crops[i], ocr::glyphs::ClassifyCrops(classifier.get(), lines[i], crops[i]));
  }
  Report("training crops", training);
  Evaluation held_out;
  for (size_t f = 0; f < fonts.size(); ++f) {
    for (int size : sizes) {
      std::vector<RenderedLine> other_lines;
      std::vector<std::vector<LabeledCrop>> other_crops;
      std::vector<std::string> some;
      for (size_t i = f % 10; i < texts.size(); i += 10) some.push_back(texts[i]);
      if (!CollectCrops(some, size + 1, fonts[f], 0, 0.0f, &other_lines, &other_crops)) return 1;
      ocr::glyphs::RelabelRarePairs(pairs, &other_crops);
      for (auto& line_crops : other_crops) {
        line_crops.erase(std::remove_if(line_crops.begin(), line_crops.end(),
                                        [&](const LabeledCrop& c) { return c.gaps > max_gaps; }),
                         line_crops.end());
      }
      for (size_t i = 0; i < other_lines.size(); ++i) {
        held_out.Add(other_crops[i],
                     ocr::glyphs::ClassifyCrops(classifier.get(), other_lines[i], other_crops[i]));
      }
    }
  }
  Report("held-out crops (1 px larger)", held_out);
  return 0;
}
