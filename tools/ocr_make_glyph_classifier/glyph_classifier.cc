#include "tools/ocr_make_glyph_classifier/glyph_classifier.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <random>
#include <thread>

#include "nn/proto/operator_params.pb.h"
#include "nn/toolkit/model_builder.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/segmentation/cut_word_segmenter.h"
#include "tools/ocr_make_glyph_classifier/ordered_product.h"
#include "util/files/file.h"

namespace ocr {
namespace glyphs {

const char kNoiseLabel[] = "\x01";
const char kPairSeparator[] = "_";
const int kMinComponentPixels = 2;
const char kGraphFile[] = "glyphs.graph";
const char kSettingsFile[] = "glyphs.classifier";

namespace {

constexpr int kPixels = kCropSize * kCropSize;
// A label whose mean crop has less ink than this is blank (the space).
constexpr float kBlankInk = 0.02f;
// Blank template: a penalty on the mean ink that loses on any glyph; its
// bias is calibrated below.
constexpr float kBlankInkPenalty = 60.0f;

// The sum over the crops of the log-probability of their true class, for
// logits computed without biases.
double LogLikelihood(const std::vector<std::vector<float>>& logits, const std::vector<int>& truth,
                     float multiplier, const std::vector<float>& biases) {
  double sum = 0;
  std::vector<double> v;
  for (size_t i = 0; i < logits.size(); ++i) {
    const std::vector<float>& l = logits[i];
    v.resize(l.size());
    double top = -1e300;
    for (size_t c = 0; c < l.size(); ++c) {
      v[c] = multiplier * (l[c] + biases[c]);
      top = std::max(top, v[c]);
    }
    double z = 0;
    for (double x : v) z += std::exp(x - top);
    sum += v[truth[i]] - top - std::log(z);
  }
  return sum;
}

// Calibrates the softmax multiplier and the class biases for the highest
// likelihood of the training crops: the multiplier and the biases of the
// blank and noise classes by turns over grids, then every class's bias in
// turn. The templates themselves stay the means. A class's bias moves only
// its own term of each crop's softmax sum, so the bias search updates those
// sums instead of recomputing them: the cost grows with crops times classes,
// not with its square.
void Calibrate(const std::vector<std::vector<float>>& logits, const std::vector<int>& truth,
               int blank_class, int noise_class, GlyphModel* model) {
  std::vector<float> biases(model->biases.size(), 0.0f);
  if (blank_class >= 0) biases[blank_class] = 4.0f;
  float m = 4.0f;
  double best = LogLikelihood(logits, truth, m, biases);
  auto try_value = [&](float* value, float v) {
    const float old = *value;
    *value = v;
    const double ll = LogLikelihood(logits, truth, m, biases);
    if (ll > best) {
      best = ll;
    } else {
      *value = old;
    }
  };
  for (int round = 0; round < 2; ++round) {
    for (float v = 0.5f; v <= 12.0f; v += 0.5f) try_value(&m, v);
    if (blank_class >= 0) {
      for (float v = 0.0f; v <= 8.0f; v += 1.0f) try_value(&biases[blank_class], v);
    }
    if (noise_class >= 0) {
      for (float v = -4.0f; v <= 4.0f; v += 0.5f) try_value(&biases[noise_class], v);
    }
  }
  model->multiplier = m;

  const size_t n = logits.size(), classes = biases.size();
  std::vector<double> a(n * classes), e(n * classes), z(n, 0.0), top(n, -1e300);
  for (size_t i = 0; i < n; ++i) {
    for (size_t c = 0; c < classes; ++c) {
      a[i * classes + c] = m * (logits[i][c] + biases[c]);
      top[i] = std::max(top[i], a[i * classes + c]);
    }
    for (size_t c = 0; c < classes; ++c) {
      e[i * classes + c] = std::exp(a[i * classes + c] - top[i]);
      z[i] += e[i * classes + c];
    }
  }
  for (int round = 0; round < 2; ++round) {
    for (size_t c = 0; c < classes; ++c) {
      // The likelihood's change for a bias change d of class c.
      auto gain = [&](float d) {
        const double f = std::exp(m * d) - 1.0;
        double g = 0;
        for (size_t i = 0; i < n; ++i) {
          if (truth[i] == static_cast<int>(c)) g += m * d;
          g -= std::log((z[i] + e[i * classes + c] * f) / z[i]);
        }
        return g;
      };
      float best_d = 0.0f;
      double best_gain = 0.0;
      for (float d = -1.0f; d <= 1.0f; d += 0.125f) {
        const double g = gain(d);
        if (g > best_gain) {
          best_gain = g;
          best_d = d;
        }
      }
      if (best_d == 0.0f) continue;
      const double f = std::exp(m * best_d);
      for (size_t i = 0; i < n; ++i) {
        z[i] += e[i * classes + c] * (f - 1.0);
        e[i * classes + c] *= f;
      }
      biases[c] += best_d;
    }
  }
  model->biases = biases;
}

// The correlation of two zero-mean unit-norm templates.
float Correlation(const std::vector<float>& a, const std::vector<float>& b) {
  double s = 0;
  for (size_t p = 0; p < a.size(); ++p) s += static_cast<double>(a[p]) * b[p];
  return static_cast<float>(s);
}

// A zero-mean unit-norm template of the mean ink `sum` / `count`; false when
// the mean has (almost) no ink.
bool MakeTemplate(const std::vector<double>& sum, int count, std::vector<float>* w) {
  std::vector<float> mean(kPixels);
  double mean_ink = 0;
  for (int p = 0; p < kPixels; ++p) {
    mean[p] = static_cast<float>(sum[p] / count);
    mean_ink += mean[p];
  }
  mean_ink /= kPixels;
  if (mean_ink < kBlankInk) return false;
  w->assign(kPixels, 0.0f);
  double norm = 0;
  for (int p = 0; p < kPixels; ++p) {
    (*w)[p] = static_cast<float>(mean[p] - mean_ink);
    norm += static_cast<double>((*w)[p]) * (*w)[p];
  }
  const float inv = norm > 0 ? static_cast<float>(1.0 / std::sqrt(norm)) : 0.0f;
  for (float& v : *w) v *= inv;
  return true;
}

}  // namespace

RenderedLine::RenderedLine(RenderedLine&& other) noexcept
    : pix(other.pix), box(other.box), truth(std::move(other.truth)) {
  other.pix = nullptr;
  other.box = nullptr;
}

RenderedLine& RenderedLine::operator=(RenderedLine&& other) noexcept {
  if (this != &other) {
    pixDestroy(&pix);
    boxDestroy(&box);
    pix = other.pix;
    box = other.box;
    truth = std::move(other.truth);
    other.pix = nullptr;
    other.box = nullptr;
  }
  return *this;
}

RenderedLine::~RenderedLine() {
  pixDestroy(&pix);
  boxDestroy(&box);
}

RenderedLine RenderTextLine(const std::string& text, int pixel_size, const std::string& font_path) {
  RenderedLine line;
  std::unique_ptr<scene::testing::TextRenderer> renderer =
      scene::testing::TextRenderer::Open(font_path, pixel_size);
  if (renderer == nullptr) return line;
  // Room for the detector's pads around the ink.
  const int margin = std::max(kLineMargin, renderer->line_height());
  line.pix = renderer->RenderLine(text, margin, &line.truth);
  if (line.pix == nullptr) return line;
  const scene::testing::InkBox& ink = line.truth.ink;
  if (ink.empty()) {
    pixDestroy(&line.pix);
    return line;
  }
  const int px = static_cast<int>(std::lround(kLinePadX * ink.h));
  const int py = static_cast<int>(std::lround(kLinePadY * ink.h));
  Box* padded = boxCreate(ink.x - px, ink.y - py, ink.w + 2 * px, ink.h + 2 * py);
  line.box = boxClipToRectangle(padded, pixGetWidth(line.pix), pixGetHeight(line.pix));
  boxDestroy(&padded);
  if (line.box == nullptr) pixDestroy(&line.pix);
  return line;
}

void JitterLinePads(float share, uint32_t seed, RenderedLine* line) {
  if (!(share > 0) || line->pix == nullptr || line->box == nullptr || line->truth.ink.empty()) {
    return;
  }
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> factor(1.0f - share, 1.0f + share);
  const scene::testing::InkBox& ink = line->truth.ink;
  const float pad = kLinePadY * ink.h;
  const long top = std::max(0L, std::lround(ink.y - pad * factor(random)));
  const long bottom = std::min(static_cast<long>(pixGetHeight(line->pix)),
                               std::lround(ink.y + ink.h + pad * factor(random)));
  line->box->y = static_cast<int>(std::min<long>(top, ink.y));
  line->box->h = static_cast<int>(std::max<long>(bottom, ink.y + ink.h) - line->box->y);
}

scene::WordSegmenterSettings SegmenterSettings() {
  scene::CutWordSegmenterSettings cut;
  // The text's polarity by the share of plausible components: the line box
  // holds a margin, so the component heights do not match the box height
  // (a line without ascenders would read as light on dark).
  cut.set_polarity_by_cc_ratio(true);
  // Word spaces by the mean gap, and periods and commas kept as glyphs, as
  // the main road's segmenter settings.
  cut.set_use_mean_gap(true);
  cut.set_min_cc_height_ratio(0.05f);
  // A period of small print is two pixels high.
  cut.set_min_cc_height_pixels(kMinComponentPixels);
  scene::WordSegmenterSettings settings;
  settings.set_segmenter_name("CutWordSegmenter");
  settings.set_segmenter_settings(cut.SerializeAsString());
  return settings;
}

bool SegmentLine(const RenderedLine& line, std::vector<scene::Breakpoint>* breakpoints) {
  scene::CutWordSegmenter segmenter(SegmenterSettings());
  // The training lines are cut as the shipped model's were.
  segmenter.set_cut_wide_components(false);
  segmenter.set_bridge_arch_joints(false);
  segmenter.set_fixed_pitch_spaces(false);
  Pix* binary = scene::BinarizePix(line.pix);
  const bool ok = segmenter.Segment(line.pix, binary, line.box, breakpoints);
  pixDestroy(&binary);
  return ok && breakpoints->size() >= 2;
}

std::string WordsAboveBaseline(const RenderedLine& line) {
  std::vector<std::string> words;
  std::string word;
  bool above = true;
  auto end_word = [&]() {
    if (!word.empty() && above) words.push_back(word);
    word.clear();
    above = true;
  };
  for (const scene::testing::RenderedGlyph& g : line.truth.glyphs) {
    if (g.code == ' ') {
      end_word();
      continue;
    }
    word += scene::CodepointToUtf8(static_cast<int>(g.code));
    // A pixel of antialiasing below the baseline is no descender.
    if (!g.ink.empty() && g.ink.y + g.ink.h > line.truth.baseline + 2) above = false;
  }
  end_word();
  if (words.size() < 2) return "";
  std::string out = words[0];
  for (size_t i = 1; i < words.size(); ++i) out += " " + words[i];
  return out;
}

std::vector<float> CropBox(Pix* pix, Box* box) {
  std::vector<float> out(kPixels, 0.0f);
  Pix* clip = pixClipRectangle(pix, box, nullptr);
  Pix* scaled =
      clip != nullptr ? scene::ScalePixToSize(clip, kCropSize, kCropSize, false) : nullptr;
  if (scaled != nullptr) {
    const l_uint32* data = pixGetData(scaled);
    const int wpl = pixGetWpl(scaled);
    for (int y = 0; y < kCropSize; ++y) {
      for (int x = 0; x < kCropSize; ++x) {
        out[y * kCropSize + x] = GET_DATA_BYTE(data + y * wpl, x) / 255.0f;
      }
    }
  }
  pixDestroy(&scaled);
  pixDestroy(&clip);
  return out;
}

void CollectLineCrops(const RenderedLine& line, const std::vector<scene::Breakpoint>& breakpoints,
                      std::vector<LabeledCrop>* crops) {
  struct Glyph {
    float left, right;
    std::string text;
  };
  std::vector<Glyph> glyphs;
  for (const auto& g : line.truth.glyphs) {
    if (g.ink.empty() || g.code == ' ') continue;
    glyphs.push_back({static_cast<float>(g.ink.x), static_cast<float>(g.ink.x + g.ink.w),
                      scene::CodepointToUtf8(static_cast<int>(g.code))});
  }
  const int n = static_cast<int>(breakpoints.size());
  const int top = line.box->y, height = line.box->h;
  auto add = [&](int j, int i, const std::string& label) {
    const int x = static_cast<int>(breakpoints[j].x());
    const int w = static_cast<int>(breakpoints[i].x() - breakpoints[j].x());
    if (w < 1) return false;
    Box* box = boxCreate(x, top, w, height);
    Box* clipped = boxClipToRectangle(box, pixGetWidth(line.pix), pixGetHeight(line.pix));
    boxDestroy(&box);
    if (clipped == nullptr) return false;
    LabeledCrop crop;
    crop.label = label;
    crop.gaps = i - j;
    crop.x = clipped->x;
    crop.y = clipped->y;
    crop.w = clipped->w;
    crop.h = clipped->h;
    crop.pixels = CropBox(line.pix, clipped);
    boxDestroy(&clipped);
    crops->push_back(std::move(crop));
    return true;
  };
  // The glyphs a span holds whole (most of their ink inside) and in part.
  auto held = [&](int j, int i, int* whole, int* part, std::string* only, std::string* first) {
    *whole = *part = 0;
    const float x0 = breakpoints[j].x(), x1 = breakpoints[i].x();
    for (const Glyph& g : glyphs) {
      const float width = std::max(1.0f, g.right - g.left);
      const float overlap = std::min(x1, g.right) - std::max(x0, g.left);
      if (overlap >= 0.8f * width) {
        if (++*whole == 1) *first = g.text;
        *only = g.text;
      } else if (overlap > std::max(1.0f, 0.2f * width)) {
        ++*part;
      }
    }
  };
  for (int j = 0; j + 1 < n; ++j) {
    for (int i = j + 1; i <= j + 2 && i < n; ++i) {
      // Segment k - 1 .. k is a space when breakpoint k is marked. The
      // search also reads spans of a glyph and a space beside it: noise,
      // so that no glyph swallows the space.
      bool with_space = false;
      for (int k = j + 1; k <= i; ++k) with_space |= breakpoints[k].is_space();
      int whole = 0, part = 0;
      std::string glyph, first;
      held(j, i, &whole, &part, &glyph, &first);
      if (i == j + 1 && with_space) {
        if (whole == 0 && part == 0) add(j, i, " ");
        continue;
      }
      if (whole == 1 && part == 0 && !with_space) {
        add(j, i, glyph);
      } else if (i == j + 1 && whole == 2 && part == 0 && !with_space && first != kPairSeparator &&
                 glyph != kPairSeparator) {
        // Two glyphs that touch are one component: the pair is a class of
        // its own when it is common (CommonPairs), noise otherwise.
        add(j, i, kPairSeparator + first + glyph);
      } else if (whole + part > 0) {
        add(j, i, kNoiseLabel);
      }
    }
  }
}

namespace {

bool IsPairLabel(const std::string& label) {
  return label.size() > 1 && label.compare(0, 1, kPairSeparator) == 0;
}

}  // namespace

std::set<std::string> CommonPairs(const std::vector<std::vector<LabeledCrop>>& lines, int min_crops,
                                  int min_styles) {
  std::map<std::string, int> counts;
  std::map<std::string, std::set<int>> styles;
  for (const auto& line : lines) {
    for (const LabeledCrop& c : line) {
      if (!IsPairLabel(c.label)) continue;
      ++counts[c.label];
      styles[c.label].insert(c.style);
    }
  }
  std::set<std::string> common;
  for (const auto& e : counts) {
    if (e.second >= min_crops && static_cast<int>(styles[e.first].size()) >= min_styles) {
      common.insert(e.first);
    }
  }
  return common;
}

void RelabelRarePairs(const std::set<std::string>& common,
                      std::vector<std::vector<LabeledCrop>>* lines) {
  for (auto& line : *lines) {
    for (LabeledCrop& c : line) {
      if (IsPairLabel(c.label) && common.count(c.label) == 0) c.label = kNoiseLabel;
    }
  }
}

GlyphModel TrainTemplates(const std::vector<LabeledCrop>& crops, float merge_correlation,
                          size_t calibration_crops) {
  // Ink sums per label and style.
  struct Sum {
    std::vector<double> ink;
    int count = 0;
  };
  std::map<std::string, std::map<int, Sum>> sums;
  for (const LabeledCrop& c : crops) {
    Sum& s = sums[c.label][c.style];
    if (s.ink.empty()) s.ink.assign(kPixels, 0.0);
    for (int p = 0; p < kPixels; ++p) s.ink[p] += 1.0 - c.pixels[p];
    ++s.count;
  }
  GlyphModel model;
  // The noise class first (below 0x20, so it counts as noise), then the
  // printable labels in byte order.
  std::vector<std::string> order;
  if (sums.count(kNoiseLabel)) order.push_back(kNoiseLabel);
  for (const auto& e : sums) {
    if (e.first != kNoiseLabel) order.push_back(e.first);
  }
  int blank_class = -1, noise_class = -1;
  std::map<std::string, int> class_of;
  for (const std::string& label : order) {
    // One sum per style, then the two most alike merged while they match.
    std::vector<Sum> group;
    Sum all;
    all.ink.assign(kPixels, 0.0);
    for (const auto& e : sums[label]) {
      group.push_back(e.second);
      for (int p = 0; p < kPixels; ++p) all.ink[p] += e.second.ink[p];
      all.count += e.second.count;
    }
    std::vector<float> w;
    if (!MakeTemplate(all.ink, all.count, &w)) group = {all};
    std::vector<std::vector<float>> templates(group.size());
    bool blank = false;
    for (size_t g = 0; g < group.size(); ++g) {
      blank |= !MakeTemplate(group[g].ink, group[g].count, &templates[g]);
    }
    while (!blank && group.size() > 1) {
      float best = -2.0f;
      size_t bi = 0, bj = 0;
      for (size_t i = 0; i < group.size(); ++i) {
        for (size_t j = i + 1; j < group.size(); ++j) {
          const float r = Correlation(templates[i], templates[j]);
          if (r > best) {
            best = r;
            bi = i;
            bj = j;
          }
        }
      }
      if (best < merge_correlation) break;
      for (int p = 0; p < kPixels; ++p) group[bi].ink[p] += group[bj].ink[p];
      group[bi].count += group[bj].count;
      MakeTemplate(group[bi].ink, group[bi].count, &templates[bi]);
      group.erase(group.begin() + bj);
      templates.erase(templates.begin() + bj);
    }
    if (blank) templates = {std::vector<float>(kPixels, -kBlankInkPenalty / kPixels)};
    if (label == kNoiseLabel) noise_class = static_cast<int>(model.labels.size());
    if (blank) blank_class = static_cast<int>(model.labels.size());
    class_of[label] = static_cast<int>(model.labels.size());
    model.labels.push_back(label);
    model.weights.push_back(std::move(templates));
    model.biases.push_back(0.0f);
  }
  std::vector<std::vector<float>> logits;
  std::vector<int> truth;
  const size_t step = std::max<size_t>(
      1, (crops.size() + calibration_crops - 1) / std::max<size_t>(1, calibration_crops));
  for (size_t i = 0; i < crops.size(); i += step) {
    logits.push_back(Logits(model, crops[i].pixels));
    truth.push_back(class_of[crops[i].label]);
  }
  Calibrate(logits, truth, blank_class, noise_class, &model);
  return model;
}

void TrainDiscriminative(const std::vector<LabeledCrop>& crops, int epochs, GlyphModel* model) {
  using Matrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  const int classes = static_cast<int>(model->labels.size());
  std::map<std::string, int> class_of;
  for (int c = 0; c < classes; ++c) class_of[model->labels[c]] = c;
  // Template rows of W, their class, and which stay zero-mean.
  std::vector<int> row_class;
  std::vector<bool> zero_mean;
  for (int c = 0; c < classes; ++c) {
    for (size_t k = 0; k < model->weights[c].size(); ++k) {
      row_class.push_back(c);
      // The blank class's template starts as a flat penalty on ink and
      // learns where ink is least like a space (a comma's low corner).
      const auto& t = model->weights[c][k];
      const double sum = std::accumulate(t.begin(), t.end(), 0.0);
      zero_mean.push_back(std::fabs(sum) < 1e-3);
    }
  }
  const int rows = static_cast<int>(row_class.size());
  Matrix w(rows, kPixels), velocity = Matrix::Zero(rows, kPixels);
  for (int r = 0, c = 0; c < classes; ++c) {
    for (const auto& t : model->weights[c]) {
      for (int p = 0; p < kPixels; ++p) w(r, p) = t[p];
      ++r;
    }
  }
  // Templates start as unit-norm correlations: scaled up, they start near
  // the calibrated multiplier's sharpness.
  for (int r = 0; r < rows; ++r) {
    if (zero_mean[r]) w.row(r) *= model->multiplier;
  }
  std::vector<float> bias(classes), bias_velocity(classes, 0.0f);
  for (int c = 0; c < classes; ++c) bias[c] = model->biases[c] * model->multiplier;

  const int n = static_cast<int>(crops.size());
  constexpr int kBatch = 256;
  constexpr float kRate = 0.05f, kMomentum = 0.9f, kDecay = 1e-4f;
  // A fixed interleaving of the crops (a stride prime to n) instead of a
  // random shuffle.
  int stride = 7919;
  while (std::gcd(stride, n) != 1) ++stride;
  Matrix x(kBatch, kPixels), g(kBatch, rows);
  std::vector<int> label(kBatch);
  for (int epoch = 0; epoch < epochs; ++epoch) {
    const float rate = kRate / (1.0f + epoch);
    for (int start = 0; start < n; start += kBatch) {
      const int b = std::min(kBatch, n - start);
      for (int i = 0; i < b; ++i) {
        const LabeledCrop& crop =
            crops[static_cast<size_t>((static_cast<int64_t>(start + i) * stride) % n)];
        for (int p = 0; p < kPixels; ++p) x(i, p) = 1.0f - crop.pixels[p];
        label[i] = class_of[crop.label];
      }
      const Matrix s = x.topRows(b) * w.transpose();
      g.setZero();
      std::vector<float> bias_grad(classes, 0.0f);
      std::vector<float> logit(classes);
      std::vector<int> best(classes);
      for (int i = 0; i < b; ++i) {
        std::fill(logit.begin(), logit.end(), -1e30f);
        for (int r = 0; r < rows; ++r) {
          const int c = row_class[r];
          if (s(i, r) > logit[c]) {
            logit[c] = s(i, r);
            best[c] = r;
          }
        }
        float top = -1e30f;
        for (int c = 0; c < classes; ++c) {
          logit[c] += bias[c];
          top = std::max(top, logit[c]);
        }
        double z = 0;
        for (int c = 0; c < classes; ++c) z += std::exp(logit[c] - top);
        for (int c = 0; c < classes; ++c) {
          const float grad =
              static_cast<float>(std::exp(logit[c] - top) / z) - (c == label[i] ? 1.0f : 0.0f);
          g(i, best[c]) = grad / b;
          bias_grad[c] += grad / b;
        }
      }
      const Matrix dw = g.topRows(b).transpose() * x.topRows(b);
      for (int r = 0; r < rows; ++r) {
        velocity.row(r) = kMomentum * velocity.row(r) - rate * (dw.row(r) + kDecay * w.row(r));
        w.row(r) += velocity.row(r);
        if (zero_mean[r]) w.row(r).array() -= w.row(r).mean();
      }
      for (int c = 0; c < classes; ++c) {
        bias_velocity[c] = kMomentum * bias_velocity[c] - rate * bias_grad[c];
        bias[c] += bias_velocity[c];
      }
    }
  }
  for (int r = 0, c = 0; c < classes; ++c) {
    for (auto& t : model->weights[c]) {
      for (int p = 0; p < kPixels; ++p) t[p] = w(r, p);
      ++r;
    }
    model->biases[c] = bias[c];
  }
  model->multiplier = 1.0f;
}

std::vector<float> Logits(const GlyphModel& model, const std::vector<float>& crop) {
  std::vector<float> out(model.labels.size());
  for (size_t c = 0; c < out.size(); ++c) {
    double best = -1e300;
    for (const std::vector<float>& t : model.weights[c]) {
      double s = 0;
      for (int p = 0; p < kPixels; ++p) s += t[p] * (1.0 - crop[p]);
      best = std::max(best, s);
    }
    out[c] = static_cast<float>(best + model.biases[c]);
  }
  return out;
}

namespace {

// Both graphs read a crop as ink: 1 - pixel. The first Gemm takes each
// crop's rows of pixels as one row of its input, so the crops are not
// reshaped (a copy of every sample, in a fresh buffer, for each line).
void AddInkInput(norvane::tessel::ModelBuilder* b) {
  b->Input("input");
  b->Parameter("ink_scale", {1, 1, 1, 1}, {-1.0f});
  b->Parameter("ink_bias", {1, 1, 1, 1}, {1.0f});
}

void ReadInk(norvane::tessel::ModelBuilder* b) {
  b->Op("ScaleAndBias", {"input", "ink_scale", "ink_bias"}, {"ink"});
}

// The class probabilities from "logits", as the graph's output.
norvane::tessel::ComputeGraphProto SoftmaxOutput(norvane::tessel::ModelBuilder* b, float beta) {
  b->Op("SoftmaxActivation", {"logits"}, {"output"})
      ->MutableExtension(norvane::tessel::SoftmaxActivationParam::ext)
      ->set_beta(beta);
  b->Output("output");
  return b->BuildEmbedded();
}

}  // namespace

norvane::tessel::ComputeGraphProto BuildGraph(const GlyphModel& model) {
  const int classes = static_cast<int>(model.labels.size());
  norvane::tessel::ModelBuilder b;
  AddInkInput(&b);
  // Each class's templates side by side, as many for every class (a class
  // with fewer repeats its first): their maximum is the class's logit.
  size_t per_class = 1;
  for (const auto& t : model.weights) per_class = std::max(per_class, t.size());
  std::vector<float> w, bias;
  for (int c = 0; c < classes; ++c) {
    for (size_t k = 0; k < per_class; ++k) {
      const auto& t = model.weights[c];
      const std::vector<float>& one = k < t.size() ? t[k] : t[0];
      w.insert(w.end(), one.begin(), one.end());
      bias.push_back(model.biases[c]);
    }
  }
  const int templates = classes * static_cast<int>(per_class);
  b.Parameter("softmax_w", {templates, 1, 1, kPixels}, w);
  b.Parameter("softmax_b", {1, 1, 1, templates}, bias);
  ReadInk(&b);
  if (per_class == 1) {
    b.Op("Gemm", {"ink", "softmax_w", "softmax_b"}, {"logits"});
  } else {
    b.Op("Gemm", {"ink", "softmax_w", "softmax_b"}, {"template_logits"});
    b.Op("DepthwiseMax", {"template_logits"}, {"logits"})
        ->MutableExtension(norvane::tessel::DepthwiseMaxParam::ext)
        ->set_pool_size(static_cast<int>(per_class));
  }
  return SoftmaxOutput(&b, model.multiplier);
}

namespace {

// The labels of the crops: the noise class first, then the printable labels
// in byte order (as TrainTemplates orders them).
std::vector<std::string> LabelOrder(const std::vector<LabeledCrop>& crops) {
  std::map<std::string, int> seen;
  for (const LabeledCrop& c : crops) seen[c.label] = 1;
  std::vector<std::string> order;
  if (seen.count(kNoiseLabel)) order.push_back(kNoiseLabel);
  for (const auto& e : seen) {
    if (e.first != kNoiseLabel) order.push_back(e.first);
  }
  return order;
}

}  // namespace

MlpModel TrainMlp(const std::vector<LabeledCrop>& crops, int hidden, int epochs, int threads) {
  using Matrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  using Vector = Eigen::Matrix<float, 1, Eigen::Dynamic>;
  MlpModel model;
  model.labels = LabelOrder(crops);
  model.hidden = hidden;
  const int classes = static_cast<int>(model.labels.size());
  std::map<std::string, int> class_of;
  for (int c = 0; c < classes; ++c) class_of[model.labels[c]] = c;
  const int n = static_cast<int>(crops.size());
  threads = std::max(1, threads);

  // He initialisation from a fixed seed.
  std::mt19937 random(87);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  Matrix w1(hidden, kPixels), w2(classes, hidden);
  const float s1 = std::sqrt(2.0f / kPixels), s2 = std::sqrt(2.0f / hidden);
  for (int i = 0; i < w1.size(); ++i) w1.data()[i] = s1 * normal(random);
  for (int i = 0; i < w2.size(); ++i) w2.data()[i] = s2 * normal(random);
  Vector b1 = Vector::Zero(hidden), b2 = Vector::Zero(classes);

  // Adam's moments.
  Matrix m1 = Matrix::Zero(hidden, kPixels), v1 = m1, m2 = Matrix::Zero(classes, hidden), v2 = m2;
  Vector mb1 = Vector::Zero(hidden), vb1 = mb1, mb2 = Vector::Zero(classes), vb2 = mb2;
  constexpr float kBeta1 = 0.9f, kBeta2 = 0.999f, kEpsilon = 1e-8f, kDecay = 1e-5f;
  constexpr int kBatch = 128;
  int64_t step = 0;
  int stride = 7919;
  while (n > 1 && std::gcd(stride, n) != 1) ++stride;

  // One thread's share of a batch: rows [from, to) of x and their labels;
  // the gradients of its rows.
  struct Share {
    Matrix dw1, dw2;
    Vector db1, db2;
  };
  std::vector<Share> shares(threads);
  Matrix x(kBatch, kPixels), w1t;
  std::vector<int> label(kBatch);
  for (int epoch = 0; epoch < epochs; ++epoch) {
    // The rate falls by half over the passes.
    const float rate = 2e-3f / (1.0f + epoch);
    for (int start = 0; start < n; start += kBatch) {
      const int b = std::min(kBatch, n - start);
      for (int i = 0; i < b; ++i) {
        const LabeledCrop& crop =
            crops[static_cast<size_t>((static_cast<int64_t>(start + i) * stride) % n)];
        for (int p = 0; p < kPixels; ++p) x(i, p) = 1.0f - crop.pixels[p];
        label[i] = class_of[crop.label];
      }
      // The hidden weights transposed, a row of units for each pixel: the
      // wide product reads them so.
      if (OrderedProductAvailable()) w1t = w1.transpose();
      auto work = [&](int t) {
        const int from = b * t / threads, to = b * (t + 1) / threads;
        Share& sh = shares[t];
        const int rows = to - from;
        if (rows <= 0) {
          sh.dw1 = Matrix::Zero(hidden, kPixels);
          sh.dw2 = Matrix::Zero(classes, hidden);
          sh.db1 = Vector::Zero(hidden);
          sh.db2 = Vector::Zero(classes);
          return;
        }
        const auto xs = x.middleRows(from, rows);
        const float* x_rows = x.data() + static_cast<int64_t>(from) * kPixels;
        Matrix h;
        if (OrderedProductFits(rows, hidden, kPixels)) {
          h.resize(rows, hidden);
          OrderedProduct(x_rows, kPixels, 1, w1t.data(), rows, hidden, kPixels, h.data());
          h.rowwise() += b1;
        } else {
          h = (xs * w1.transpose()).rowwise() + b1;
        }
        h = h.cwiseMax(0.0f);
        Matrix g = (h * w2.transpose()).rowwise() + b2;
        for (int i = 0; i < rows; ++i) {
          const float top = g.row(i).maxCoeff();
          g.row(i) = (g.row(i).array() - top).exp();
          g.row(i) /= g.row(i).sum();
          g(i, label[from + i]) -= 1.0f;
        }
        g /= static_cast<float>(b);
        sh.dw2 = g.transpose() * h;
        sh.db2 = g.colwise().sum();
        Matrix dh = g * w2;
        dh = dh.cwiseProduct((h.array() > 0.0f).cast<float>().matrix());
        if (OrderedProductFits(hidden, kPixels, rows)) {
          sh.dw1.resize(hidden, kPixels);
          OrderedProduct(dh.data(), 1, hidden, x_rows, hidden, kPixels, rows, sh.dw1.data());
        } else {
          sh.dw1 = dh.transpose() * xs;
        }
        sh.db1 = dh.colwise().sum();
      };
      std::vector<std::thread> helpers;
      for (int t = 1; t < threads; ++t) helpers.emplace_back(work, t);
      work(0);
      for (std::thread& t : helpers) t.join();
      for (int t = 1; t < threads; ++t) {
        shares[0].dw1 += shares[t].dw1;
        shares[0].dw2 += shares[t].dw2;
        shares[0].db1 += shares[t].db1;
        shares[0].db2 += shares[t].db2;
      }
      ++step;
      const float c1 = 1.0f - std::pow(kBeta1, static_cast<float>(step));
      const float c2 = 1.0f - std::pow(kBeta2, static_cast<float>(step));
      // One pass over each array instead of Eigen's four (the moments of the
      // hidden weights are megabytes): per element the operations of
      //   m = kBeta1 * m + (1 - kBeta1) * grad
      //   v = kBeta2 * v + (1 - kBeta2) * grad^2
      //   w -= rate * (m / c1) / (sqrt(v / c2) + kEpsilon), then w *= 1 - rate * kDecay
      // on Eigen's packets where Eigen takes packets (its packet square root
      // is not the scalar one), so the weights keep their bits.
      auto adam = [&](auto& w, auto& m, auto& v, const auto& grad, bool decay) {
        namespace ei = Eigen::internal;
        using Packet = ei::packet_traits<float>::type;
        constexpr int kLanes = ei::packet_traits<float>::size;
        float *wd = w.data(), *md = m.data(), *vd = v.data();
        const float* gd = grad.data();
        const Eigen::Index size = w.size();
        const float a1 = 1.0f - kBeta1, a2 = 1.0f - kBeta2, shrink = 1.0f - rate * kDecay;
        auto one = [&](Eigen::Index i) {
          md[i] = kBeta1 * md[i] + a1 * gd[i];
          vd[i] = kBeta2 * vd[i] + a2 * (gd[i] * gd[i]);
          wd[i] -= (rate * (md[i] / c1)) / (std::sqrt(vd[i] / c2) + kEpsilon);
          if (decay) wd[i] *= shrink;
        };
        // Eigen's split: scalars up to the first aligned element, packets,
        // scalars for the rest.
        const Eigen::Index head = ei::first_default_aligned(wd, size);
        const Eigen::Index body = head + (size - head) / kLanes * kLanes;
        for (Eigen::Index i = 0; i < head; ++i) one(i);
        const Packet pb1 = ei::pset1<Packet>(kBeta1), pa1 = ei::pset1<Packet>(a1);
        const Packet pb2 = ei::pset1<Packet>(kBeta2), pa2 = ei::pset1<Packet>(a2);
        const Packet pc1 = ei::pset1<Packet>(c1), pc2 = ei::pset1<Packet>(c2);
        const Packet prate = ei::pset1<Packet>(rate), peps = ei::pset1<Packet>(kEpsilon);
        const Packet pshrink = ei::pset1<Packet>(shrink);
        for (Eigen::Index i = head; i < body; i += kLanes) {
          const Packet g = ei::ploadu<Packet>(gd + i);
          const Packet mi = ei::padd(ei::pmul(pb1, ei::ploadu<Packet>(md + i)), ei::pmul(pa1, g));
          const Packet vi =
              ei::padd(ei::pmul(pb2, ei::ploadu<Packet>(vd + i)), ei::pmul(pa2, ei::pmul(g, g)));
          const Packet change = ei::pdiv(ei::pmul(prate, ei::pdiv(mi, pc1)),
                                         ei::padd(ei::psqrt(ei::pdiv(vi, pc2)), peps));
          Packet wi = ei::psub(ei::ploadu<Packet>(wd + i), change);
          if (decay) wi = ei::pmul(wi, pshrink);
          ei::pstoreu(md + i, mi);
          ei::pstoreu(vd + i, vi);
          ei::pstoreu(wd + i, wi);
        }
        for (Eigen::Index i = body; i < size; ++i) one(i);
      };
      adam(w1, m1, v1, shares[0].dw1, true);
      adam(w2, m2, v2, shares[0].dw2, true);
      adam(b1, mb1, vb1, shares[0].db1, false);
      adam(b2, mb2, vb2, shares[0].db2, false);
    }
  }
  model.w1.assign(w1.data(), w1.data() + w1.size());
  model.w2.assign(w2.data(), w2.data() + w2.size());
  model.b1.assign(b1.data(), b1.data() + b1.size());
  model.b2.assign(b2.data(), b2.data() + b2.size());
  return model;
}

std::vector<float> MlpLogits(const MlpModel& model, const std::vector<float>& crop) {
  const int hidden = model.hidden, classes = static_cast<int>(model.labels.size());
  std::vector<float> h(hidden), out(classes);
  for (int j = 0; j < hidden; ++j) {
    double s = model.b1[j];
    for (int p = 0; p < kPixels; ++p) s += model.w1[j * kPixels + p] * (1.0 - crop[p]);
    h[j] = static_cast<float>(std::max(0.0, s));
  }
  for (int c = 0; c < classes; ++c) {
    double s = model.b2[c];
    for (int j = 0; j < hidden; ++j) s += model.w2[c * hidden + j] * h[j];
    out[c] = static_cast<float>(s);
  }
  return out;
}

norvane::tessel::ComputeGraphProto BuildMlpGraph(const MlpModel& model) {
  const int classes = static_cast<int>(model.labels.size());
  norvane::tessel::ModelBuilder b;
  AddInkInput(&b);
  b.Parameter("hidden_w", {model.hidden, 1, 1, kPixels}, model.w1);
  b.Parameter("hidden_b", {1, 1, 1, model.hidden}, model.b1);
  b.Parameter("softmax_w", {classes, 1, 1, model.hidden}, model.w2);
  b.Parameter("softmax_b", {1, 1, 1, classes}, model.b2);
  ReadInk(&b);
  b.Op("Gemm", {"ink", "hidden_w", "hidden_b"}, {"hidden_sum"});
  b.Op("Relu", {"hidden_sum"}, {"hidden"});
  b.Op("Gemm", {"hidden", "softmax_w", "softmax_b"}, {"logits"});
  return SoftmaxOutput(&b, 1.0f);
}

bool WriteMlpClassifier(const MlpModel& model, const std::string& dir) {
  scene::ClassifierInfo info;
  for (const std::string& label : model.labels) info.add_class_labels(label);
  const std::string graph = dir + "/" + kGraphFile;
  return file::SetContents(graph, BuildMlpGraph(model).SerializeAsString(), file::Defaults())
             .ok() &&
         file::SetContents(graph + ".info", info.SerializeAsString(), file::Defaults()).ok() &&
         file::SetContents(
             dir + "/" + kSettingsFile,
             ClassifierSettings(std::string("DATADIR/") + kGraphFile, 1.0f).SerializeAsString(),
             file::Defaults())
             .ok();
}

scene::CharClassifierSettings ClassifierSettings(const std::string& graph_path, float multiplier) {
  scene::AbeCharClassifierSettings abe;
  // The classifier sets every softmax's multiplier from this setting.
  abe.set_graph_softmax_temperature(multiplier);
  abe.set_classifier_path(graph_path);
  abe.set_batch_size(0);
  abe.set_image_width(kCropSize);
  abe.set_image_height(kCropSize);
  scene::CharClassifierSettings envelope;
  envelope.set_classifier_name("TesselCharClassifier");
  envelope.set_classifier_settings(abe.SerializeAsString());
  return envelope;
}

bool WriteClassifier(const GlyphModel& model, const std::string& dir) {
  scene::ClassifierInfo info;
  for (const std::string& label : model.labels) info.add_class_labels(label);
  const std::string graph = dir + "/" + kGraphFile;
  return file::SetContents(graph, BuildGraph(model).SerializeAsString(), file::Defaults()).ok() &&
         file::SetContents(graph + ".info", info.SerializeAsString(), file::Defaults()).ok() &&
         file::SetContents(
             dir + "/" + kSettingsFile,
             ClassifierSettings(std::string("DATADIR/") + kGraphFile, model.multiplier)
                 .SerializeAsString(),
             file::Defaults())
             .ok();
}

std::vector<std::string> ClassifyCrops(scene::CharClassifier* classifier, const RenderedLine& line,
                                       const std::vector<LabeledCrop>& crops) {
  std::vector<std::string> answers;
  if (crops.empty()) return answers;
  Boxa* boxes = boxaCreate(static_cast<int>(crops.size()));
  for (const LabeledCrop& c : crops) boxaAddBox(boxes, boxCreate(c.x, c.y, c.w, c.h), L_INSERT);
  Boxa* aligned = boxaCreate(0);
  std::vector<std::vector<float>> scores;
  classifier->ClassifyBatch(line.pix, nullptr, boxes, &scores, aligned, nullptr);
  for (const std::vector<float>& s : scores) {
    const int best = static_cast<int>(std::max_element(s.begin(), s.end()) - s.begin());
    std::string label;
    classifier->GetClassLabel(best, &label);
    answers.push_back(label);
  }
  boxaDestroy(&aligned);
  boxaDestroy(&boxes);
  return answers;
}

void Evaluation::Add(const std::vector<LabeledCrop>& crops,
                     const std::vector<std::string>& answers) {
  for (size_t i = 0; i < crops.size() && i < answers.size(); ++i) {
    ++total;
    const bool glyph = crops[i].label != kNoiseLabel;
    glyph_total += glyph;
    if (answers[i] == crops[i].label) {
      ++correct;
      glyph_correct += glyph;
    } else {
      ++confusions[{crops[i].label, answers[i]}];
    }
  }
}

}  // namespace glyphs
}  // namespace ocr
