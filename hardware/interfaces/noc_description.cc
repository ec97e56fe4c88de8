/*
 * Computes transfer costs, ring order and hop paths for a network of numbered nodes laid out as a
 * ring or as a two-column mesh. Cost functions validate their ids and then add one to the distance
 * that the concrete topology supplies. The ring's path search walks the clockwise id list, so the
 * node count must be set and the list built before a path is requested.
 */
#include "hardware/interfaces/noc_description.h"

#include <algorithm>
#include <cstdlib>

#include "base/logging.h"

namespace hardware {

int32_t GenericNocDescription::GetStpToLbpCost(int32_t stp_id, int32_t lbp_id) const {
  CHECK_GT(num_noc_nodes_, 0);
  CHECK_GE(stp_id, kFirstStpId);
  CHECK_LT(stp_id, num_noc_nodes_);
  CHECK_LT(lbp_id, num_noc_nodes_);
  // The extra one makes a transfer within a single node cost 1, not 0. A negative lbp_id is caught
  // inside the distance function.
  return GetNocDistance(stp_id, lbp_id) + 1;
}

int32_t GenericNocDescription::GetLbpToStpCost(int32_t lbp_id, int32_t stp_id) const {
  return GetStpToLbpCost(stp_id, lbp_id);
}

int32_t GenericNocDescription::GetDmaToLbpCost(int32_t dma_id, int32_t lbp_id) const {
  CHECK_GT(num_noc_nodes_, 0);
  CHECK_EQ(dma_id, 0);
  CHECK_LT(lbp_id, num_noc_nodes_);
  return GetNocDistance(dma_id, lbp_id) + 1;
}

int32_t GenericNocDescription::GetLbpToDmaCost(int32_t lbp_id, int32_t dma_id) const {
  return GetDmaToLbpCost(dma_id, lbp_id);
}

int32_t GenericNocDescription::GetComputeNodeId(int32_t stp_id) const { return stp_id; }

void GenericNocDescription::InitializeClockwiseIds() {
  clockwise_ids_.clear();
  CHECK_GT(num_noc_nodes_, 0);
  clockwise_ids_.push_back(0);
  for (int32_t id = 1; id < num_noc_nodes_; id += 2) clockwise_ids_.push_back(id);
  // The mask gives the largest even id below the node count: 4 for both 5 and 6 nodes. With one or
  // two nodes the loop adds nothing.
  for (int32_t id = (num_noc_nodes_ - 1) & ~1; id >= 2; id -= 2) clockwise_ids_.push_back(id);
  // The lap length is taken before copying because the vector grows in the loop. The second lap
  // lets a walk from any node reach any other without wrapping the index.
  const size_t lap = clockwise_ids_.size();
  for (size_t i = 0; i < lap; ++i) clockwise_ids_.push_back(clockwise_ids_[i]);
  clockwise_ids_.push_back(0);
}

NocDescription* BidirRingNocDescription::Clone() const {
  return new BidirRingNocDescription(*this);
}

int32_t BidirRingNocDescription::GetNocDistance(int32_t noc1, int32_t noc2) const {
  CHECK((noc1 >= 0) && (noc2 >= 0));
  // Neighbours on one side differ by 2, so ids 1 and 5 are 2 hops apart.
  if ((noc1 & 1) == (noc2 & 1)) return std::abs(noc1 - noc2) / 2;
  // From opposite sides, the way through node 0 takes half + 1 hops and the other way takes the
  // rest of the ring. With 6 nodes, 3 and 4 give 4 hops through node 0 and 2 the other way.
  const int32_t half = static_cast<int32_t>((int64_t{noc1} + noc2) / 2);
  const int32_t across = half + 1;
  const int32_t other_way = num_noc_nodes_ - across;
  return other_way < across ? other_way : across;
}

int32_t BidirRingNocDescription::GetBasePoolId(int32_t pool_id, int32_t num_slices,
                                               int32_t /*num_storage_nodes*/) const {
  CHECK_EQ(num_slices, 1) << "Line buffer spanning not supported by NOC";
  return pool_id;
}

std::vector<NocHop> BidirRingNocDescription::GetNocPath(int32_t from, int32_t to) const {
  CHECK(!clockwise_ids_.empty()) << "InitializeClockwiseIds() was not called";
  // Both walks stop only on `to`; an id that is not a node never occurs in the
  // list and would carry them past its ends.
  CHECK_GE(to, 0);
  CHECK_LT(to, num_noc_nodes_);
  const std::vector<int32_t>& ids = clockwise_ids_;
  std::vector<NocHop> clockwise;
  std::vector<NocHop> counter_clockwise;
  const auto first = std::find(ids.begin(), ids.end(), from);
  if (first != ids.end()) {
    for (size_t i = first - ids.begin(); ids[i] != to; ++i) {
      CHECK_LT(i + 1, ids.size());
      clockwise.emplace_back(ids[i], ids[i + 1]);
    }
  }
  // Searching from the back finds the last occurrence, which leaves a full lap below it for the
  // backward walk.
  const auto last = std::find(ids.rbegin(), ids.rend(), from);
  if (last != ids.rend()) {
    for (size_t i = ids.size() - 1 - (last - ids.rbegin()); ids[i] != to; --i) {
      CHECK_GT(i, 0u);
      counter_clockwise.emplace_back(ids[i], ids[i - 1]);
    }
  }
  // The strict comparison sends ties clockwise: with 6 nodes, 1 to 4 is 3 hops either way and
  // returns 1, 3, 5, 4.
  return counter_clockwise.size() < clockwise.size() ? counter_clockwise : clockwise;
}

NocDescription* WideMeshNocDescription::Clone() const { return new WideMeshNocDescription(*this); }

int32_t WideMeshNocDescription::GetNocDistance(int32_t noc1, int32_t noc2) const {
  CHECK((noc1 >= 0) && (noc2 >= 0));
  const int32_t row1 = static_cast<int32_t>((int64_t{noc1} + 1) >> 1);
  const int32_t row2 = static_cast<int32_t>((int64_t{noc2} + 1) >> 1);
  int32_t distance = std::abs(row1 - row2);
  // Node 0 belongs to neither column, so only two nonzero ids of different parity pay for the
  // crossing.
  if (noc1 != 0 && noc2 != 0 && (noc1 & 1) != (noc2 & 1)) ++distance;
  return distance;
}

int32_t WideMeshNocDescription::GetBasePoolId(int32_t pool_id, int32_t num_slices,
                                              int32_t num_storage_nodes) const {
  if (num_slices == 1) return pool_id;
  // Clamp first, then step down to an odd pool, so the end cannot move past the last pool. For
  // pool 7, 2 slices and 8 pools, 7 becomes 6 and then 5, and row 3 holds pools 5 and 6.
  int32_t base_pool_id = std::min(pool_id, num_storage_nodes - num_slices);
  if (num_slices > 1 && base_pool_id > 0 && base_pool_id % 2 == 0) --base_pool_id;
  CHECK_GE(base_pool_id, 0);
  CHECK_LE(base_pool_id + num_slices, num_storage_nodes);
  return base_pool_id;
}

std::vector<NocHop> WideMeshNocDescription::GetNocPath(int32_t /*from*/, int32_t /*to*/) const {
  CHECK(false) << "WideMeshNocDescription:GetNocPath() not implemented";
  return {};
}

}  // namespace hardware
