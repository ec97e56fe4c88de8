// Nodes: the inputs and outputs of a graph. A transfer node describes one
// image parameter that moves between memory (or a MIPI stream) and the IPU;
// an internal node describes the padding of one padding stage. The caller
// owns each node from its creation until OskQuarnDeleteNode; graphs,
// compiled graphs and jobs refer to it by handle without owning it, so it
// must outlive everything made from it.
#ifndef HOST_SW_API_NODE_H_
#define HOST_SW_API_NODE_H_

#include <cstdint>

#include "hardware/interfaces/buffer_description.h"
#include "hardware/interfaces/linebuffer_address.h"
#include "host_sw/api/osk_api.h"

struct OskNode {
  enum Kind : int32_t { kTransferDma = 0, kTransferMipi = 1, kInternal = 2 };
  enum TransferType : int32_t { kTransferRead = 0, kTransferWrite = 1, kTransferReadAndWrite = 2 };

  Kind kind() const { return kind_; }
  TransferType transfer_type() const { return transfer_type_; }
  const OskParameterType& parameter_type() const { return parameter_type_; }
  const OskStorage& storage() const { return storage_; }
  OskConversion conversion() const { return conversion_; }
  const OskBorder& border() const { return border_; }
  int32_t stripe_width() const { return stripe_width_; }
  int32_t dma_stripe_height() const { return dma_stripe_height_; }
  const OskMipiStreamIdentifier& mipi_stream_id() const { return mipi_stream_id_; }
  hardware::BufferDescription& buffer_description(int index) { return buffer_descriptions_[index]; }
  // Transfer nodes only: fatal "kind_ != kInternal" followed by
  // "OskNode::transfer_node_overrides() is invalid data for InternalNodes".
  const OskTransferNodeOverrides& transfer_node_overrides() const;

 private:
  friend OskError OskQuarnCreateTransferNode(const OskCreateTransferNodeInfo* info,
                                             OskNodeHandle* node);
  friend OskError OskQuarnCreateInternalNode(const OskCreatePaddingNodeInfo* info,
                                             OskNodeHandle* node);

  OskParameterType parameter_type_{};
  OskStorage storage_{};
  OskConversion conversion_ = OSK_CONVERT_NONE;
  Kind kind_ = kTransferDma;
  OskBorder border_{};
  int32_t stripe_width_ = 0;
  int32_t dma_stripe_height_ = 0;
  hardware::BufferDescription buffer_descriptions_[2];
  OskMipiStreamIdentifier mipi_stream_id_{};
  TransferType transfer_type_ = kTransferRead;
  OskTransferNodeOverrides transfer_node_overrides_{};
};

// Fills `info` (not null) with the defaults: MEMORY_READ, 4 dimensions of
// ACTUAL_SIZE with extent 0 and min 0 (so a caller must set the extents
// before creating a node), UINT16 element and storage type, LINEAR layout,
// no conversion, a ZERO border and linebuffer_num_consumers -1; everything
// else 0. Returns OSK_SUCCESS.
OskError OskQuarnDefaultCreateTransferNodeInfo(OskCreateTransferNodeInfo* info);
// Validates `info` (fatal on any fault: element type 0-7, at most 4
// ACTUAL_SIZE dimensions of non-zero extent, storage suited to the shape, a
// known conversion, border ZERO, CONSTANT or REPEAT_EDGE, use 0-3,
// dma_stripe_height >= 0) and stores a new transfer node through `node`.
// The MIPI stream id is kept for MIPI nodes only. Returns OSK_SUCCESS.
OskError OskQuarnCreateTransferNode(const OskCreateTransferNodeInfo* info, OskNodeHandle* node);
// Validates `info` (a padding region of exactly 2 MAX_SIZE dimensions of
// non-zero extent, border below REPEAT_WIDE_EDGE; fatal otherwise) and
// stores a new internal node through `node`. Returns OSK_SUCCESS.
OskError OskQuarnCreateInternalNode(const OskCreatePaddingNodeInfo* info, OskNodeHandle* node);
// Frees `node`; null is accepted. Returns OSK_SUCCESS.
OskError OskQuarnDeleteNode(OskNodeHandle node);

// True for DMA and MIPI transfer nodes.
bool IsTransferNode(const OskNode& node);
// The padding a read transfer node or an internal node gives its buffer:
// ZERO -> CONSTANT 0, CONSTANT -> CONSTANT value, REPEAT_EDGE -> PERIODIC 1,
// REPEAT_WIDE_EDGE -> PERIODIC edge width, over the region of the node's
// first two dimensions. Fatal for a write node ("kTransferRead ==
// transfer_type_") and for an unknown border mode.
hardware::PaddingParameter PaddingFromNode(const OskNode& node);

#endif  // HOST_SW_API_NODE_H_
