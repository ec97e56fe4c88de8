// Runs the three hand-designed models and prints what they compute: the
// Sobel responses of a step edge, the classifier's reading of each glyph of
// the font (clean and with one pixel flipped), and the LSTM integrator's
// running sums.
#include <stdio.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "nn/compute_context.h"
#include "nn/compute_graph.h"
#include "nn/ops/hand_models.h"
#include "nn/tensor.h"

namespace {

using norvane::tessel::ComputeContext;
using norvane::tessel::ComputeGraph;
using norvane::tessel::GenericTensor;
using norvane::tessel::Tensor;
namespace hand_models = norvane::tessel::hand_models;

// Each demo block builds its own graph and context and feeds inputs through this helper, which
// copies the values into a new tensor, runs the context and returns its first output. The result
// is a reference into the context, so it must be read before the context's next run or its
// destruction.
const Tensor<float>& Run(ComputeContext* context, int b, int h, int w, int d,
                         const std::vector<float>& values) {
  auto* t = new Tensor<float>;
  // The copy below fills the tensor, so values must hold exactly b * h * w * d floats.
  t->Resize(b, h, w, d, /*skip_copy=*/true);
  std::copy(values.begin(), values.end(), t->data());
  GenericTensor input(t);
  context->ComputeWithTensor({&input});
  return context->GetOutput(0)->Get<float>();
}

}  // namespace

int main() {
  {
    ComputeGraph graph(hand_models::SobelModel());
    std::unique_ptr<ComputeContext> context(graph.NewContext());
    const Tensor<float>& edges =
        Run(context.get(), 1, 5, 6, 1, hand_models::StepImage(false, 5, 6));
    printf("Sobel d/dx, d/dy of a dark-to-bright step between columns 2 and 3:\n");
    for (int y = 0; y < edges.height(); ++y) {
      printf(" ");
      for (int x = 0; x < edges.width(); ++x) {
        // Both responses of a pixel lie side by side: at width 4, pixel y = 1, x = 2 starts at (1
        // * 4 + 2) * 2 = 12.
        const float* v = edges.data() + (y * edges.width() + x) * 2;
        printf("  (%g, %g)", v[0], v[1]);
      }
      printf("\n");
    }
  }
  {
    ComputeGraph graph(hand_models::TemplateClassifier());
    std::unique_ptr<ComputeContext> context(graph.NewContext());
    // Indexed by class number, so the letters must keep the order of kGlyphs.
    const char names[] = "ILTOX";
    printf("Template classifier (glyph: reading, probability):\n");
    for (int c = 0; c < hand_models::kClasses; ++c) {
      // -1 keeps the glyph as drawn; 12 = 2 * 5 + 2 is row 2, column 2.
      for (int flip : {-1, 12}) {
        std::vector<float> pixels = hand_models::GlyphPixels(hand_models::kGlyphs[c]);
        if (flip >= 0) pixels[flip] = 1 - pixels[flip];
        const Tensor<float>& p = Run(context.get(), 1, 5, 5, 1, pixels);
        const int best =
            static_cast<int>(std::max_element(p.data(), p.data() + p.count()) - p.data());
        printf("  %c%s: %c, %.4f\n", names[c], flip >= 0 ? " (centre flipped)" : "", names[best],
               p.data()[best]);
      }
    }
  }
  {
    ComputeGraph graph(hand_models::IntegratorModel());
    std::unique_ptr<ComputeContext> context(graph.NewContext());
    printf("LSTM integrator (input: output):\n");
    // One context serves all steps and carries the state along, so the sums run 0.5, 0.3, 0.6,
    // 0.7, -0.8, 1.2.
    for (float x : {0.5f, -0.2f, 0.3f, 0.1f, -1.5f, 2.0f}) {
      const Tensor<float>& h = Run(context.get(), 1, 1, 1, 1, {x});
      printf("  %g: %.4f\n", x, h.data()[0]);
    }
  }
  return 0;
}
