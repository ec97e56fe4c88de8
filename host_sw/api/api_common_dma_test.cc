/*
 * Exercises the DMA and padding helpers on small pipelines assembled with PipelineBuilder. The
 * table-driven tests build a fresh pipeline for each case, while the two fixtures share a builder
 * among the steps of one test. Expected regions are written with inclusive bounds as left, right,
 * top, bottom. Several expectations count log lines, so the verbosity is raised when the
 * executable starts and the log is cleared before the call under test. Fatal checks are covered by
 * death tests that match part of the message.
 */
#include "host_sw/api/api_common_dma.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/vlog_is_on.h"
#include "compiler/representation/program_properties.h"
#include "compiler/representation/testing/pipeline_builder.h"
#include "gtest/gtest.h"
#include "host_sw/api/node.h"
#include "host_sw/api/testing/log_records.h"
#include "host_sw/api/testing/osk_shape.h"
#include "platform/android/log.h"

namespace {

using osk_testing::CountLogged;

using representation_testing::BufferNamed;
using representation_testing::DmaSpec;
using representation_testing::PipelineBuilder;

// The VLOG(1) lines are part of what these helpers promise. Only raised: the
// other tests built into the same executable may have asked for more.
const bool kVerbose =
    (base_logging::SetVerboseLevel(std::max(base_logging::VerboseLevel(), 1)), true);

// Describes a transfer whose operation region starts at the given origin. `is_input` means that
// the stage brings an outside image into pipeline buffers; the tests connect the buffers to match,
// with Write for an input transfer and Read for an output one.
DmaSpec Transfer(const std::string& name, bool is_input, int64_t width = 100, int64_t height = 20,
                 int32_t origin_x = 0, int32_t origin_y = 0) {
  DmaSpec dma;
  dma.name = name;
  dma.is_input = is_input;
  dma.outside_name = name + "_image";
  dma.width = width;
  dma.height = height;
  dma.origin_x = origin_x;
  dma.origin_y = origin_y;
  return dma;
}

TEST(DmaStripeHeightTest, OverrideThenStripeHeightThenDefault) {
  struct Case {
    bool override_sheet;
    int32_t stripe_height;
    int32_t expected;
  };
  // The three sources hold different heights, 6, 8 and 16, so each expected value shows which one
  // was used. The first two cases differ only in the stripe height, which must not matter under an
  // override.
  const Case cases[] = {{true, 8, 6}, {true, 0, 6}, {false, 8, 8}, {false, 0, 16}};
  for (const Case& c : cases) {
    PipelineBuilder b;
    PipelineStage* stage = b.AddDmaStage(Transfer("in", true));
    DmaOperation* dma = stage->dma_operation();
    dma->override_sheet_size = c.override_sheet;
    dma->sheet_width = 32;
    dma->sheet_height = 6;
    dma->dma_stripe_height = c.stripe_height;
    dma->default_sheet_height = 16;
    EXPECT_EQ(DmaStripeHeight(*stage), c.expected) << c.override_sheet << " " << c.stripe_height;
  }
}

TEST(DmaStripeHeightDeathTest, ComputeStageIsFatal) {
  PipelineBuilder b;
  PipelineStage* stage = b.AddComputeStage("k");
  // DmaStripeHeight has no check of its own; the message comes from asking a compute stage for its
  // DMA operation.
  EXPECT_DEATH(DmaStripeHeight(*stage), "Check failed: IsDmaStage\\(\\) ");
}

TEST(DmaSheetDimensionsTest, OverrideOrDefaultNarrowedToFirstOutputBuffer) {
  struct Case {
    bool override_sheet;
    int64_t buffer_width;  // 0: the stage moves a buffer out.
    int32_t expected_width, expected_height;
    bool shrinks;
  };
  const Case cases[] = {
      {false, 0, 64, 4, false},   // Output transfer: the default as it is.
      {true, 0, 48, 2, false},    // Output transfer: the override.
      {false, 200, 64, 4, false}, // A wide buffer leaves the sheet.
      {false, 30, 28, 4, true},   // 30 columns round down to 28.
      {true, 30, 28, 2, true},    // The override narrowed the same way.
      {false, 3, 4, 4, true},     // Never below 4.
      {false, 64, 64, 4, false},  // Equal: unchanged, no line.
  };
  for (const Case& c : cases) {
    // Cleared for each case, because the line counts below would otherwise include lines logged by
    // earlier cases.
    android_log::Clear();
    PipelineBuilder b;
    PipelineStage* stage;
    if (c.buffer_width == 0) {
      stage = b.AddDmaStage(Transfer("out", false));
      PipelineBuffer* buffer = b.AddBuffer(BufferNamed("data"));
      // Reading a buffer gives the stage an input, which is what keeps the narrowing from applying
      // in these cases.
      b.Read(stage, buffer);
    } else {
      stage = b.AddDmaStage(Transfer("in", true));
      PipelineBuffer* first = b.AddBuffer(BufferNamed("data"));
      PipelineBuffer* second = b.AddBuffer(BufferNamed("data2"));
      // Starts at column 10, so an implementation that used the right edge instead of the width
      // would give a different sheet: 30 columns end at 39.
      first->set_image_region(base::ImageRegion(10, 10 + c.buffer_width - 1, 0, 7));
      second->set_image_region(base::ImageRegion(0, 1, 0, 7));  // Only the first counts.
      b.Write(stage, first);
      b.Write(stage, second);
    }
    stage->dma_operation()->override_sheet_size = c.override_sheet;
    // Set in every case but effective only with the override flag, so the cases without it also
    // show that a stored sheet size alone is ignored.
    stage->dma_operation()->sheet_width = 48;
    stage->dma_operation()->sheet_height = 2;
    CoordinatePair sheet;
    // The default sheet is 64 x 4. None of these stages is a MIPI transfer, so the `true` for
    // `mipi_is_input` has no influence.
    ComputeDmaSheetDimensions(*stage, true, CoordinatePair{64, 4}, &sheet);
    EXPECT_EQ(sheet.x, c.expected_width) << c.buffer_width;
    EXPECT_EQ(sheet.y, c.expected_height) << c.buffer_width;
    // Where nothing shrinks, the search is for the unchanged width and must find no line. This
    // covers the equal case, in which a comparison that allowed equality would log.
    EXPECT_EQ(CountLogged("Shrinking sheet width to " + std::to_string(c.expected_width)),
              c.shrinks ? 1 : 0)
        << c.buffer_width;
  }
}

TEST(DmaSheetDimensionsDeathTest, NullOutputIsFatal) {
  PipelineBuilder b;
  PipelineStage* stage = b.AddDmaStage(Transfer("in", true));
  // The pointer is checked before the stage is looked at, so the stage needs no buffers here.
  EXPECT_DEATH(ComputeDmaSheetDimensions(*stage, true, CoordinatePair{64, 4}, nullptr),
               "Check failed: sheet_dimensions != nullptr ");
}

class DmaChannelRegionsTest : public ::testing::Test {
 protected:
  // An output transfer of a 100 x 20 image at (8, 4) reading `count` buffers.
  PipelineStage* OutputStage(int count, const std::vector<base::ImageRegion>& buffer_regions) {
    // The operation region is columns 8 to 107 and rows 4 to 23. Tests that expect success choose
    // buffer regions that include the part assigned to them.
    PipelineStage* stage = b_.AddDmaStage(Transfer("out", false, 100, 20, 8, 4));
    for (int i = 0; i < count; ++i) {
      PipelineBuffer* buffer = b_.AddBuffer(BufferNamed("data" + std::to_string(i)));
      buffer->set_image_region(buffer_regions[i]);
      b_.Read(stage, buffer);
    }
    return stage;
  }
  // Owned by the fixture, so the stages returned by OutputStage remain usable for the whole test.
  PipelineBuilder b_;
};

TEST_F(DmaChannelRegionsTest, OneInputBufferTakesTheOperationRegion) {
  // The buffer is larger than the operation region on every side, which shows that the result
  // comes from the operation and not from the buffer.
  PipelineStage* stage = OutputStage(1, {base::ImageRegion(0, 127, 0, 31)});
  // Equal to the operation region, so the shift is zero and the first expectation sees the region
  // unmoved.
  stage->set_image_region(base::ImageRegion(8, 107, 4, 23));
  std::vector<DmaChannelRegion> regions = ComputeDmaChannelRegions(stage);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].buffer, stage->input_buffers()[0]);
  EXPECT_EQ(regions[0].region, base::ImageRegion(8, 107, 4, 23));

  // A stage region away from the union moves left and top only.
  stage->set_image_region(base::ImageRegion(0, 99, 0, 19));
  regions = ComputeDmaChannelRegions(stage);
  // The shift is 0 - 8 columns and 0 - 4 rows, taking left from 8 to 0 and top from 4 to 0.
  EXPECT_EQ(regions[0].region, base::ImageRegion(0, 107, 0, 23));
}

TEST_F(DmaChannelRegionsTest, SeveralInputBuffersSplitTheRegion) {
  PipelineStage* stage =
      OutputStage(2, {base::ImageRegion(0, 63, 0, 31), base::ImageRegion(40, 127, 0, 31)});
  stage->set_image_region(base::ImageRegion(8, 107, 4, 23));
  // Both values are needed as soon as there are two buffers; FaultsAreFatal covers leaving them
  // unset.
  stage->dma_operation()->split_width = 50;
  stage->dma_operation()->split_boundary = 16;
  const std::vector<DmaChannelRegion> regions = ComputeDmaChannelRegions(stage);
  ASSERT_EQ(regions.size(), 2u);
  // 8 + 50 rounded up to 16 is 64: columns 8-63, then 64-107.
  EXPECT_EQ(regions[0].region, base::ImageRegion(8, 63, 4, 23));
  EXPECT_EQ(regions[1].region, base::ImageRegion(64, 107, 4, 23));
}

TEST_F(DmaChannelRegionsTest, InputTransferWidensAndCutsOutputRegions) {
  // The origin 6 is not a multiple of 4, so the left limit used for cutting becomes 4, while the
  // right one stays at 6 + 100 - 1 = 105.
  PipelineStage* stage = b_.AddDmaStage(Transfer("in", true, 100, 20, 6, 0));
  const base::ImageRegion buffer_regions[] = {base::ImageRegion(6, 30, 0, 9),
                                              base::ImageRegion(50, 104, 2, 9)};
  for (int i = 0; i < 2; ++i) {
    PipelineBuffer* buffer = b_.AddBuffer(BufferNamed("data" + std::to_string(i)));
    buffer->set_image_region(buffer_regions[i]);
    b_.Write(stage, buffer);
  }
  // The union starts at (6, 0); the stage at (10, 3).
  stage->set_image_region(base::ImageRegion(10, 105, 3, 19));
  const std::vector<DmaChannelRegion> regions = ComputeDmaChannelRegions(stage);
  ASSERT_EQ(regions.size(), 2u);
  // 6-30 widens to 6-33; inside the operation region 4-105; moved by 4, 3.
  EXPECT_EQ(regions[0].region, base::ImageRegion(10, 33, 3, 9));
  // 50-104 widens to 50-105, the operation's last column.
  EXPECT_EQ(regions[1].region, base::ImageRegion(54, 105, 5, 9));
}

TEST_F(DmaChannelRegionsTest, FaultsAreFatal) {
  PipelineStage* compute = b_.AddComputeStage("k");
  // A death test runs its statement in a child process, so the fixture stays usable for the checks
  // that follow.
  EXPECT_DEATH(ComputeDmaChannelRegions(compute), "Check failed: stage->IsDmaStage\\(\\) ");

  PipelineStage* split =
      OutputStage(2, {base::ImageRegion(0, 127, 0, 31), base::ImageRegion(0, 127, 0, 31)});
  split->set_image_region(base::ImageRegion(8, 107, 4, 23));
  // Neither split value is set yet, and the width is checked first. Setting it afterwards lets the
  // second call reach the check on the boundary.
  EXPECT_DEATH(ComputeDmaChannelRegions(split), "split_width > 0");
  split->dma_operation()->split_width = 50;
  EXPECT_DEATH(ComputeDmaChannelRegions(split), "split_boundary > 0");
}

TEST_F(DmaChannelRegionsTest, InputBufferNotIncludingItsRegionIsFatal) {
  // The buffer ends at column 50 but the operation reaches column 107, so the single channel is
  // not covered.
  PipelineStage* stage = OutputStage(1, {base::ImageRegion(8, 50, 4, 23)});
  stage->set_image_region(base::ImageRegion(8, 107, 4, 23));
  EXPECT_DEATH(ComputeDmaChannelRegions(stage),
               "Check failed: input_buffer->image_region\\(\\).DoesInclude\\(channel_region\\) "
               "Buffer region: \\(8,50:4,23\\), channel region: \\(8,107:4,23\\)");
}

TEST_F(DmaChannelRegionsTest, InvalidResultIsFatal) {
  // An output buffer right of the operation region has no columns left.
  PipelineStage* stage = b_.AddDmaStage(Transfer("in", true, 16, 20, 0, 0));
  PipelineBuffer* buffer = b_.AddBuffer(BufferNamed("data"));
  // 21 columns widen to 24, giving 40 to 63. The operation covers columns 0 to 15, so the
  // intersection runs from 40 to 15 and is invalid.
  buffer->set_image_region(base::ImageRegion(40, 60, 0, 9));
  b_.Write(stage, buffer);
  // Matches the buffer region, so the shift is zero and the empty intersection alone causes the
  // failure.
  stage->set_image_region(base::ImageRegion(40, 60, 0, 9));
  EXPECT_DEATH(ComputeDmaChannelRegions(stage), "Check failed: channel_region.IsValid\\(\\) ");
}

class NodePaddingsTest : public ::testing::Test {
 protected:
  // The node helpers below record each handle in `nodes_`, and the fixture deletes them here, so
  // tests must not delete nodes themselves.
  ~NodePaddingsTest() override {
    for (OskNodeHandle node : nodes_) OskQuarnDeleteNode(node);
  }
  OskNode* TransferNode(OskParameterUse use, OskBorderMode mode, int32_t value) {
    OskCreateTransferNodeInfo info;
    // Fills in the defaults first; the assignments below then override only what these tests
    // depend on. Reversing the order would lose them.
    OskQuarnDefaultCreateTransferNodeInfo(&info);
    info.use = use;
    info.parameter_type.shape = osk_testing::Shape({64, 32});
    info.border = {mode, value, 0};
    OskNodeHandle node = nullptr;
    OskQuarnCreateTransferNode(&info, &node);
    nodes_.push_back(node);
    return node;
  }
  OskNode* InternalNode(int32_t value) {
    OskCreatePaddingNodeInfo info{};
    // Uses MAX_SIZE for both dimensions with non-zero extents, as ValidatePaddingShape requires of
    // a padding region. The extents 10 and 20 reappear in the expectations as the inclusive region
    // 0 to 9 by 0 to 19.
    info.padding_region = osk_testing::Shape({10, 20}, {}, OSK_MAX_SIZE);
    info.border = {OSK_BORDER_CONSTANT, value, 0};
    OskNodeHandle node = nullptr;
    OskQuarnCreateInternalNode(&info, &node);
    nodes_.push_back(node);
    return node;
  }
  // in (DMA) -> input -> k -> mid.splitted_one, mid.splitted_two -> j -> out.
  void BuildPipeline() {
    // The writers matter most here: `input` is written by a DMA stage, while both halves of `mid`
    // and `output` are written by compute stages. That decides which kind of node each buffer
    // accepts.
    PipelineStage* in = b_.AddDmaStage(Transfer("in", true));
    PipelineStage* k = b_.AddComputeStage("k");
    PipelineStage* j = b_.AddComputeStage("j");
    PipelineStage* out = b_.AddDmaStage(Transfer("out", false));
    PipelineBuffer* input = b_.AddBuffer(BufferNamed("input"));
    PipelineBuffer* one = b_.AddBuffer(BufferNamed("mid.splitted_one"));
    PipelineBuffer* two = b_.AddBuffer(BufferNamed("mid.splitted_two"));
    PipelineBuffer* output = b_.AddBuffer(BufferNamed("output"));
    b_.Write(in, input);
    b_.Read(k, input);
    b_.Write(k, one);
    b_.Write(k, two);
    b_.Read(j, one);
    b_.Read(j, two);
    b_.Write(j, output);
    b_.Read(out, output);
    b_.Finish();
  }
  PipelineBuilder b_;
  std::vector<OskNodeHandle> nodes_;
};

TEST_F(NodePaddingsTest, NodesGivePaddingsBySplitNameFirstNameAndReadNodesOnly) {
  BuildPipeline();
  OskNode* read = TransferNode(OSK_MEMORY_READ, OSK_BORDER_CONSTANT, 7);
  // Has the same name as `read` in the call below but the value 9, so finding 7 on the buffer
  // proves that the first node was kept.
  OskNode* read_again = TransferNode(OSK_MEMORY_READ, OSK_BORDER_CONSTANT, 9);
  OskNode* write = TransferNode(OSK_MEMORY_WRITE, OSK_BORDER_ZERO, 0);
  OskNode* internal = InternalNode(3);
  // The write node comes first under "output": left out, so output keeps no
  // padding instead of failing on a write node.
  b_.buffer("output")->SetPadding({hardware::CONSTANT, 5, base::ImageRegion()});
  // Dropped here so that the counts at the end cover only the lines logged by the call below.
  android_log::Clear();
  // The two vectors are matched by position. The last node is registered as plain "mid", the name
  // both halves reduce to once their suffixes are stripped.
  ApplyNodePaddings({write, read, read_again, internal}, {"output", "input", "input", "mid"},
                    b_.pipeline());
  EXPECT_EQ(b_.buffer("input")->padding().method, hardware::CONSTANT);
  EXPECT_EQ(b_.buffer("input")->padding().value_or_period, 7);
  for (const char* half : {"mid.splitted_one", "mid.splitted_two"}) {
    EXPECT_EQ(b_.buffer(half)->padding().method, hardware::CONSTANT) << half;
    EXPECT_EQ(b_.buffer(half)->padding().value_or_period, 3) << half;
    EXPECT_EQ(b_.buffer(half)->padding().padding_region, base::ImageRegion(0, 9, 0, 19)) << half;
  }
  // The CONSTANT padding set before the call is gone: a buffer without a usable node is reset, not
  // left as it was.
  EXPECT_EQ(b_.buffer("output")->padding().method, hardware::DO_NOT_PAD);
  EXPECT_EQ(CountLogged("Find padding parameter in Osknode for buffer input: "), 1);
  EXPECT_EQ(CountLogged("Find padding parameter in Osknode for buffer mid.splitted_two: "), 1);
  // No line is logged for `output`, which confirms that the write node was never looked up as its
  // match.
  EXPECT_EQ(CountLogged("Find padding parameter in Osknode for buffer output"), 0);
}

TEST_F(NodePaddingsTest, PaddingMethodOptionAppliedAfterNodes) {
  // Attaches the option to the program of stage `k`, which reads `input`. It asks for a repeating
  // border on that buffer.
  BuildPipeline();
  b_.program("k")->properties().MutableStringProperty(
      representation::kTranslatorOptionEnforcePaddingMethod)->push_back("input:repeat");
  OskNode* read = TransferNode(OSK_MEMORY_READ, OSK_BORDER_CONSTANT, 7);
  ApplyNodePaddings({read}, {"input"}, b_.pipeline());
  // The node alone would have given CONSTANT with the value 7. PERIODIC with 1 shows that the
  // option is applied after the nodes and replaces the value along with the method.
  EXPECT_EQ(b_.buffer("input")->padding().method, hardware::PERIODIC);
  EXPECT_EQ(b_.buffer("input")->padding().value_or_period, 1);
}

TEST_F(NodePaddingsTest, NodeKindMustMatchTheWriter) {
  BuildPipeline();
  OskNode* read = TransferNode(OSK_MEMORY_READ, OSK_BORDER_ZERO, 0);
  OskNode* internal = InternalNode(0);
  // `input` is written by the DMA stage, so an internal node under its name must fail.
  EXPECT_DEATH(ApplyNodePaddings({internal}, {"input"}, b_.pipeline()),
               "Check failed: IsTransferNode\\(\\*node\\) ");
  // The reverse case: the halves of `mid` are written by a compute stage and reject a transfer
  // node. `input` has no node in this call, so it passes without a check. The message reads
  // kInternal because ApplyNodePaddings compares with a local constant of that name.
  EXPECT_DEATH(ApplyNodePaddings({read}, {"mid"}, b_.pipeline()), "node->kind\\(\\) == kInternal");
}

}  // namespace
