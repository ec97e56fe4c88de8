// ocr_make_text_classifier OUT_DIR TEXT_FILES FONTS [EPOCHS [HIDDEN]]
//
// The main road's text classifier: tells a line box that holds print from
// one the line detector strung together out of a picture (rows of windows,
// fences, poles, grain, weave). Writes "text_classifier.graph" (a
// TesselTextClassifier network: one hidden layer of rectified units over a
// 32 x 32 window of the line scaled to 32 px high, softmax over "non" and
// "text"), its ".info" and "text_classifier.bin" (the classifier's
// settings, the graph named under DATADIR) into OUT_DIR.
//
// Text windows: the lines of TEXT_FILES (comma separated) in FONTS (comma separated) at 12-48
// px, boxed as the line detector boxes them, each under a random paper and
// ink level, grain, blur, light on dark, or over a pale picture of our own.
// Non-text windows: line-shaped boxes of pictures made here from seeded
// numbers (none of the evaluation's pictures, seeds or code), and rows of
// regular marks (windows, bars, dots) on such grounds, or on a wall of its
// own shade across part of the box, the shapes the detector takes for lines
// in a photograph. Every seed is fixed: the same inputs give the same model.
#include <leptonica/allheaders.h>
#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "ocr/scene/classifiers/text_classifier.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/proto/classifier_portable.pb.h"
#include "tools/ocr_make_glyph_classifier/glyph_classifier.h"
#include "util/files/file.h"

namespace {

using ocr::glyphs::kCropSize;
using ocr::glyphs::LabeledCrop;

constexpr char kGraphName[] = "text_classifier.graph";
constexpr char kSettingsName[] = "text_classifier.bin";
// Windows step by half their width, as the classifier's settings say.
constexpr float kWindowStep = 0.5f;
constexpr int kSizes[] = {12, 14, 16, 20, 24, 28, 32, 40, 48};

std::mt19937& Random() {
  static std::mt19937 random(20261217);
  return random;
}
double Uniform(double lo, double hi) {
  return std::uniform_real_distribution<double>(lo, hi)(Random());
}
int UniformInt(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(Random()); }

l_uint32 Clamp(double v) { return static_cast<l_uint32>(std::clamp(v, 0.0, 255.0)); }

// A smooth random field over the picture: bilinear from a grid of `cell` px.
std::vector<double> Field(int w, int h, int cell) {
  const int gw = w / cell + 2, gh = h / cell + 2;
  std::vector<double> grid(static_cast<size_t>(gw) * gh);
  for (double& g : grid) g = Uniform(0, 1);
  std::vector<double> out(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const double fy = static_cast<double>(y) / cell;
    const int iy = static_cast<int>(fy);
    const double ty = fy - iy;
    for (int x = 0; x < w; ++x) {
      const double fx = static_cast<double>(x) / cell;
      const int ix = static_cast<int>(fx);
      const double tx = fx - ix;
      auto at = [&](int i, int j) { return grid[static_cast<size_t>(j) * gw + i]; };
      out[static_cast<size_t>(y) * w + x] =
          (1 - ty) * ((1 - tx) * at(ix, iy) + tx * at(ix + 1, iy)) +
          ty * ((1 - tx) * at(ix, iy + 1) + tx * at(ix + 1, iy + 1));
    }
  }
  return out;
}

// A ground: two levels mixed by smooth fields of two scales, or stripes
// bent by a field (grain of wood), or a weave.
Pix* Ground(int w, int h) {
  Pix* pix = pixCreate(w, h, 8);
  const double a = Uniform(0, 255), b = Uniform(0, 255);
  const int kind = UniformInt(0, 2);
  const std::vector<double> coarse = Field(w, h, std::max(4, UniformInt(w / 8, w / 2 + 4)));
  const std::vector<double> fine = Field(w, h, UniformInt(2, 10));
  const double period = Uniform(3, 16);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      double t = 0.7 * coarse[i] + 0.3 * fine[i];
      if (kind == 1) t = 0.5 + 0.5 * std::sin((y + 30 * coarse[i]) * 6.2832 / period);
      if (kind == 2) {
        t = 0.5 + 0.25 * (std::sin(x * 6.2832 / period) + std::sin(y * 6.2832 / period));
      }
      pixSetPixel(pix, x, y, Clamp(a * (1 - t) + b * t));
    }
  }
  return pix;
}

// A few marks of any size along the box, as specks, leaves or the ends of
// branches.
void DrawSpecks(Pix* pix) {
  const int w = pixGetWidth(pix), h = pixGetHeight(pix);
  const l_uint32 shade = Clamp(Uniform(0, 255));
  for (int i = 0, n = UniformInt(1, 5); i < n; ++i) {
    const int mh = std::max(1, static_cast<int>(h * Uniform(0.1, 0.7)));
    const int mw = std::max(1, static_cast<int>(mh * Uniform(0.15, 1.5)));
    Box* box =
        boxCreate(UniformInt(0, std::max(0, w - mw)), UniformInt(0, std::max(0, h - mh)), mw, mh);
    pixSetInRectArbitrary(pix, box, shade);
    boxDestroy(&box);
  }
}

// A row of like marks across the ground: squares or upright bars or dots,
// evenly spaced, as windows of a wall, a fence or rivets.
void DrawMarks(Pix* pix) {
  const int w = pixGetWidth(pix), h = pixGetHeight(pix);
  const int mh = std::max(2, static_cast<int>(h * Uniform(0.3, 0.7)));
  const int kind = UniformInt(0, 2);
  const int mw = kind == 0 ? mh : kind == 1 ? std::max(1, mh / UniformInt(3, 8)) : mh / 2 + 1;
  const int step = mw + std::max(1, static_cast<int>(mw * Uniform(0.3, 2.0)));
  const l_uint32 shade = Clamp(Uniform(0, 255));
  const int top = (h - mh) / 2 + UniformInt(-1, 1);
  for (int x = UniformInt(0, step); x + mw <= w; x += step) {
    Box* box = boxCreate(x, std::max(0, top), mw, mh);
    pixSetInRectArbitrary(pix, box, shade);
    boxDestroy(&box);
  }
}

// A wall across part of the box, its own shade, with a row of windows in
// it: the detector boxes such a row with the wall's edges and the ground
// beside them, and it read as a line of "l".
void DrawWall(Pix* pix) {
  const int w = pixGetWidth(pix), h = pixGetHeight(pix);
  const int left = UniformInt(-w / 3, w / 3), right = UniformInt(2 * w / 3, w + w / 3);
  Box* wall = boxCreate(std::max(0, left), 0, std::min(w, right) - std::max(0, left), h);
  pixSetInRectArbitrary(pix, wall, Clamp(Uniform(0, 255)));
  boxDestroy(&wall);
  const int mh = std::max(2, static_cast<int>(h * Uniform(0.3, 0.7)));
  const int mw = std::max(2, static_cast<int>(mh * Uniform(0.6, 1.4)));
  const int step = mw + std::max(1, static_cast<int>(mw * Uniform(0.5, 1.5)));
  const l_uint32 shade = Clamp(Uniform(0, 255));
  const int top = (h - mh) / 2 + UniformInt(-h / 8, h / 8);
  for (int x = std::max(0, left) + UniformInt(1, step); x + mw <= std::min(w, right); x += step) {
    Box* box = boxCreate(x, std::max(0, top), mw, mh);
    pixSetInRectArbitrary(pix, box, shade);
    boxDestroy(&box);
  }
}

void AddGrain(Pix* pix, double sigma) {
  std::normal_distribution<double> grain(0, sigma);
  const int w = pixGetWidth(pix), h = pixGetHeight(pix);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      l_uint32 v = 0;
      pixGetPixel(pix, x, y, &v);
      pixSetPixel(pix, x, y, Clamp(v + grain(Random())));
    }
  }
}

// The windows of a line crop as the classifier cuts them: the crop scaled to
// the window height, 32 px windows every 16 px (one window for a short crop).
void AddWindows(Pix* crop, const std::string& label, std::vector<LabeledCrop>* out) {
  Pix* scaled = ocr::scene::ScaleCropToHeight(crop, kCropSize, false);
  if (scaled == nullptr) return;
  const int width = pixGetWidth(scaled);
  const int stride = static_cast<int>(std::lround(kWindowStep * kCropSize));
  for (int x = 0;; x += stride) {
    const int left = x + kCropSize < width ? x : std::max(0, width - kCropSize);
    Box* box = boxCreate(left, 0, std::min(kCropSize, width), kCropSize);
    LabeledCrop c;
    c.label = label;
    c.pixels = ocr::glyphs::CropBox(scaled, box);
    boxDestroy(&box);
    out->push_back(std::move(c));
    if (left != x) break;
  }
  pixDestroy(&scaled);
}

// Camera faults on a rendered line (8 bits, black on white).
Pix* Distort(Pix* line) {
  const int w = pixGetWidth(line), h = pixGetHeight(line);
  Pix* out = pixCreate(w, h, 8);
  const double paper = Uniform(120, 255), ink = Uniform(0, std::max(1.0, paper - 40));
  const bool picture = UniformInt(0, 3) == 0;
  Pix* ground = picture ? Ground(w, h) : nullptr;
  const double contrast = Uniform(0.25, 0.6);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      l_uint32 v = 0;
      pixGetPixel(line, x, y, &v);
      const double t = v / 255.0;  // 1 paper, 0 ink
      double p = paper;
      if (ground != nullptr) {
        l_uint32 g = 0;
        pixGetPixel(ground, x, y, &g);
        p = 255 - contrast * (255 - g);
      }
      pixSetPixel(out, x, y, Clamp(ink * (1 - t) + p * t));
    }
  }
  pixDestroy(&ground);
  if (UniformInt(0, 4) == 0) pixInvert(out, out);
  if (UniformInt(0, 3) == 0) {
    Pix* blurred = pixBlockconv(out, 1, 1);
    pixDestroy(&out);
    out = blurred;
  }
  if (UniformInt(0, 1) == 0) AddGrain(out, Uniform(2, 12));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6) {
    fprintf(stderr, "usage: %s OUT_DIR TEXT_FILES FONTS [EPOCHS [HIDDEN]]\n", argv[0]);
    return 2;
  }
  int epochs = 20, hidden = 128;
  if (argc >= 5 && (!absl::SimpleAtoi(argv[4], &epochs) || epochs < 1 || epochs > 100)) {
    fprintf(stderr, "bad epoch count: %s\n", argv[4]);
    return 2;
  }
  if (argc == 6 && (!absl::SimpleAtoi(argv[5], &hidden) || hidden < 1 || hidden > 1024)) {
    fprintf(stderr, "bad hidden unit count: %s\n", argv[5]);
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<std::string> lines;
  for (absl::string_view path : absl::StrSplit(argv[2], ',', absl::SkipEmpty())) {
    std::string text;
    if (!file::GetContents(std::string(path), &text, file::Defaults()).ok()) {
      fprintf(stderr, "cannot read %s\n", std::string(path).c_str());
      return 1;
    }
    for (absl::string_view l : absl::StrSplit(text, '\n', absl::SkipEmpty())) {
      if (!l.empty() && l[0] != '#') lines.emplace_back(l);
    }
  }
  const std::vector<std::string> fonts = absl::StrSplit(argv[3], ',', absl::SkipEmpty());
  std::vector<LabeledCrop> crops;
  size_t line_index = 0;
  for (const std::string& font : fonts) {
    for (int size : kSizes) {
      for (int k = 0; k < 16 && !lines.empty(); ++k) {
        ocr::glyphs::RenderedLine line =
            ocr::glyphs::RenderTextLine(lines[line_index++ % lines.size()], size, font);
        if (line.pix == nullptr || line.box == nullptr) continue;
        // Every other line of words without descenders: the detector's box
        // of such a line ends at the baseline, and its glyphs fill more of
        // the box.
        if (k % 2 == 1) {
          const std::string above = ocr::glyphs::WordsAboveBaseline(line);
          if (!above.empty()) {
            ocr::glyphs::RenderedLine flat = ocr::glyphs::RenderTextLine(above, size, font);
            if (flat.pix != nullptr && flat.box != nullptr) line = std::move(flat);
          }
        }
        Pix* distorted = Distort(line.pix);
        Pix* crop = pixClipRectangle(distorted, line.box, nullptr);
        // A line at the frame's edge is cut with white beyond the frame.
        if (crop != nullptr && UniformInt(0, 4) == 0) {
          const int cw = pixGetWidth(crop), ch = pixGetHeight(crop);
          const int band = std::max(1, static_cast<int>(ch * Uniform(0.05, 0.3)));
          Pix* edged = pixCreate(cw, ch, 8);
          pixSetAll(edged);
          const bool top = UniformInt(0, 1) == 0;
          pixRasterop(edged, 0, top ? band : 0, cw, ch - band, PIX_SRC, crop, 0, top ? 0 : band);
          pixDestroy(&crop);
          crop = edged;
        }
        if (crop != nullptr) AddWindows(crop, "text", &crops);
        pixDestroy(&crop);
        pixDestroy(&distorted);
      }
    }
  }
  const size_t text_windows = crops.size();
  // As many non-text windows, from boxes of line shape.
  while (crops.size() < 2 * text_windows) {
    const int h = UniformInt(14, 90);
    const int w = static_cast<int>(h * Uniform(1.2, 12));
    Pix* box = Ground(w, h);
    const int marks = UniformInt(0, 4);
    if (marks == 1 || marks == 2) DrawMarks(box);
    if (marks == 3) DrawSpecks(box);
    if (marks == 4) DrawWall(box);
    if (UniformInt(0, 2) == 0) {
      Pix* blurred = pixBlockconv(box, UniformInt(1, 2), UniformInt(1, 2));
      pixDestroy(&box);
      box = blurred;
    }
    if (UniformInt(0, 1) == 0) AddGrain(box, Uniform(2, 12));
    AddWindows(box, "non", &crops);
    pixDestroy(&box);
  }
  // A tenth of the windows, every tenth, are kept back to say how well the
  // network tells them apart.
  std::vector<LabeledCrop> train, test;
  for (size_t i = 0; i < crops.size(); ++i) (i % 10 == 9 ? test : train).push_back(crops[i]);
  const ocr::glyphs::MlpModel model = ocr::glyphs::TrainMlp(train, hidden, epochs, 2);
  int right[2] = {0, 0}, total[2] = {0, 0};
  for (const LabeledCrop& c : test) {
    const std::vector<float> logits = ocr::glyphs::MlpLogits(model, c.pixels);
    const int truth = c.label == "text" ? 1 : 0;
    const int answer = logits.size() == 2 && logits[1] > logits[0] ? 1 : 0;
    ++total[truth];
    right[truth] += answer == truth;
  }
  printf("%zu text and %zu non-text windows; held back: text %d/%d, non-text %d/%d\n", text_windows,
         crops.size() - text_windows, right[1], total[1], right[0], total[0]);
  if (model.labels.size() != 2 || model.labels[1] != "text") {
    fprintf(stderr, "unexpected classes\n");
    return 1;
  }
  ocr::scene::ClassifierInfo info;
  for (const std::string& label : model.labels) info.add_class_labels(label);
  ocr::scene::TesselTextClassifierSettings settings;
  settings.set_graph_file(std::string("DATADIR/") + kGraphName);
  settings.set_window_step_ratio(kWindowStep);
  settings.set_image_width(kCropSize);
  settings.set_image_height(kCropSize);
  settings.set_num_classes(2);
  // A page's lines are scored on four threads, as the engine reads them.
  settings.set_num_workers(4);
  const std::string graph = dir + "/" + kGraphName;
  if (!file::SetContents(graph, ocr::glyphs::BuildMlpGraph(model).SerializeAsString(),
                         file::Defaults())
           .ok() ||
      !file::SetContents(graph + ".info", info.SerializeAsString(), file::Defaults()).ok() ||
      !file::SetContents(dir + "/" + kSettingsName, settings.SerializeAsString(), file::Defaults())
           .ok()) {
    fprintf(stderr, "cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
