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
// Text windows: the lines of TEXT_FILES (comma separated) in FONTS (comma
// separated) at 10-48 px, boxed as the line detector boxes them, half of them
// turned by up to 3.5 degrees, each under a random paper and ink level, light
// falling off along the line, grain, blur, light on dark, or over a pale
// picture of our own. Non-text windows, four for each text window:
// line-shaped boxes of pictures made here from seeded numbers (none of the
// evaluation's pictures, seeds or code), rows of regular marks (windows,
// bars, dots) on such grounds or on a wall of its own shade, and stretches of
// building fronts (walls side by side, grids of windows cut anywhere by the
// box, poles across), the shapes the detector takes for lines in a
// photograph. Every seed is fixed: the same inputs give the same model.
//
// Every tenth line is kept back from training, and the tool prints how its
// text and non-text lines score (each by its best window, as the classifier
// scores a line) under a few floors. The engine's floor itself is chosen on
// whole pages (see the main road's engine settings).
#include <leptonica/allheaders.h>
#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <map>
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
constexpr int kSizes[] = {10, 12, 14, 16, 20, 24, 28, 32, 40, 48};
constexpr int kLinesPerSize = 24;
// A line is scored by its best window, so one window of a picture that
// looks like print keeps the whole line: the network sees four non-text
// windows for each text window.
constexpr int kNonTextPerText = 4;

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

// Fills the part of the rectangle inside the picture.
void FillClipped(Pix* pix, int x, int y, int w, int h, l_uint32 value) {
  const int left = std::max(0, x), top = std::max(0, y);
  const int right = std::min<int>(pixGetWidth(pix), x + w);
  const int bottom = std::min<int>(pixGetHeight(pix), y + h);
  if (right <= left || bottom <= top) return;
  Box* box = boxCreate(left, top, right - left, bottom - top);
  pixSetInRectArbitrary(pix, box, value);
  boxDestroy(&box);
}

// A stretch of a building's front as the detector boxes a row of its
// windows: walls of their own shades side by side, a grid of windows whose
// rows the box cuts anywhere (a row whole, halves of the rows above and
// below), windows lighter or darker than the wall and often barely apart
// from it, sometimes framed, and a pole or wire across. Such rows of filled
// squares, at a few grey levels from their wall, scored as print.
Pix* Facade(int w, int h) {
  Pix* pix = pixCreate(w, h, 8);
  pixSetAllArbitrary(pix, Clamp(Uniform(0, 255)));
  for (int x = -UniformInt(0, w / 2); x < w;) {
    const int wall_w = std::max(8, static_cast<int>(w * Uniform(0.2, 1.2)));
    const double wall = Uniform(0, 255);
    FillClipped(pix, x, 0, wall_w, h, Clamp(wall));
    // Windows: from a few grey levels off the wall to far from it, either way.
    const double contrast = Uniform(8, 120) * (UniformInt(0, 1) == 0 ? 1 : -1);
    const l_uint32 window = Clamp(wall + contrast);
    const int mh = std::max(2, static_cast<int>(h * Uniform(0.25, 0.9)));
    const int mw = std::max(2, static_cast<int>(mh * Uniform(0.4, 1.6)));
    const int step_x = mw + std::max(2, static_cast<int>(mw * Uniform(0.3, 1.5)));
    const int step_y = mh + std::max(2, static_cast<int>(mh * Uniform(0.3, 1.2)));
    const bool framed = UniformInt(0, 3) == 0;
    const l_uint32 frame = Clamp(Uniform(0, 255));
    for (int wy = -UniformInt(0, step_y); wy < h; wy += step_y) {
      for (int wx = x + UniformInt(1, step_x); wx + mw <= x + wall_w && wx < w; wx += step_x) {
        if (wx + mw <= 0) continue;
        if (framed) FillClipped(pix, wx - 1, wy - 1, mw + 2, mh + 2, frame);
        FillClipped(pix, wx, wy, mw, mh, window);
      }
    }
    x += wall_w;
  }
  // A pole or a wire: a dark or light stroke across the box, upright or
  // slanted.
  for (int i = 0, n = UniformInt(0, 2); i < n; ++i) {
    const double x0 = UniformInt(0, w), slope = Uniform(-1, 1);
    const int width = UniformInt(1, std::max(1, h / 8));
    const l_uint32 shade = Clamp(Uniform(0, 255));
    for (int y = 0; y < h; ++y) {
      const int left = static_cast<int>(std::lround(x0 + slope * y));
      for (int x = std::max(0, left); x < std::min(w, left + width); ++x) {
        pixSetPixel(pix, x, y, shade);
      }
    }
  }
  return pix;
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

// The windows of every crop, and which crop each window came from.
struct Crops {
  std::vector<LabeledCrop> windows;
  std::vector<int> crop_of;
  int count = 0;
};

void AddCrop(Pix* crop, const std::string& label, Crops* crops) {
  AddWindows(crop, label, &crops->windows);
  crops->crop_of.resize(crops->windows.size(), crops->count++);
}

// The line turned by `degrees`, as a page held a little askew gives it: the
// detector boxes such a line upright, so its box holds slanted ink, with the
// ends of the line higher and lower than its middle. The box keeps the
// margins it had around the ink. False, leaving the line as it was, when the
// line cannot be turned.
bool Tilt(double degrees, ocr::glyphs::RenderedLine* line) {
  const int w = pixGetWidth(line->pix), h = pixGetHeight(line->pix);
  const int pad = static_cast<int>(std::ceil(w * std::abs(std::sin(degrees * M_PI / 180)) / 2)) + 2;
  auto ink_box = [](Pix* pix) -> Box* {
    Pix* binary = pixThresholdToBinary(pix, 160);
    Box* box = nullptr;
    if (binary != nullptr) pixClipToForeground(binary, nullptr, &box);
    pixDestroy(&binary);
    return box;
  };
  Box* ink = ink_box(line->pix);
  Pix* tall = pixAddBorderGeneral(line->pix, 0, 0, pad, pad, 255);
  Pix* turned = tall == nullptr ? nullptr
                                : pixRotate(tall, degrees * M_PI / 180, L_ROTATE_AREA_MAP,
                                            L_BRING_IN_WHITE, 0, 0);
  Box* turned_ink = turned == nullptr ? nullptr : ink_box(turned);
  pixDestroy(&tall);
  if (ink == nullptr || turned_ink == nullptr) {
    boxDestroy(&ink);
    boxDestroy(&turned_ink);
    pixDestroy(&turned);
    return false;
  }
  l_int32 bx, by, bw, bh, ix, iy, iw, ih, tx, ty, tw, th;
  boxGetGeometry(line->box, &bx, &by, &bw, &bh);
  boxGetGeometry(ink, &ix, &iy, &iw, &ih);
  boxGetGeometry(turned_ink, &tx, &ty, &tw, &th);
  const int left = std::max(0, tx - (ix - bx)), top = std::max(0, ty - (iy - by));
  const int right = std::min(w, tx + tw + (bx + bw - ix - iw));
  const int bottom = std::min(h + 2 * pad, ty + th + (by + bh - iy - ih));
  boxDestroy(&ink);
  boxDestroy(&turned_ink);
  if (right <= left || bottom <= top) {
    pixDestroy(&turned);
    return false;
  }
  pixDestroy(&line->pix);
  boxDestroy(&line->box);
  line->pix = turned;
  line->box = boxCreate(left, top, right - left, bottom - top);
  return true;
}

// Camera faults on a rendered line (8 bits, black on white).
Pix* Distort(Pix* line) {
  const int w = pixGetWidth(line), h = pixGetHeight(line);
  Pix* out = pixCreate(w, h, 8);
  const double paper = Uniform(120, 255), ink = Uniform(0, std::max(1.0, paper - 40));
  const bool picture = UniformInt(0, 3) == 0;
  Pix* ground = !picture ? nullptr : UniformInt(0, 1) == 0 ? Ground(w, h) : Facade(w, h);
  const double contrast = Uniform(0.25, 0.6);
  // Light falling off along the line, as a shadow across the page gives it:
  // paper and ink dim together.
  const bool shadow = UniformInt(0, 2) == 0;
  const double light_left = shadow ? Uniform(0.4, 1.0) : 1.0;
  const double light_right = shadow ? Uniform(0.4, 1.0) : 1.0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double light = light_left + (light_right - light_left) * x / std::max(1, w - 1);
      l_uint32 v = 0;
      pixGetPixel(line, x, y, &v);
      const double t = v / 255.0;  // 1 paper, 0 ink
      double p = paper;
      if (ground != nullptr) {
        l_uint32 g = 0;
        pixGetPixel(ground, x, y, &g);
        p = 255 - contrast * (255 - g);
      }
      pixSetPixel(out, x, y, Clamp(light * (ink * (1 - t) + p * t)));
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
  int epochs = 30, hidden = 256;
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
  Crops crops;
  size_t line_index = 0;
  for (const std::string& font : fonts) {
    for (int size : kSizes) {
      for (int k = 0; k < kLinesPerSize && !lines.empty(); ++k) {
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
        if (UniformInt(0, 1) == 0) Tilt(Uniform(-3.5, 3.5), &line);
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
        if (crop != nullptr) AddCrop(crop, "text", &crops);
        pixDestroy(&crop);
        pixDestroy(&distorted);
      }
    }
  }
  const size_t text_windows = crops.windows.size();
  // kNonTextPerText non-text windows for each, from boxes of line shape.
  while (crops.windows.size() < (1 + kNonTextPerText) * text_windows) {
    const int h = UniformInt(14, 90);
    const int w = static_cast<int>(h * Uniform(1.2, 12));
    const int kind = UniformInt(0, 6);
    Pix* box = kind >= 5 ? Facade(w, h) : Ground(w, h);
    if (kind == 1 || kind == 2) DrawMarks(box);
    if (kind == 3) DrawSpecks(box);
    if (kind == 4) DrawWall(box);
    if (UniformInt(0, 2) == 0) {
      Pix* blurred = pixBlockconv(box, UniformInt(1, 2), UniformInt(1, 2));
      pixDestroy(&box);
      box = blurred;
    }
    if (UniformInt(0, 1) == 0) AddGrain(box, Uniform(2, 12));
    AddCrop(box, "non", &crops);
    pixDestroy(&box);
  }
  // Every tenth crop is kept back, all its windows, to say how well the
  // network tells whole lines apart: a line is scored by its best window.
  std::vector<LabeledCrop> train, test;
  std::vector<int> test_crop;
  for (size_t i = 0; i < crops.windows.size(); ++i) {
    if (crops.crop_of[i] % 10 == 9) {
      test.push_back(crops.windows[i]);
      test_crop.push_back(crops.crop_of[i]);
    } else {
      train.push_back(crops.windows[i]);
    }
  }
  const ocr::glyphs::MlpModel model = ocr::glyphs::TrainMlp(train, hidden, epochs, 2);
  std::map<int, std::pair<bool, float>> line_scores;  // crop: (text, best window)
  for (size_t i = 0; i < test.size(); ++i) {
    const std::vector<float> logits = ocr::glyphs::MlpLogits(model, test[i].pixels);
    if (logits.size() != 2) continue;
    const float text = 1.0f / (1.0f + std::exp(logits[0] - logits[1]));
    auto it = line_scores.emplace(test_crop[i], std::make_pair(test[i].label == "text", -1.0f));
    it.first->second.second = std::max(it.first->second.second, text);
  }
  std::vector<float> text_lines, non_lines;
  for (const auto& entry : line_scores) {
    (entry.second.first ? text_lines : non_lines).push_back(entry.second.second);
  }
  std::sort(text_lines.begin(), text_lines.end());
  std::sort(non_lines.begin(), non_lines.end());
  auto quantile = [](const std::vector<float>& v, double q) {
    return v.empty() ? -1.0f : v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))];
  };
  auto share_below = [](const std::vector<float>& v, float floor) {
    return v.empty()
               ? 0.0
               : static_cast<double>(std::lower_bound(v.begin(), v.end(), floor) - v.begin()) /
                     v.size();
  };
  printf("%zu text and %zu non-text windows; held-back lines: %zu text, %zu non-text\n",
         text_windows, crops.windows.size() - text_windows, text_lines.size(), non_lines.size());
  printf("text lines' best window: lowest %.3f, 1%% %.3f, 5%% %.3f\n", quantile(text_lines, 0),
         quantile(text_lines, 0.01), quantile(text_lines, 0.05));
  printf("non-text lines' best window: 95%% %.3f, 99%% %.3f, highest %.3f\n",
         quantile(non_lines, 0.95), quantile(non_lines, 0.99),
         non_lines.empty() ? -1.0f : non_lines.back());
  for (float floor : {0.3f, 0.4f, 0.5f, 0.6f, 0.7f}) {
    printf("floor %.1f: text lines dropped %.4f, non-text lines kept %.4f\n", floor,
           share_below(text_lines, floor), 1.0 - share_below(non_lines, floor));
  }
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
