#include "tools/ocr_make_glyph_classifier/glyph_classifier.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "nn/proto/operator_params.pb.h"
#include "nn/toolkit/model_builder.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/segmentation/cut_word_segmenter.h"
#include "util/files/file.h"

namespace ocr {
namespace glyphs {

const char kNoiseLabel[] = "\x01";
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
// likelihood of the training crops: first the multiplier with the biases of
// the blank and noise classes over a grid, then every class's bias in turn.
// The templates themselves stay the label means.
void Calibrate(const std::vector<std::vector<float>>& logits, const std::vector<int>& truth,
               int blank_class, int noise_class, GlyphModel* model) {
  std::vector<float> biases(model->biases.size(), 0.0f);
  double best = -1e300;
  for (float m = 0.5f; m <= 12.0f; m += 0.5f) {
    for (float blank = 0.0f; blank <= 8.0f; blank += 1.0f) {
      for (float noise = -4.0f; noise <= 4.0f; noise += 0.5f) {
        if (blank_class >= 0) biases[blank_class] = blank;
        if (noise_class >= 0) biases[noise_class] = noise;
        const double ll = LogLikelihood(logits, truth, m, biases);
        if (ll > best) {
          best = ll;
          model->multiplier = m;
          model->biases = biases;
        }
      }
    }
  }
  biases = model->biases;
  for (int round = 0; round < 3; ++round) {
    for (size_t c = 0; c < biases.size(); ++c) {
      const float start = biases[c];
      float best_bias = start;
      for (float d = -1.0f; d <= 1.0f; d += 0.125f) {
        biases[c] = start + d;
        const double ll = LogLikelihood(logits, truth, model->multiplier, biases);
        if (ll > best) {
          best = ll;
          best_bias = biases[c];
        }
      }
      biases[c] = best_bias;
    }
  }
  model->biases = biases;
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

RenderedLine RenderTextLine(const std::string& text, int pixel_size) {
  RenderedLine line;
  std::unique_ptr<scene::testing::TextRenderer> renderer =
      scene::testing::TextRenderer::Open(scene::testing::kDejaVuSansPath, pixel_size);
  if (renderer == nullptr) return line;
  line.pix = renderer->RenderLine(text, kLineMargin, &line.truth);
  if (line.pix != nullptr)
    line.box = boxCreate(0, 0, pixGetWidth(line.pix), pixGetHeight(line.pix));
  return line;
}

scene::WordSegmenterSettings SegmenterSettings() {
  scene::CutWordSegmenterSettings cut;
  // The text's polarity by the share of plausible components: the line box
  // holds a margin, so the component heights do not match the box height
  // (a line without ascenders would read as light on dark).
  cut.set_polarity_by_cc_ratio(true);
  scene::WordSegmenterSettings settings;
  settings.set_segmenter_name("CutWordSegmenter");
  settings.set_segmenter_settings(cut.SerializeAsString());
  return settings;
}

bool SegmentLine(const RenderedLine& line, std::vector<scene::Breakpoint>* breakpoints) {
  scene::CutWordSegmenter segmenter(SegmenterSettings());
  Pix* binary = scene::BinarizePix(line.pix);
  const bool ok = segmenter.Segment(line.pix, binary, line.box, breakpoints);
  pixDestroy(&binary);
  return ok && breakpoints->size() >= 2;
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
    float centre;
    std::string text;
  };
  std::vector<Glyph> glyphs;
  for (const auto& g : line.truth.glyphs) {
    if (g.ink.empty() || g.code == ' ') continue;
    glyphs.push_back({g.ink.x + g.ink.w / 2.0f, scene::CodepointToUtf8(static_cast<int>(g.code))});
  }
  const int n = static_cast<int>(breakpoints.size());
  const int top = line.box->y, height = line.box->h;
  auto add = [&](int j, int i, const std::string& label) {
    const int x = static_cast<int>(breakpoints[j].x());
    const int w = static_cast<int>(breakpoints[i].x() - breakpoints[j].x());
    if (w < 1) return;
    Box* box = boxCreate(x, top, w, height);
    Box* clipped = boxClipToRectangle(box, pixGetWidth(line.pix), pixGetHeight(line.pix));
    boxDestroy(&box);
    if (clipped == nullptr) return;
    LabeledCrop crop;
    crop.label = label;
    crop.x = clipped->x;
    crop.y = clipped->y;
    crop.w = clipped->w;
    crop.h = clipped->h;
    crop.pixels = CropBox(line.pix, clipped);
    boxDestroy(&clipped);
    crops->push_back(std::move(crop));
  };
  auto centres_in = [&](int j, int i, std::string* only) {
    int count = 0;
    for (const Glyph& g : glyphs) {
      if (g.centre >= breakpoints[j].x() && g.centre < breakpoints[i].x()) {
        ++count;
        *only = g.text;
      }
    }
    return count;
  };
  for (int j = 0; j + 1 < n; ++j) {
    std::string glyph;
    const int count = centres_in(j, j + 1, &glyph);
    if (breakpoints[j + 1].is_space()) {
      if (count == 0) add(j, j + 1, " ");
    } else if (count == 1) {
      add(j, j + 1, glyph);
    } else if (count >= 2) {
      add(j, j + 1, kNoiseLabel);
    }
    if (j + 2 < n && !breakpoints[j + 1].is_space() && !breakpoints[j + 2].is_space() &&
        centres_in(j, j + 2, &glyph) == 2) {
      add(j, j + 2, kNoiseLabel);
    }
  }
}

GlyphModel TrainTemplates(const std::vector<LabeledCrop>& crops) {
  std::map<std::string, std::pair<std::vector<double>, int>> sums;
  for (const LabeledCrop& c : crops) {
    auto& s = sums[c.label];
    if (s.first.empty()) s.first.assign(kPixels, 0.0);
    for (int p = 0; p < kPixels; ++p) s.first[p] += 1.0 - c.pixels[p];
    ++s.second;
  }
  GlyphModel model;
  // The noise class first (below 0x20, so it counts as noise), then the
  // printable labels in byte order.
  std::vector<std::string> order;
  if (sums.count(kNoiseLabel)) order.push_back(kNoiseLabel);
  for (const auto& e : sums) {
    if (e.first != kNoiseLabel) order.push_back(e.first);
  }
  int blank_class = -1;
  for (const std::string& label : order) {
    const auto& s = sums[label];
    std::vector<float> mean(kPixels);
    double mean_ink = 0;
    for (int p = 0; p < kPixels; ++p) {
      mean[p] = static_cast<float>(s.first[p] / s.second);
      mean_ink += mean[p];
    }
    mean_ink /= kPixels;
    std::vector<float> w(kPixels);
    float bias = 0.0f;
    if (mean_ink < kBlankInk) {
      for (float& v : w) v = -kBlankInkPenalty / kPixels;
      blank_class = static_cast<int>(model.labels.size());
    } else {
      double norm = 0;
      for (int p = 0; p < kPixels; ++p) {
        w[p] = static_cast<float>(mean[p] - mean_ink);
        norm += static_cast<double>(w[p]) * w[p];
      }
      const float inv = norm > 0 ? static_cast<float>(1.0 / std::sqrt(norm)) : 0.0f;
      for (float& v : w) v *= inv;
    }
    model.labels.push_back(label);
    model.weights.push_back(std::move(w));
    model.biases.push_back(bias);
  }
  int noise_class = -1;
  std::map<std::string, int> class_of;
  for (size_t c = 0; c < order.size(); ++c) {
    class_of[order[c]] = static_cast<int>(c);
    if (order[c] == kNoiseLabel) noise_class = static_cast<int>(c);
  }
  std::vector<std::vector<float>> logits;
  std::vector<int> truth;
  for (const LabeledCrop& c : crops) {
    logits.push_back(Logits(model, c.pixels));
    truth.push_back(class_of[c.label]);
  }
  Calibrate(logits, truth, blank_class, noise_class, &model);
  return model;
}

std::vector<float> Logits(const GlyphModel& model, const std::vector<float>& crop) {
  std::vector<float> out(model.labels.size());
  for (size_t c = 0; c < out.size(); ++c) {
    double s = model.biases[c];
    for (int p = 0; p < kPixels; ++p) s += model.weights[c][p] * (1.0 - crop[p]);
    out[c] = static_cast<float>(s);
  }
  return out;
}

norvane::tessel::ComputeGraphProto BuildGraph(const GlyphModel& model) {
  using norvane::tessel::OutputShapeParam;
  using norvane::tessel::SoftmaxActivationParam;
  const int classes = static_cast<int>(model.labels.size());
  norvane::tessel::ModelBuilder b;
  b.Input("input");
  b.Parameter("ink_scale", {1, 1, 1, 1}, {-1.0f});
  b.Parameter("ink_bias", {1, 1, 1, 1}, {1.0f});
  std::vector<float> w;
  for (const auto& t : model.weights) w.insert(w.end(), t.begin(), t.end());
  b.Parameter("softmax_w", {classes, 1, 1, kPixels}, w);
  b.Parameter("softmax_b", {1, 1, 1, classes}, model.biases);
  b.Op("ScaleAndBias", {"input", "ink_scale", "ink_bias"}, {"ink"});
  OutputShapeParam* shape =
      b.Op("Reshape", {"ink"}, {"flat"})->MutableExtension(OutputShapeParam::ext);
  shape->set_height(1);
  shape->set_width(1);
  shape->set_depth(kPixels);
  b.Op("Gemm", {"flat", "softmax_w", "softmax_b"}, {"logits"});
  b.Op("SoftmaxActivation", {"logits"}, {"output"})
      ->MutableExtension(SoftmaxActivationParam::ext)
      ->set_beta(model.multiplier);
  b.Output("output");
  return b.BuildEmbedded();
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
