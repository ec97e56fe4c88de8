// Three hand-designed models made with the model toolkit, whose outputs are
// known: a Sobel edge filter, a template classifier on a small drawn font
// and an LSTM that integrates its input sequence. Tests and the demo run them.
#ifndef NN_OPS_HAND_MODELS_H_
#define NN_OPS_HAND_MODELS_H_

#include <vector>

#include "nn/proto/model.pb.h"

namespace norvane {
namespace tessel {
namespace hand_models {

// Input "image" (B, H, W, 1); output "edges" (B, H - 2, W - 2, 2): the
// horizontal and vertical Sobel responses over VALID 3x3 windows.
ComputeGraphProto SobelModel();
// An h x w image: dark left half and bright right half (values 0 and 1), or
// dark top and bright bottom when `vertical`.
std::vector<float> StepImage(bool vertical, int h, int w);

// The font: five 5x5 glyphs (I, L, T, O, X as '#' and '.' rows), at least
// four pixels apart from each other.
constexpr int kClasses = 5;
extern const char* const kGlyphs[kClasses];
// A glyph's 25 pixels, 1 for ink.
std::vector<float> GlyphPixels(const char* glyph);
// Input "glyph" (B, 5, 5, 1) of pixels in [0, 1]; output "p" (B, 1, 1,
// kClasses): class probabilities, highest for the nearest glyph.
ComputeGraphProto TemplateClassifier();

// Input "x" (B, 1, 1, 1), one step of a sequence per run; output "h": the
// running sum of the inputs of the context's runs (to about 1e-4 relative
// for sums up to a few units).
ComputeGraphProto IntegratorModel();

}  // namespace hand_models
}  // namespace tessel
}  // namespace norvane

#endif  // NN_OPS_HAND_MODELS_H_
