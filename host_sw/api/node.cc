/*
 * Creates and deletes the nodes of a graph and translates a node's border into buffer padding. The
 * creation functions check the caller's C record and copy its values into a new OskNode, whose
 * private fields they reach as friends. The functions without Quarn in their names forward to
 * their counterparts. PaddingFromNode works from the border and shape stored at creation.
 */
#include "host_sw/api/node.h"

#include <cstring>
#include <type_traits>

#include "base/logging.h"
#include "host_sw/api/validation.h"

namespace {

// The integer a caller stored in an enum field of a C record: a C caller may
// store any value there, and loading one outside the enum's range as the C++
// enum is undefined.
template <typename E>
int64_t StoredValue(const E& field) {
  std::underlying_type_t<E> value;
  // Copies the bytes without loading them as the enum. A negative number stays negative if the
  // underlying type is signed and turns up as a large positive one if it is unsigned; the border
  // checks, which test both ends, refuse either.
  std::memcpy(&value, &field, sizeof value);
  return static_cast<int64_t>(value);
}

}  // namespace

const OskTransferNodeOverrides& OskNode::transfer_node_overrides() const {
  CHECK_NE(kind_, kInternal)
      << "OskNode::transfer_node_overrides() is invalid data for InternalNodes";
  return transfer_node_overrides_;
}

OskError OskQuarnDefaultCreateTransferNodeInfo(OskCreateTransferNodeInfo* info) {
  CHECK(info != nullptr);
  // Zeroing comes first, so fields not named below, such as the stripe width and DMA stripe
  // height, end up as 0.
  std::memset(info, 0, sizeof(*info));
  info->use = OSK_MEMORY_READ;
  info->parameter_type.shape.dimensions = OSK_DIM_MAX;
  for (auto& dim : info->parameter_type.shape.dim) {
    dim.kind = OSK_ACTUAL_SIZE;
    dim.extent = 0;
    dim.min = 0;
  }
  info->parameter_type.element_type = OSK_UINT16;
  info->storage.element_type = OSK_UINT16;
  info->storage.layout = OSK_LAYOUT_LINEAR;
  info->conversion = OSK_CONVERT_NONE;
  info->border.mode = OSK_BORDER_ZERO;
  info->transfer_node_overrides.linebuffer_num_consumers = -1;
  return OSK_SUCCESS;
}

OskError OskQuarnCreateTransferNode(const OskCreateTransferNodeInfo* info, OskNodeHandle* node) {
  CHECK(info != nullptr);
  ValidateParameterType(info->parameter_type, OSK_ACTUAL_SIZE);
  if (!ValidateStorage(info->storage, info->parameter_type.shape)) CHECK(false);
  const int64_t conversion = StoredValue(info->conversion);
  if (conversion != OSK_CONVERT_NONE && conversion != OSK_CONVERT_LOWBITS) {
    CHECK(false);
  }
  // REPEAT_WIDE_EDGE is known to the padding conversion but not offered on
  // transfer nodes.
  const int64_t border = StoredValue(info->border.mode);
  // Accepts everything from 0 up to just below REPEAT_WIDE_EDGE, so the order of the enum matters:
  // a mode added below that value would be let through without a change here.
  if (border < 0 || border >= OSK_BORDER_REPEAT_WIDE_EDGE) CHECK(false);

  auto* created = new OskNode;
  // One use value sets two separate properties, the path (DMA or MIPI) and the direction.
  // OSK_MIPI_WRITE, for example, becomes kTransferMipi with kTransferWrite.
  switch (StoredValue(info->use)) {
    case OSK_MEMORY_READ:
      created->kind_ = OskNode::kTransferDma;
      created->transfer_type_ = OskNode::kTransferRead;
      break;
    case OSK_MEMORY_WRITE:
      created->kind_ = OskNode::kTransferDma;
      created->transfer_type_ = OskNode::kTransferWrite;
      break;
    case OSK_MIPI_READ:
      created->kind_ = OskNode::kTransferMipi;
      created->transfer_type_ = OskNode::kTransferRead;
      break;
    case OSK_MIPI_WRITE:
      created->kind_ = OskNode::kTransferMipi;
      created->transfer_type_ = OskNode::kTransferWrite;
      break;
    default:
      delete created;
      CHECK(false);
  }
  created->parameter_type_ = info->parameter_type;
  created->storage_ = info->storage;
  created->conversion_ = info->conversion;
  created->border_ = info->border;
  created->stripe_width_ = info->stripe_width;
  CHECK_GE(info->dma_stripe_height, 0);
  created->dma_stripe_height_ = info->dma_stripe_height;
  created->transfer_node_overrides_ = info->transfer_node_overrides;
  // A DMA node keeps its zeroed stream id whatever the record holds.
  if (created->kind_ == OskNode::kTransferMipi) created->mipi_stream_id_ = info->mipi_stream_id;
  *node = created;
  return OSK_SUCCESS;
}

OskError OskQuarnCreateInternalNode(const OskCreatePaddingNodeInfo* info, OskNodeHandle* node) {
  CHECK(info != nullptr);
  ValidatePaddingShape(info->padding_region);
  const int64_t border = StoredValue(info->border.mode);
  if (border < 0 || border >= OSK_BORDER_REPEAT_WIDE_EDGE) CHECK(false);
  auto* created = new OskNode;
  // The transfer type is left at its default, kTransferRead. PaddingFromNode depends on this: it
  // refuses other transfer types, so a different default would make it fatal for internal nodes.
  created->kind_ = OskNode::kInternal;
  // The padding region is stored as the parameter shape, which lets PaddingFromNode read transfer
  // and internal nodes in the same way.
  created->parameter_type_.shape = info->padding_region;
  created->parameter_type_.element_type = OSK_INT8;
  created->border_ = info->border;
  *node = created;
  return OSK_SUCCESS;
}

OskError OskQuarnDeleteNode(OskNodeHandle node) {
  delete node;
  return OSK_SUCCESS;
}

OskError OskDefaultCreateTransferNodeInfo(OskCreateTransferNodeInfo* info) {
  return OskQuarnDefaultCreateTransferNodeInfo(info);
}

OskError OskCreateTransferNode(const OskCreateTransferNodeInfo* info, OskNodeHandle* node) {
  return OskQuarnCreateTransferNode(info, node);
}

OskError OskCreateInternalNode(const OskCreatePaddingNodeInfo* info, OskNodeHandle* node) {
  return OskQuarnCreateInternalNode(info, node);
}

OskError OskDeleteNode(OskNodeHandle node) { return OskQuarnDeleteNode(node); }

bool IsTransferNode(const OskNode& node) {
  return node.kind() == OskNode::kTransferDma || node.kind() == OskNode::kTransferMipi;
}

hardware::PaddingParameter PaddingFromNode(const OskNode& node) {
  // The failed check prints its operand expressions, so these two local names are part of the
  // message the header promises; renaming them changes that text.
  constexpr OskNode::TransferType kTransferRead = OskNode::kTransferRead;
  const OskNode::TransferType transfer_type_ = node.transfer_type();
  CHECK_EQ(kTransferRead, transfer_type_);
  hardware::PaddingParameter padding;
  const OskBorder& border = node.border();
  switch (border.mode) {
    // Any border_value in the node is ignored in this mode, so a leftover non-zero value has no
    // effect.
    case OSK_BORDER_ZERO:
      padding.method = hardware::CONSTANT;
      padding.value_or_period = 0;
      break;
    case OSK_BORDER_CONSTANT:
      padding.method = hardware::CONSTANT;
      padding.value_or_period = border.border_value;
      break;
    // Same method as the wide edge below, with the width fixed at 1 and edge_width left unread.
    case OSK_BORDER_REPEAT_EDGE:
      padding.method = hardware::PERIODIC;
      padding.value_or_period = 1;
      break;
    case OSK_BORDER_REPEAT_WIDE_EDGE:
      padding.method = hardware::PERIODIC;
      padding.value_or_period = border.edge_width;
      break;
    default:
      LOG_UNREACHABLE();
  }
  const OskShape& shape = node.parameter_type().shape;
  ValidateShape(shape, OSK_MAX_SIZE);
  padding.padding_region.left = shape.dim[0].min;
  // The right and bottom bounds are inclusive, hence the -1: min -2 with extent 10 covers -2 to 7.
  // Widening the extent first makes the sum a signed 64-bit one, so a negative min keeps its sign
  // and a large extent does not wrap at 32 bits.
  padding.padding_region.right = shape.dim[0].min + static_cast<int64_t>(shape.dim[0].extent) - 1;
  padding.padding_region.top = shape.dim[1].min;
  padding.padding_region.bottom = shape.dim[1].min + static_cast<int64_t>(shape.dim[1].extent) - 1;
  return padding;
}
