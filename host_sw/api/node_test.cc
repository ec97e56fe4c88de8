/*
 * Checks how transfer and internal nodes are built from their info structs, and how a node's
 * border turns into hardware padding. Most tests fill an info, create a node through the C entry
 * points, read it back through its accessors and delete it. Bad infos are covered by death tests,
 * because a refusal ends the process instead of returning an OskError. A death test runs its
 * statement in a child process, so the parent's variables keep their values from one check to the
 * next.
 */
#include "host_sw/api/node.h"

#include <cstring>

#include "gtest/gtest.h"
#include "host_sw/api/testing/osk_shape.h"

namespace {

// A default info made valid: 2 dimensions of 64 x 32.
OskCreateTransferNodeInfo ValidInfo() {
  OskCreateTransferNodeInfo info;
  OskQuarnDefaultCreateTransferNodeInfo(&info);
  // The default states 4 dimensions of extent 0, which creation refuses. With the count lowered to
  // 2, entries 2 and 3 may keep their zero extents, since they no longer count.
  info.parameter_type.shape.dimensions = 2;
  info.parameter_type.shape.dim[0].extent = 64;
  info.parameter_type.shape.dim[1].extent = 32;
  return info;
}

TEST(NodeTest, DefaultInfo) {
  OskCreateTransferNodeInfo info;
  // Prefilling with a nonzero pattern makes the checks below prove that the call writes each
  // field: one it skipped would read back as 0x5a bytes, not as a lucky 0.
  std::memset(&info, 0x5a, sizeof(info));
  EXPECT_EQ(OskQuarnDefaultCreateTransferNodeInfo(&info), OSK_SUCCESS);
  EXPECT_EQ(info.use, OSK_MEMORY_READ);
  EXPECT_EQ(info.parameter_type.shape.dimensions, 4u);
  for (const auto& dim : info.parameter_type.shape.dim) {
    EXPECT_EQ(dim.kind, OSK_ACTUAL_SIZE);
    EXPECT_EQ(dim.extent, 0u);
    EXPECT_EQ(dim.min, 0);
  }
  EXPECT_EQ(info.parameter_type.element_type, OSK_UINT16);
  EXPECT_EQ(info.storage.element_type, OSK_UINT16);
  EXPECT_EQ(info.storage.layout, OSK_LAYOUT_LINEAR);
  EXPECT_EQ(info.border.mode, OSK_BORDER_ZERO);
  EXPECT_EQ(info.mipi_stream_id.interface_id, 0);
  EXPECT_EQ(info.dma_stripe_height, 0);
  EXPECT_EQ(info.transfer_node_overrides.skip_configure_dma, 0);
  // -1, unlike the zeros around it, so a default info differs from a zero-filled one.
  EXPECT_EQ(info.transfer_node_overrides.linebuffer_num_consumers, -1);
}

TEST(NodeTest, UseGivesKindAndTransferType) {
  struct Case {
    OskParameterUse use;
    OskNode::Kind kind;
    OskNode::TransferType type;
    // True for the MIPI uses. A DMA node reads back a zeroed id even when the info carried one.
    bool keeps_mipi_id;
  };
  const Case cases[] = {
      {OSK_MEMORY_READ, OskNode::kTransferDma, OskNode::kTransferRead, false},
      {OSK_MEMORY_WRITE, OskNode::kTransferDma, OskNode::kTransferWrite, false},
      {OSK_MIPI_READ, OskNode::kTransferMipi, OskNode::kTransferRead, true},
      {OSK_MIPI_WRITE, OskNode::kTransferMipi, OskNode::kTransferWrite, true},
  };
  for (const Case& c : cases) {
    OskCreateTransferNodeInfo info = ValidInfo();
    info.use = c.use;
    // Every row gets the same id, so the DMA rows show it being dropped: interface 2 goes in and 0
    // comes back.
    info.mipi_stream_id = {2, 1, 0x2b};
    info.stripe_width = 128;
    info.dma_stripe_height = 0;  // 0 is accepted.
    info.border = {OSK_BORDER_CONSTANT, 7, 0};
    info.transfer_node_overrides.skip_configure_dma = 1;
    OskNodeHandle node = nullptr;
    ASSERT_EQ(OskQuarnCreateTransferNode(&info, &node), OSK_SUCCESS);
    ASSERT_NE(node, nullptr);
    // The streamed use is printed on failure and tells which row of the table broke.
    EXPECT_EQ(node->kind(), c.kind) << c.use;
    EXPECT_EQ(node->transfer_type(), c.type) << c.use;
    EXPECT_EQ(node->mipi_stream_id().interface_id, c.keeps_mipi_id ? 2 : 0) << c.use;
    EXPECT_EQ(node->mipi_stream_id().data_type, c.keeps_mipi_id ? 0x2b : 0) << c.use;
    EXPECT_EQ(node->stripe_width(), 128);
    EXPECT_EQ(node->border().border_value, 7);
    EXPECT_EQ(node->parameter_type().shape.dim[0].extent, 64u);
    EXPECT_EQ(node->transfer_node_overrides().skip_configure_dma, 1);
    // ValidInfo leaves this at its default, so -1 here shows that the overrides are taken over
    // from the info, not reset to 0.
    EXPECT_EQ(node->transfer_node_overrides().linebuffer_num_consumers, -1);
    EXPECT_EQ(OskQuarnDeleteNode(node), OSK_SUCCESS);
  }
  // Deleting a null handle succeeds, so cleanup code needs no null check of its own.
  EXPECT_EQ(OskQuarnDeleteNode(nullptr), OSK_SUCCESS);
}

TEST(NodeDeathTest, TransferNodeRefusals) {
  OskCreateTransferNodeInfo unchanged;
  OskQuarnDefaultCreateTransferNodeInfo(&unchanged);
  // Stays null throughout: each creation below happens in a child process that dies, so there is
  // nothing to delete at the end.
  OskNodeHandle node = nullptr;
  // The default has 4 dimensions of extent 0: the caller must set them.
  EXPECT_DEATH(OskQuarnCreateTransferNode(&unchanged, &node), "Check failed: false extent=0");

  // The info is rebuilt before each change, so that every refusal has a single cause.
  OskCreateTransferNodeInfo info = ValidInfo();
  // A valid enumerator, but one that no transfer node can be created with.
  info.use = OSK_MIPI_READ_MEMORY_WRITE;
  EXPECT_DEATH(OskQuarnCreateTransferNode(&info, &node), "Check failed: false");
  info = ValidInfo();
  info.border.mode = OSK_BORDER_REPEAT_WIDE_EDGE;
  EXPECT_DEATH(OskQuarnCreateTransferNode(&info, &node), "Check failed");
  info = ValidInfo();
  // The largest refused value, as the test above shows 0 being accepted.
  info.dma_stripe_height = -1;
  EXPECT_DEATH(OskQuarnCreateTransferNode(&info, &node),
               "Check failed: info->dma_stripe_height >= 0");
  info = ValidInfo();
  // One past OSK_CONVERT_LOWBITS, the last enumerator, hence the cast.
  info.conversion = static_cast<OskConversion>(2);
  EXPECT_DEATH(OskQuarnCreateTransferNode(&info, &node), "Check failed");
  info = ValidInfo();
  info.parameter_type.element_type = OSK_UINT10;
  EXPECT_DEATH(OskQuarnCreateTransferNode(&info, &node), "Check failed: false");
  info = ValidInfo();
  info.storage.layout = OSK_LAYOUT_LINEAR_TILED_4X4;
  EXPECT_DEATH(OskQuarnCreateTransferNode(&info, &node), "Check failed");
  EXPECT_DEATH(OskQuarnCreateTransferNode(nullptr, &node), "Check failed: info != nullptr");
  EXPECT_DEATH(OskQuarnDefaultCreateTransferNodeInfo(nullptr), "Check failed: info != nullptr");
}

TEST(NodeDeathTest, InternalNodes) {
  // Zero-initialised, because no default call for a padding info is used here; dim[2] and dim[3]
  // stay zero and are not counted.
  OskCreatePaddingNodeInfo info{};
  info.padding_region.dimensions = 2;
  info.padding_region.dim[0] = {OSK_MAX_SIZE, 100, -8};
  info.padding_region.dim[1] = {OSK_MAX_SIZE, 50, 0};
  info.border = {OSK_BORDER_REPEAT_EDGE, 0, 0};
  OskNodeHandle node = nullptr;
  ASSERT_EQ(OskQuarnCreateInternalNode(&info, &node), OSK_SUCCESS);
  EXPECT_EQ(node->kind(), OskNode::kInternal);
  EXPECT_EQ(node->parameter_type().shape.dim[0].min, -8);
  EXPECT_EQ(node->border().mode, OSK_BORDER_REPEAT_EDGE);
  // Overrides exist only for transfer nodes, so reading them from an internal node is fatal. In
  // the pattern, .* skips the text between the condition and the message, and the parentheses are
  // escaped to match literally.
  EXPECT_DEATH(node->transfer_node_overrides(),
               "Check failed: kind_ != kInternal .*OskNode::transfer_node_overrides\\(\\) is "
               "invalid data for InternalNodes");
  // The handle dangles from here on, but the calls below only take its address as an out-argument.
  OskQuarnDeleteNode(node);

  OskCreatePaddingNodeInfo three = info;
  three.padding_region.dimensions = 3;
  // The third dimension is well formed in itself, so the count of 3 is what gets refused.
  three.padding_region.dim[2] = {OSK_MAX_SIZE, 1, 0};
  EXPECT_DEATH(OskQuarnCreateInternalNode(&three, &node), "shape_to_check.dimensions=3");
  OskCreatePaddingNodeInfo actual = info;
  // The kind that a transfer node's default shape uses is refused for a padding region.
  actual.padding_region.dim[1].kind = OSK_ACTUAL_SIZE;
  EXPECT_DEATH(OskQuarnCreateInternalNode(&actual, &node), "Check failed: false");
  OskCreatePaddingNodeInfo empty = info;
  empty.padding_region.dim[0].extent = 0;
  EXPECT_DEATH(OskQuarnCreateInternalNode(&empty, &node), "Check failed: false extent=0");
  OskCreatePaddingNodeInfo wide = info;
  wide.border.mode = OSK_BORDER_REPEAT_WIDE_EDGE;
  EXPECT_DEATH(OskQuarnCreateInternalNode(&wide, &node), "Check failed");
}

class NodePaddingTest : public ::testing::Test {
 protected:
  // Builds a node over a 64 x 32 region that starts at (-4, 2); despite its name, `use` can make
  // it a write node. Border value 9 and edge width 3 differ from each other and from the expected
  // 0 and 1, so a test can tell which one reached the padding. The caller must delete the node.
  OskNodeHandle MakeReadNode(OskBorderMode mode, OskParameterUse use = OSK_MEMORY_READ) {
    OskCreateTransferNodeInfo info;
    OskQuarnDefaultCreateTransferNodeInfo(&info);
    info.use = use;
    info.parameter_type.shape = osk_testing::Shape({64, 32});
    info.parameter_type.shape.dim[0].min = -4;
    info.parameter_type.shape.dim[1].min = 2;
    info.border = {mode, 9, 3};
    OskNodeHandle node = nullptr;
    OskQuarnCreateTransferNode(&info, &node);
    return node;
  }
};

TEST_F(NodePaddingTest, BorderModesBecomePaddings) {
  struct Case {
    OskBorderMode mode;
    hardware::PaddingMethod method;
    int32_t value;
  };
  // ZERO gives 0 although the node's border value is 9, CONSTANT passes the 9 on, and REPEAT_EDGE
  // becomes a period of 1 whatever the edge width of 3 says.
  const Case cases[] = {
      {OSK_BORDER_ZERO, hardware::CONSTANT, 0},
      {OSK_BORDER_CONSTANT, hardware::CONSTANT, 9},
      {OSK_BORDER_REPEAT_EDGE, hardware::PERIODIC, 1},
  };
  for (const Case& c : cases) {
    OskNodeHandle node = MakeReadNode(c.mode);
    EXPECT_TRUE(IsTransferNode(*node));
    const hardware::PaddingParameter p = PaddingFromNode(*node);
    EXPECT_EQ(p.method, c.method) << c.mode;
    EXPECT_EQ(p.value_or_period, c.value) << c.mode;
    // The bounds are inclusive, first and last of dimension 0 and then of dimension 1: -4 + 64 - 1
    // = 59 and 2 + 32 - 1 = 33.
    EXPECT_EQ(p.padding_region, base::ImageRegion(-4, 59, 2, 33));
    OskQuarnDeleteNode(node);
  }

  // An internal node may carry the wide edge, which reads its edge width.
  OskCreatePaddingNodeInfo info{};
  info.padding_region = osk_testing::Shape({10, 20}, {}, OSK_MAX_SIZE);
  info.border = {OSK_BORDER_REPEAT_EDGE, 0, 5};
  OskNodeHandle internal = nullptr;
  OskQuarnCreateInternalNode(&info, &internal);
  EXPECT_FALSE(IsTransferNode(*internal));
  const hardware::PaddingParameter p = PaddingFromNode(*internal);
  EXPECT_EQ(p.method, hardware::PERIODIC);
  // With no minimums passed to Shape, both dimensions start at 0, so extents 10 and 20 end at 9
  // and 19.
  EXPECT_EQ(p.padding_region, base::ImageRegion(0, 9, 0, 19));
  OskQuarnDeleteNode(internal);
}

TEST_F(NodePaddingTest, WriteNodeHasNoPadding) {
  OskNodeHandle node = MakeReadNode(OSK_BORDER_ZERO, OSK_MEMORY_WRITE);
  // Padding is defined for reads only. The message prints both sides of the comparison:
  // kTransferRead is 0 and this node's type is 1.
  EXPECT_DEATH(PaddingFromNode(*node),
               "Check failed: kTransferRead == transfer_type_ \\(0 vs. 1\\)");
  // Still needed, as only the child process died and the parent's node is alive.
  OskQuarnDeleteNode(node);
}

}  // namespace
