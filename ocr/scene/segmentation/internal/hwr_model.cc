/*
 * Runs a float convolutional network over a batch of 320 x 40 inputs and writes 80 x 456 scores
 * per item. Both float entry points end in InvokeFloatSingle, which checks the scratch and builds
 * a short-lived Run; its Network calls the layers in a fixed order, with shapes and weight offsets
 * mostly from the constants table. Intermediate results live in hand-placed regions of the
 * caller's scratch buffer, and a region is reused once its last reader has run. Call order and
 * offsets therefore belong together: moving a step or widening a layer can overwrite data still to
 * be read.
 */
#include "ocr/scene/segmentation/internal/hwr_model.h"

#include <string.h>

#include <cfloat>

#include "ocr/scene/segmentation/kernels/float_kernels.h"

namespace ocr {
namespace scene {
namespace internal {
namespace {

constexpr int kInputRows = 320;
constexpr int kInputColumns = 40;
constexpr size_t kInputFloats = kInputRows * kInputColumns;  // 12800
constexpr int kSteps = 80;
constexpr int kClasses = 456;
constexpr size_t kOutputFloats = kSteps * kClasses;  // 36480

// Layers by their place in the table (run order).
enum Layer {
  kStem = 0,
  kBlockA = 1,  // seven layers: branch 1, 2 first, 2 second, 3 first, 3 second, 4, projection
  kReduction1 = 8,
  kReduction2 = 9,
  kBlockB1 = 10,
  kBlockB2 = 17,
  kCollapse1 = 24,  // four layers
  kCollapse2 = 28,  // two layers
  kSequence1 = 30,
  kSequence2 = 31,
  kSequence3 = 32,
  kOutput1 = 33,
  kOutput2 = 34,
};

// Per-item byte offsets of a four-branch residual block's regions.
struct BlockPlan {
  // Fields may share an offset when their lives do not meet: im2col5 may lie on branch3, which is
  // written later, and projection on branch4, which the concatenation has already read. Input must
  // stay apart from every other field, since the final addition reads it again.
  uint32_t input, branch1, first, branch2, branch3, pool, branch4, im2col5, im2col3, concat,
      projection, output;
};

}  // namespace

// One run over a batch: region addresses are per-item offsets times n.
class HwrModel::Run {
 public:
  Run(const HwrModel& model, void* scratch, int batch)
      : model_(model), c_(model.constants_), base_(static_cast<uint8_t*>(scratch)), n_(batch) {}

  // The product is taken in size_t because 32 bits would wrap: offset 9523200 passes 2^32 at a
  // batch of 452.
  float* At(uint32_t offset) const {
    return reinterpret_cast<float*>(base_ + static_cast<size_t>(offset) * n_);
  }
  size_t Count(size_t per_item) const { return per_item * n_; }

  // Layer `index` of the table over an input of in_rows x in_cols.
  void Conv(int index, const float* in, int in_rows, int in_cols, float* out,
            uint32_t im2col = 0) const {
    const HwrLayer& l = c_.layers[index];
    const kernels::Shape shape{l.in_depth, in_cols, in_rows, n_};
    const kernels::ConvGeometry g{l.kernel_rows, l.kernel_cols, l.stride,   l.pad_rows,
                                  l.pad_cols,    l.out_rows,    l.out_cols, l.out_depth};
    // A caller that leaves out im2col passes offset 0, which can be live data or even the output,
    // as for branch1 of the second block. Leave it out only for a layer whose convolution needs no
    // packing buffer.
    kernels::Conv(in, shape, model_.Tensor<float>(l.filter), model_.Tensor<float>(l.bias), g,
                  l.relu6 ? 0.0f : -FLT_MAX, l.relu6 ? 6.0f : FLT_MAX, At(im2col), out);
  }

  // Uses seven consecutive table layers from `first`, so their order in the table is part of the
  // contract. The four branches keep the grid size, are joined by channel, projected back to the
  // input depth and added to the input.
  void FourBranchBlock(int first, int rows, int cols, const BlockPlan& p) const {
    const HwrLayer* l = c_.layers + first;
    const int depth = l[6].in_depth;  // the projection keeps the block's depth
    const float* x = At(p.input);
    Conv(first, x, rows, cols, At(p.branch1));
    Conv(first + 1, x, rows, cols, At(p.first));
    Conv(first + 2, At(p.first), rows, cols, At(p.branch2), p.im2col5);
    // The `first` region is used twice: branch 2 has finished with it, so the narrow input of
    // branch 3 may replace it.
    Conv(first + 3, x, rows, cols, At(p.first));
    Conv(first + 4, At(p.first), rows, cols, At(p.branch3), p.im2col3);
    kernels::AveragePool3x3(x, {depth, cols, rows, n_}, At(p.pool));
    Conv(first + 5, At(p.pool), rows, cols, At(p.branch4));
    const float* parts[] = {At(p.branch1), At(p.branch2), At(p.branch3), At(p.branch4)};
    const int depths[] = {l[0].out_depth, l[2].out_depth, l[4].out_depth, l[5].out_depth};
    // Must follow all four branches. In the plans used here the joined result lands on the pool
    // region, which branch 4 has read by now.
    kernels::ConcatChannels(parts, depths, 4, Count(static_cast<size_t>(rows) * cols),
                            At(p.concat));
    Conv(first + 6, At(p.concat), rows, cols, At(p.projection));
    kernels::AddRelu6(x, At(p.projection), Count(static_cast<size_t>(rows) * cols * depth),
                      At(p.output));
  }

  // Gated residual block on X in region `x` (0, 1 or 2) of the four regions
  // of T bytes; returns the region of its output.
  int GatedBlock(const HwrGatedBlock& block, int x) const {
    // Bytes per item of one activation: 384 channels give 80 * 384 * 4 = 122880.
    const uint32_t t = static_cast<uint32_t>(kSteps) * block.channels * 4;
    // q and r are two regions other than x and 3, so x survives until the residual addition. For x
    // = 0, 1, 2 the pair (q, r) is (1, 2), (0, 2), (0, 1).
    const int q = x == 0 ? 1 : 0;
    const int r = x == 2 ? 1 : 2;
    const auto region = [&](int i) { return At(i * t); };
    const size_t count = Count(static_cast<size_t>(kSteps) * block.channels);
    const kernels::Shape shape{block.channels, kSteps, 1, n_};
    // Padding by (width - 1) / 2 on a stride of 1 keeps 80 steps for an odd width: width 7 pads 3.
    // An even width would not fit the fixed output size.
    const kernels::ConvGeometry g{1,      block.width,   1, 0, (block.width - 1) / 2, 1,
                                  kSteps, block.channels};
    // Both halves of the block use the same two filters; just the biases differ.
    const float* fa = model_.Tensor<float>(block.filter_a);
    const float* fb = model_.Tensor<float>(block.filter_b);
    const auto conv = [&](const float* in, const float* filter, uint32_t bias, bool relu6,
                          uint32_t im2col, float* out) {
      kernels::Conv(in, shape, filter, model_.Tensor<float>(bias), g, relu6 ? 0.0f : -FLT_MAX,
                    relu6 ? 6.0f : FLT_MAX, At(im2col), out);
    };
    // The packing buffer starts at the lowest region with nothing live from there upwards: region
    // 2 normally, region 3 when region 2 holds x.
    conv(region(x), fa, block.bias_a1, true, (x == 2 ? 3 : 2) * t, region(q));
    conv(region(x), fb, block.bias_b1, false, 3 * t, region(r));
    // Region 3 served as packing space a moment ago and now takes the gate, the logistic of the
    // second convolution, which scales the clamped first one.
    kernels::LogisticArray(region(r), count, region(3));
    kernels::Multiply(region(q), region(3), count, region(r));
    conv(region(r), fa, block.bias_a2, true, 3 * t, region(q));
    // The output goes to region 3 here, so packing moves up to 4 * t, beyond the four regions.
    conv(region(r), fb, block.bias_b2, false, 4 * t, region(3));
    kernels::LogisticArray(region(3), count, region(r));
    kernels::Multiply(region(q), region(r), count, region(3));
    // Writing to q leaves x intact while it is read; the caller must continue from the returned
    // region.
    kernels::AddRelu6(region(x), region(3), count, region(q));
    return q;
  }

  void Network(const float* input, float* output) const {
    // Scale, the zero-width pad (a copy), space-to-depth by 2 and the
    // row/column swap.
    const float scale = *model_.Tensor<float>(c_.input_scale);
    // The input is only read; the steps from here on work in scratch. The two 51200-byte regions
    // at 0 and 51200 are then used in turn, as neither rearrangement can run in place.
    kernels::ScaleFinite(input, scale, Count(kInputFloats), At(0));
    memcpy(At(51200), At(0), sizeof(float) * Count(kInputFloats));
    SpaceToDepth(At(51200), At(0));
    Transpose(At(0), At(51200));

    Conv(kStem, At(51200), 20, 160, At(102400), 3379200);
    // Input takes 102400 to 3379200 (20 * 160 * 256 floats). The 5-wide packing at 5427200 sets
    // the scratch size: 15667200 - 5427200 = 10240000 bytes, or 800 floats per position.
    FourBranchBlock(kBlockA, 20, 160,
                    {102400, 3379200, 4198400, 4608000, 5427200, 6246400, 9523200, 5427200, 6246400,
                     6246400, 9523200, 3379200});
    // Reduction to 10 x 80: a stride-2 convolution beside a 1x1 and max pool.
    Conv(kReduction1, At(3379200), 20, 160, At(0), 6656000);
    // Starts exactly behind the block output (3379200 + 3276800 = 6656000), over the packing space
    // the previous convolution no longer needs.
    Conv(kReduction2, At(3379200), 20, 160, At(6656000));
    kernels::MaxPool3x3Stride2(At(6656000), {256, 160, 20, n_}, 10, 80, At(819200));
    {
      const float* parts[] = {At(0), At(819200)};
      const int depths[] = {256, 256};
      kernels::ConcatChannels(parts, depths, 2, Count(800), At(1638400));
    }
    // The projection at 0 covers branches 1 to 3 and the output covers the concatenation; both are
    // spent by then. The input at 1638400 ends at 3276800, where the pool begins.
    FourBranchBlock(kBlockB1, 10, 80,
                    {1638400, 0, 409600, 614400, 1024000, 3276800, 4915200, 3276800, 3276800,
                     3276800, 0, 3276800});
    // Input and output trade places with the block before: it reads 3276800 and leaves its result
    // at 0, where both collapse branches start.
    FourBranchBlock(kBlockB2, 10, 80,
                    {3276800, 0, 409600, 614400, 1024000, 1433600, 4915200, 4915200, 1433600,
                     1433600, 4915200, 0});
    // Collapse of the 10 rows.
    Conv(kCollapse1, At(0), 10, 80, At(1638400));
    Conv(kCollapse1 + 1, At(1638400), 10, 80, At(2048000), 2293760);
    Conv(kCollapse1 + 2, At(2048000), 6, 80, At(1638400), 2293760);
    Conv(kCollapse1 + 3, At(1638400), 6, 80, At(1884160), 1966080);
    // The second branch reads the block output at 0 again, so nothing in the first branch may
    // write below 1638400.
    Conv(kCollapse2, At(0), 10, 80, At(1966080));
    // The last reader of the block output is done, so its place is reused. Packing at 81920 must
    // stay below 1884160, where the first branch's result waits.
    Conv(kCollapse2 + 1, At(1966080), 10, 80, At(0), 81920);
    {
      const float* parts[] = {At(1884160), At(0)};
      const int depths[] = {256, 256};
      kernels::ConcatChannels(parts, depths, 2, Count(kSteps), At(81920));
    }
    // The sequence stage: three groups of four gated blocks.
    Conv(kSequence1, At(81920), 1, kSteps, At(245760));
    // 245760 is region 2 for 384 channels (2 * 122880). Four blocks then go through regions 2, 0,
    // 1, 0, 1.
    int x = 2;
    for (int b = 0; b < 4; ++b) x = GatedBlock(c_.blocks[b], x);
    // The multiplier is the region size of the group just finished, so it must match that group's
    // channels. x is 1 here, and the 81920 bytes written at 0 end below it.
    Conv(kSequence2, At(x * 122880), 1, kSteps, At(0));
    x = 0;
    for (int b = 4; b < 8; ++b) x = GatedBlock(c_.blocks[b], x);
    // This group went 0, 1, 0, 1, 0. The result is put at 81920, region 2 of the next group's
    // 40960-byte regions.
    Conv(kSequence3, At(x * 81920), 1, kSteps, At(81920));
    x = 2;
    for (int b = 8; b < 12; ++b) x = GatedBlock(c_.blocks[b], x);
    // x is 1 again, so the input is at 40960 and the output at 0 just fits below it.
    Conv(kOutput1, At(x * 40960), 1, kSteps, At(0));
    kernels::TanhArray(At(0), Count(kSteps * 128), At(40960));
    Conv(kOutput2, At(40960), 1, kSteps, output);
  }

 private:
  // Value (2i + dy, 2j + dx) of the 320 x 40 grid goes to row i, column j,
  // channel 2dy + dx of 160 x 20 x 4: two floats at a time.
  void SpaceToDepth(const float* in, float* out) const {
    for (int b = 0; b < n_; ++b) {
      const float* item = in + b * kInputFloats;
      float* dest = out + b * kInputFloats;
      for (int i = 0; i < 160; ++i) {
        for (int dy = 0; dy < 2; ++dy) {
          const float* row = item + (2 * i + dy) * kInputColumns;
          // The 8 bytes are the pair dx = 0, 1. Value (5, 7) has i = 2, dy = 1, j = 3, dx = 1 and
          // goes to float (2 * 20 + 3) * 4 + 3 = 175.
          for (int j = 0; j < 20; ++j) memcpy(dest + (i * 20 + j) * 4 + 2 * dy, row + 2 * j, 8);
        }
      }
    }
  }
  // 160 x 20 x 4 to 20 x 160 x 4. The blob also stores this permutation;
  // only the swap fits the fixed shapes, so the stored values are not read.
  void Transpose(const float* in, float* out) const {
    for (int b = 0; b < n_; ++b) {
      const float* item = in + b * kInputFloats;
      float* dest = out + b * kInputFloats;
      for (int i = 0; i < 160; ++i) {
        // Four channels (16 bytes) move together: cell (3, 2) goes from float 248 to float (2 *
        // 160 + 3) * 4 = 1292.
        for (int j = 0; j < 20; ++j) memcpy(dest + (j * 160 + i) * 4, item + (i * 20 + j) * 4, 16);
      }
    }
  }

  const HwrModel& model_;
  const HwrConstants& c_;
  uint8_t* base_;
  int n_;
};

// The null pointer and 0 stand where a quantized model hands over its bias tensors.
HwrModel::HwrModel(const HwrConstants& constants)
    : CompaxModelBase(
          {constants.model_name, constants.source_file, constants.data_size, nullptr, 0}),
      constants_(constants) {}

// Sizes run from the innermost dimension outwards and strides count elements, so row r, column c
// is at 40 * r + c.
void HwrModel::InputDims(Dims<4>* dims) const {
  *dims = {{1, kInputColumns, kInputRows, 1}, {1, 1, kInputColumns, kInputRows * kInputColumns}};
}

void HwrModel::OutputDimsAt(int index, Dims<4>* dims) const {
  if (index != 0) DieOutOfBounds();
  OutputDims(dims);
}

void HwrModel::OutputDims(Dims<4>* dims) const {
  *dims = {{kClasses, kSteps, 1, 1}, {1, kClasses, kSteps * kClasses, kSteps * kClasses}};
}

bool HwrModel::InvokeFloat(const float* input, float* const* outputs, void* scratch, int batch) {
  return InvokeFloatSingle(input, outputs[0], scratch, batch);
}

bool HwrModel::InvokeFloatSingle(const float* input, float* output, void* scratch, int batch) {
  // 20 * 160 is the largest grid the network convolves. A refusal returns before scratch or output
  // is written.
  if (!ReadyToRun(scratch, batch, 20 * 160)) return false;
  Run(*this, scratch, batch).Network(input, output);
  return true;
}

void HwrModel::FloatQuantization(int32_t* zero_point, float* scale) const {
  *zero_point = 0;
  *scale = 1.0f;
}

}  // namespace internal
}  // namespace scene
}  // namespace ocr
