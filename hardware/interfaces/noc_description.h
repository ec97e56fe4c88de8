// The network on chip that joins the stencil processors, the line-buffer pools
// and the DMA engine. Node k is stencil processor k (k >= kFirstStpId) and
// line-buffer pool k; node 0 is the DMA engine, the only DMA id accepted.
// Every violated precondition is a fatal check.
#ifndef HARDWARE_INTERFACES_NOC_DESCRIPTION_H_
#define HARDWARE_INTERFACES_NOC_DESCRIPTION_H_

#include <cstdint>
#include <utility>
#include <vector>

namespace hardware {

constexpr int32_t kFirstStpId = 1;

// One hop of a path: the node left and the node entered.
using NocHop = std::pair<int32_t, int32_t>;

class NocDescription {
 public:
  NocDescription() = default;
  NocDescription(const NocDescription&) = default;
  NocDescription& operator=(const NocDescription&) = default;
  virtual ~NocDescription() = default;

  // A new description of the same concrete class with the same node count and
  // clockwise ids; the caller owns it.
  virtual NocDescription* Clone() const = 0;

  // Hops between two nodes plus one. Need num_noc_nodes_ > 0,
  // kFirstStpId <= stp_id < num_noc_nodes_, lbp_id < num_noc_nodes_.
  virtual int32_t GetStpToLbpCost(int32_t stp_id, int32_t lbp_id) const = 0;
  virtual int32_t GetLbpToStpCost(int32_t lbp_id, int32_t stp_id) const = 0;
  // As above for the DMA engine; needs dma_id == 0.
  virtual int32_t GetDmaToLbpCost(int32_t dma_id, int32_t lbp_id) const = 0;
  virtual int32_t GetLbpToDmaCost(int32_t lbp_id, int32_t dma_id) const = 0;

  // Hop count between two nodes; both ids must be non-negative.
  virtual int32_t GetNocDistance(int32_t noc1, int32_t noc2) const = 0;

  // The node of stencil processor `stp_id`.
  virtual int32_t GetComputeNodeId(int32_t stp_id) const = 0;

  // The first of `num_slices` consecutive pools that a line buffer wanted at
  // `pool_id` occupies, out of `num_storage_nodes` pools.
  virtual int32_t GetBasePoolId(int32_t pool_id, int32_t num_slices,
                                int32_t num_storage_nodes) const = 0;

  // The hops from `from` to `to`; empty when from == to or when `from` is not
  // a node. Needs InitializeClockwiseIds() to have run and `to` to be a node.
  virtual std::vector<NocHop> GetNocPath(int32_t from, int32_t to) const = 0;

  // Rebuilds clockwise_ids_ from num_noc_nodes_. Does nothing here.
  virtual void InitializeClockwiseIds() {}

  const std::vector<int32_t>& clockwise_ids() const { return clockwise_ids_; }

  // Written directly by the creator, before InitializeClockwiseIds().
  int32_t num_noc_nodes_ = 0;

 protected:
  // Two laps of the ring in clockwise order and a closing 0.
  std::vector<int32_t> clockwise_ids_;
};

// The costs and the clockwise ring order shared by both topologies; the
// distance decides every cost.
class GenericNocDescription : public NocDescription {
 public:
  int32_t GetStpToLbpCost(int32_t stp_id, int32_t lbp_id) const override;
  int32_t GetLbpToStpCost(int32_t lbp_id, int32_t stp_id) const override;
  int32_t GetDmaToLbpCost(int32_t dma_id, int32_t lbp_id) const override;
  int32_t GetLbpToDmaCost(int32_t lbp_id, int32_t dma_id) const override;
  int32_t GetComputeNodeId(int32_t stp_id) const override;
  // Needs num_noc_nodes_ > 0. Order: 0, the odd ids ascending, the even ids
  // descending, the same again, then 0 (N = 6: 0 1 3 5 4 2 0 1 3 5 4 2 0).
  void InitializeClockwiseIds() override;
};

// A bidirectional ring: odd ids run clockwise from node 0, even ids
// counter-clockwise.
class BidirRingNocDescription : public GenericNocDescription {
 public:
  NocDescription* Clone() const override;
  int32_t GetNocDistance(int32_t noc1, int32_t noc2) const override;
  // Line buffers cannot span pools on a ring: needs num_slices == 1.
  int32_t GetBasePoolId(int32_t pool_id, int32_t num_slices,
                        int32_t num_storage_nodes) const override;
  // The shorter way round; a tie goes clockwise. Needs `to` in
  // [0, num_noc_nodes_).
  std::vector<NocHop> GetNocPath(int32_t from, int32_t to) const override;
};

// Two columns, odd ids in one and even ids in the other; row r holds ids
// 2r - 1 and 2r, node 0 sits alone in row 0.
class WideMeshNocDescription : public GenericNocDescription {
 public:
  NocDescription* Clone() const override;
  int32_t GetNocDistance(int32_t noc1, int32_t noc2) const override;
  // A spanning line buffer begins on an odd pool, so that one row holds it.
  int32_t GetBasePoolId(int32_t pool_id, int32_t num_slices,
                        int32_t num_storage_nodes) const override;
  // Not available on the mesh: always fatal.
  std::vector<NocHop> GetNocPath(int32_t from, int32_t to) const override;
};

}  // namespace hardware

#endif  // HARDWARE_INTERFACES_NOC_DESCRIPTION_H_
