// The project's own character classifier for beam search, made from text
// rendered in several fonts and sizes (no trained model exists here): every
// training line is cut by the cut word segmenter, each single-gap segment is
// boxed as beam search boxes it (the top and height of the line box the line
// detector gives) and cropped and scaled as the Tessel character classifier's
// image input does (32 x 32, pixel / 255), and the crops of one label and
// font are averaged into a template; templates of one label that look alike
// across fonts are merged. The classifier is a "TesselCharClassifier" image
// network: ink = 1 - pixel, one dense layer of zero-mean unit-norm templates
// (a correlation, blind to the crop's mean ink) and a softmax with a
// multiplier, the class's logit the best of its templates'. Spans of
// two glyphs train the noise class, placed first with label "\x01", so the
// search offers no candidate from it; a common pair of glyphs that touch
// (one component) is a class of two characters instead. The same crops also train a small
// network of the same graph format (MlpModel: one hidden layer of rectified
// units), which the main road uses: it tells the classes apart better than
// one template per class can.
#ifndef TOOLS_OCR_MAKE_GLYPH_CLASSIFIER_GLYPH_CLASSIFIER_H_
#define TOOLS_OCR_MAKE_GLYPH_CLASSIFIER_GLYPH_CLASSIFIER_H_

#include <leptonica/allheaders.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "nn/proto/model.pb.h"
#include "ocr/scene/classifiers/char_classifier.h"
#include "ocr/scene/proto/classifier_portable.pb.h"
#include "ocr/scene/proto/word_segmenter_portable.pb.h"
#include "ocr/scene/testing/text_render.h"

namespace ocr {
namespace glyphs {

// The crop size of the classifier's image input.
constexpr int kCropSize = 32;
// The label of the noise class.
extern const char kNoiseLabel[];
// File names inside the classifier directory.
extern const char kGraphFile[];     // the network; its ".info" beside it
extern const char kSettingsFile[];  // CharClassifierSettings of the classifier

// One rendered training or test line: the image (8-bit, black on white, a
// margin of at least kLineMargin pixels and one line height), its line box
// and what was drawn. The line box is the one the line detector of the main
// road gives: the ink box padded by kLinePadX and kLinePadY times its height
// (the detector settings' pad_x_factor and pad_y_factor), so the crops here
// are cut as the recognizer cuts them.
constexpr int kLineMargin = 4;
constexpr float kLinePadX = 0.4f;
constexpr float kLinePadY = 0.45f;
struct RenderedLine {
  Pix* pix = nullptr;  // owned
  Box* box = nullptr;  // owned
  scene::testing::RenderedLine truth;
  RenderedLine() = default;
  RenderedLine(const RenderedLine&) = delete;
  RenderedLine& operator=(const RenderedLine&) = delete;
  RenderedLine(RenderedLine&& other) noexcept;
  RenderedLine& operator=(RenderedLine&& other) noexcept;
  ~RenderedLine();
};
// `text` in the font at `font_path` at `pixel_size`; pix is null when the
// font cannot be opened, the text is not valid UTF-8 or has no ink.
RenderedLine RenderTextLine(const std::string& text, int pixel_size,
                            const std::string& font_path = scene::testing::kDejaVuSansPath);

// A detector's box on a real page is never exactly the padded ink: the
// training lines' top and bottom pads are each scaled by a factor drawn
// evenly from [1 - kLinePadJitter, 1 + kLinePadJitter]. Trained on one
// framing alone, the classifier misread glyphs of lines whose box moved by a
// pixel or two (a page scaled down for the detector, say).
constexpr float kLinePadJitter = 0.15f;
// Moves the top and bottom of line->box so (as above, with `share` for
// kLinePadJitter); the box keeps the ink and stays inside the image. A share
// of 0, or a line without a box, is left alone.
void JitterLinePads(float share, uint32_t seed, RenderedLine* line);

// The settings of the cut word segmenter that cuts the training lines; a
// recognizer reading lines for this classifier uses the same (the main
// road's cut_segmenter.textproto and word_segmenter.textproto), down to
// components of this height in pixels.
extern const int kMinComponentPixels;
scene::WordSegmenterSettings SegmenterSettings();
// The breakpoints of the cut word segmenter for a rendered line; false when
// it cannot segment the line.
bool SegmentLine(const RenderedLine& line, std::vector<scene::Breakpoint>* breakpoints);

// The words of a rendered line whose ink stays above its baseline. The line
// detector's box of a line without descenders ends at the baseline, so its
// glyphs fill more of the crop: a training line of these words teaches that
// geometry. Empty when no such word has a neighbour word.
std::string WordsAboveBaseline(const RenderedLine& line);

struct LabeledCrop {
  std::string label;
  int style = 0;                   // the font it was drawn in: one template per style
  int gaps = 1;                    // segmenter gaps the segment spans
  int x = 0, y = 0, w = 0, h = 0;  // the segment box in the line image
  std::vector<float> pixels;       // kCropSize x kCropSize, row-major, pixel / 255
};

// The labelled crops of one rendered line, spans of one and two segmenter
// gaps as the beam search reads them: by the glyph whose ink they hold whole
// and alone (" " for a segment the segmenter marks a word space); a segment
// of two whole glyphs (a touching pair) by the pair's label (see
// CommonPairs); other spans of two glyphs, of part of a glyph, or of a glyph
// and a space as the noise class. Spans without ink are not used.
void CollectLineCrops(const RenderedLine& line, const std::vector<scene::Breakpoint>& breakpoints,
                      std::vector<LabeledCrop>* crops);

// Two glyphs that touch are one component and one segment. Such a segment is
// labelled with the pair, kPairSeparator and the two glyphs: the
// classifier's label of one class that stands for two characters. Pairs too
// rare to learn are noise: CommonPairs are the pair labels at least
// `min_crops` crops of `lines` carry, drawn in at least `min_styles` styles,
// and RelabelRarePairs makes every other pair label noise.
extern const char kPairSeparator[];
std::set<std::string> CommonPairs(const std::vector<std::vector<LabeledCrop>>& lines, int min_crops,
                                  int min_styles = 1);
void RelabelRarePairs(const std::set<std::string>& common,
                      std::vector<std::vector<LabeledCrop>>* lines);

// The crop of `box` as the classifier's image input makes it.
std::vector<float> CropBox(Pix* pix, Box* box);

struct GlyphModel {
  std::vector<std::string> labels;  // the noise class first
  // Per class its templates, each kCropSize^2 ink weights; the class's
  // logit is the best template's.
  std::vector<std::vector<std::vector<float>>> weights;
  std::vector<float> biases;  // per class
  float multiplier = 1.0f;    // of the softmax
};

// Templates of the crops' labels: per label the mean of each style's crops,
// merged while two of them correlate at `merge_correlation` or more (1 or
// more keeps every style's own). Labels with (almost) no ink, the space, get
// one template that rewards blank crops. The calibration of the softmax
// reads at most `calibration_crops` of the crops, spread evenly.
GlyphModel TrainTemplates(const std::vector<LabeledCrop>& crops, float merge_correlation = 1.0f,
                          size_t calibration_crops = 4000);
// Trains the templates of `model` (made by TrainTemplates from the same
// crops) to tell the crops' labels apart: `epochs` passes of stochastic
// gradient descent on the softmax's cross-entropy, each crop's gradient going
// to the best template of each class (the graph takes their maximum). Every
// glyph template stays zero-mean, so a crop's mean ink moves no glyph's
// logit; the blank class's ink penalty learns where ink tells a glyph from
// a space. The pass order
// is fixed: the same crops give the same model. Sets the multiplier to 1.
void TrainDiscriminative(const std::vector<LabeledCrop>& crops, int epochs, GlyphModel* model);

// A small neural classifier of the same crops, in the same graph format: one
// hidden layer of rectified units over the crop's ink (1 - pixel), then a
// softmax over the labels (the noise class first, as GlyphModel's).
struct MlpModel {
  std::vector<std::string> labels;
  int hidden = 0;
  std::vector<float> w1, b1;  // hidden x kCropSize^2, hidden
  std::vector<float> w2, b2;  // classes x hidden, classes
};
// Trains an MlpModel of `hidden` units on the crops: `epochs` passes of Adam
// on the softmax's cross-entropy in mini-batches, the crops in a fixed
// interleaving and the weights from a fixed seed (the same crops give the
// same model), the batches' products spread over `threads` threads.
MlpModel TrainMlp(const std::vector<LabeledCrop>& crops, int hidden, int epochs, int threads = 1);
// The network's logits (before the softmax) for one crop.
std::vector<float> MlpLogits(const MlpModel& model, const std::vector<float>& crop);
norvane::tessel::ComputeGraphProto BuildMlpGraph(const MlpModel& model);
// As WriteClassifier, for the neural classifier.
bool WriteMlpClassifier(const MlpModel& model, const std::string& dir);

// The network's logits for one crop, as the graph computes them.
std::vector<float> Logits(const GlyphModel& model, const std::vector<float>& crop);

norvane::tessel::ComputeGraphProto BuildGraph(const GlyphModel& model);
// The settings of a "TesselCharClassifier" reading `graph_path` with the
// softmax multiplier (batch size 0: the context batch path classifies whole
// lines at once).
scene::CharClassifierSettings ClassifierSettings(const std::string& graph_path, float multiplier);

// The classes of a classifier's answer for each crop of `crops` (all of the
// line `line`), in crop order.
std::vector<std::string> ClassifyCrops(scene::CharClassifier* classifier, const RenderedLine& line,
                                       const std::vector<LabeledCrop>& crops);

// Writes the graph, its ".info" and the settings file into `dir`; the
// settings name the graph as "DATADIR/" + kGraphFile. False on a write error.
bool WriteClassifier(const GlyphModel& model, const std::string& dir);

// Top-1 rate of a classifier over crops, and the confusions (truth, answer)
// with their counts.
struct Evaluation {
  int total = 0;
  int correct = 0;
  // The same over the crops of one glyph or a space (noise crops left out).
  int glyph_total = 0;
  int glyph_correct = 0;
  std::map<std::pair<std::string, std::string>, int> confusions;
  double rate() const { return total > 0 ? static_cast<double>(correct) / total : 0.0; }
  double glyph_rate() const {
    return glyph_total > 0 ? static_cast<double>(glyph_correct) / glyph_total : 0.0;
  }
  void Add(const std::vector<LabeledCrop>& crops, const std::vector<std::string>& answers);
};

}  // namespace glyphs
}  // namespace ocr

#endif  // TOOLS_OCR_MAKE_GLYPH_CLASSIFIER_GLYPH_CLASSIFIER_H_
