// The image region calculator against an outside oracle: Halide's bounds
// inference, compiled in this process, for the same chain of stencils and
// resamplings. Halide computes the exact region each stage needs of its
// input; the calculator must find the same, with left and top floored to
// the network-on-chip block of 4.
#include <string>
#include <vector>

#include "Halide.h"
#include "base/image_region.h"
#include "compiler/mapping/image_region_calculator.h"
#include "compiler/representation/pipeline.h"
#include "compiler/representation/testing/pipeline_builder.h"
#include "gtest/gtest.h"

namespace {

using base::ImageRegion;
using representation_testing::BufferNamed;
using representation_testing::DmaSpec;
using representation_testing::Edge;
using representation_testing::PipelineBuilder;

enum class Op { kStencil, kDown, kUp };

Edge EdgeOf(Op op) {
  switch (op) {
    case Op::kStencil:
      return representation_testing::OffsetEdge(-1, 1, -1, 1);
    case Op::kDown: {
      Edge edge = representation_testing::ScaledEdge(2, 1, 2, 1);
      edge.offset_x[1] = 1;
      edge.offset_y[1] = 1;
      return edge;
    }
    case Op::kUp:
      return representation_testing::ScaledEdge(1, 2, 1, 2);
  }
  return Edge();
}

// Halide's answer: the region of buffer `k` that the ops after it need for
// the output region.
ImageRegion HalideRegion(const std::vector<Op>& ops, size_t k, const ImageRegion& output) {
  Halide::Var x("x"), y("y");
  Halide::ImageParam source(Halide::Int(32), 2, "source");
  Halide::Func current("b" + std::to_string(k));
  current(x, y) = source(x, y);
  for (size_t i = k; i < ops.size(); ++i) {
    Halide::Func next("b" + std::to_string(i + 1));
    switch (ops[i]) {
      case Op::kStencil: {
        Halide::Expr sum = 0;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) sum += current(x + dx, y + dy);
        }
        next(x, y) = sum;
        break;
      }
      case Op::kDown:
        next(x, y) = current(2 * x, 2 * y) + current(2 * x + 1, 2 * y + 1);
        break;
      case Op::kUp:
        // Halide's integer division rounds toward minus infinity, as ours.
        next(x, y) = current(x / 2, y / 2);
        break;
    }
    current = next;
  }
  Halide::Buffer<int32_t> result(nullptr, static_cast<int>(output.right - output.left + 1),
                                 static_cast<int>(output.bottom - output.top + 1));
  result.set_min(static_cast<int>(output.left), static_cast<int>(output.top));
  Halide::Buffer<> needed;
  // Built for AVX2: host detection on this machine's processors lets LLVM
  // pick instructions they lack.
  const Halide::Target target("x86-64-linux-sse41-avx-avx2-f16c-fma");
  current.infer_input_bounds(result, target, {{source, &needed}});
  return ImageRegion(needed.dim(0).min(), needed.dim(0).max(), needed.dim(1).min(),
                     needed.dim(1).max());
}

int64_t FloorTo4(int64_t value) { return value - (((value % 4) + 4) % 4); }

TEST(ImageRegionOracleTest, StencilAndResamplingChainsMatchHalideBoundsInference) {
  struct Case {
    std::vector<Op> ops;
    int32_t origin_x, origin_y;
    int64_t width, height;
  };
  const Case cases[] = {
      {{Op::kStencil, Op::kStencil, Op::kStencil}, 0, 0, 64, 32},
      {{Op::kDown, Op::kStencil, Op::kDown}, 8, 4, 100, 37},
      {{Op::kUp, Op::kStencil, Op::kUp}, -6, -3, 61, 29},
      {{Op::kStencil, Op::kDown, Op::kUp, Op::kStencil}, 13, 7, 50, 21},
      {{Op::kDown, Op::kDown, Op::kUp, Op::kStencil, Op::kUp}, 1, 2, 127, 66},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "ops " << c.ops.size() << " at " << c.origin_x);
    PipelineBuilder b;
    // The input transfer covers every read.
    DmaSpec in;
    in.name = "in";
    in.outside_name = "in_image";
    in.origin_x = -512;
    in.origin_y = -512;
    in.width = 2048;
    in.height = 2048;
    std::vector<PipelineBuffer*> buffers = {b.AddBuffer(BufferNamed("b0"))};
    b.Write(b.AddDmaStage(in), buffers[0]);
    for (size_t i = 0; i < c.ops.size(); ++i) {
      PipelineStage* stage = b.AddComputeStage("s" + std::to_string(i + 1));
      b.Read(stage, buffers.back(), EdgeOf(c.ops[i]));
      buffers.push_back(b.AddBuffer(BufferNamed("b" + std::to_string(i + 1))));
      b.Write(stage, buffers.back());
      stage->GetBufferDependencies()->Reset(stage);
    }
    DmaSpec out = in;
    out.name = "out";
    out.is_input = false;
    out.outside_name = "out_image";
    out.origin_x = c.origin_x;
    out.origin_y = c.origin_y;
    out.width = c.width;
    out.height = c.height;
    b.Read(b.AddDmaStage(out), buffers.back());
    b.Finish();
    ImageRegionCalculator calculator(b.pipeline(), TranslatorOptions());
    calculator.Calculate();

    // The transfer out starts on the block grid, as the calculator puts it.
    const ImageRegion output(FloorTo4(c.origin_x), c.origin_x + c.width - 1, FloorTo4(c.origin_y),
                             c.origin_y + c.height - 1);
    for (size_t k = 0; k < buffers.size(); ++k) {
      SCOPED_TRACE(k);
      ImageRegion expected = HalideRegion(c.ops, k, output);
      expected.left = FloorTo4(expected.left);
      expected.top = FloorTo4(expected.top);
      EXPECT_EQ(buffers[k]->image_region(), expected);
    }
  }
}

}  // namespace
