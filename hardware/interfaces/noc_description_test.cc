/*
 * Checks the ring and wide mesh NOC descriptions against fixed tables, an exhaustive sweep of
 * small rings and death tests that pin the check texts. Make supplies descriptions that are ready
 * to query. Distances tie the parts together: a cost is expected to be the distance plus one, and
 * a ring path to have as many hops as the distance.
 */
#include "hardware/interfaces/noc_description.h"

#include <memory>
#include <vector>

#include "base/clone_ptr.h"
#include "gtest/gtest.h"

namespace hardware {
namespace {

// The node count has to be set before InitializeClockwiseIds, which builds the list from it and
// aborts when it is not positive.
template <typename Noc>
Noc Make(int32_t nodes) {
  Noc noc;
  noc.num_noc_nodes_ = nodes;
  noc.InitializeClockwiseIds();
  return noc;
}

// One lap is 0, the odd ids rising, then the even ids falling; the list holds two laps and a
// closing 0, so n nodes give 2n + 1 entries. For 5 nodes a lap is 0, 1, 3, 4, 2 and the list has
// 11 entries.
TEST(NocDescriptionTest, ClockwiseIds) {
  struct Case {
    int32_t nodes;
    std::vector<int32_t> ids;
  };
  const Case cases[] = {
      {1, {0, 0, 0}},
      {2, {0, 1, 0, 1, 0}},
      {4, {0, 1, 3, 2, 0, 1, 3, 2, 0}},
      {5, {0, 1, 3, 4, 2, 0, 1, 3, 4, 2, 0}},
      {6, {0, 1, 3, 5, 4, 2, 0, 1, 3, 5, 4, 2, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Make<BidirRingNocDescription>(c.nodes).clockwise_ids(), c.ids) << c.nodes;
  }
  // A second call rebuilds the list rather than appending to it.
  BidirRingNocDescription noc = Make<BidirRingNocDescription>(6);
  noc.num_noc_nodes_ = 2;
  noc.InitializeClockwiseIds();
  EXPECT_EQ(noc.clockwise_ids(), (std::vector<int32_t>{0, 1, 0, 1, 0}));
}

struct DistanceCase {
  int32_t a, b, ring, mesh;
};

// Six ring nodes lie in the order 0, 1, 3, 5, 4, 2. From 1 to 4 is three steps either way, and
// from 1 to 2 is two steps through 0, while the mesh expects a single step between 1 and 2.
TEST(NocDescriptionTest, DistancesAndCosts) {
  const DistanceCase cases[] = {
      {1, 5, 2, 2}, {2, 4, 1, 1}, {0, 4, 2, 2}, {0, 3, 2, 2}, {1, 2, 2, 1}, {5, 4, 1, 2},
      {3, 3, 0, 0}, {0, 1, 1, 1}, {0, 2, 1, 1}, {1, 4, 3, 2}, {3, 5, 1, 1}, {0, 0, 0, 0},
  };
  const BidirRingNocDescription ring = Make<BidirRingNocDescription>(6);
  const WideMeshNocDescription mesh = Make<WideMeshNocDescription>(6);
  for (const DistanceCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "d(" << c.a << ", " << c.b << ")");
    EXPECT_EQ(ring.GetNocDistance(c.a, c.b), c.ring);
    EXPECT_EQ(ring.GetNocDistance(c.b, c.a), c.ring);
    EXPECT_EQ(mesh.GetNocDistance(c.a, c.b), c.mesh);
    EXPECT_EQ(mesh.GetNocDistance(c.b, c.a), c.mesh);
    // Rows starting at node 0 are left out because GetStpToLbpCost aborts for an stp_id below
    // kFirstStpId, which is 1.
    if (c.a >= kFirstStpId) {
      EXPECT_EQ(ring.GetStpToLbpCost(c.a, c.b), c.ring + 1);
      EXPECT_EQ(ring.GetLbpToStpCost(c.b, c.a), c.ring + 1);
      EXPECT_EQ(mesh.GetStpToLbpCost(c.a, c.b), c.mesh + 1);
    }
    if (c.a == 0) {
      EXPECT_EQ(ring.GetDmaToLbpCost(0, c.b), c.ring + 1);
      EXPECT_EQ(mesh.GetLbpToDmaCost(c.b, 0), c.mesh + 1);
    }
  }
  EXPECT_EQ(ring.GetComputeNodeId(4), 4);
}

TEST(NocDescriptionDeathTest, CostPreconditions) {
  const BidirRingNocDescription ring = Make<BidirRingNocDescription>(6);
  EXPECT_DEATH(ring.GetStpToLbpCost(0, 1), "Check failed: stp_id >= kFirstStpId \\(0 vs. 1\\)");
  EXPECT_DEATH(ring.GetStpToLbpCost(6, 1), "Check failed: stp_id < num_noc_nodes_ \\(6 vs. 6\\)");
  EXPECT_DEATH(ring.GetLbpToStpCost(7, 1), "Check failed: lbp_id < num_noc_nodes_ \\(7 vs. 6\\)");
  EXPECT_DEATH(ring.GetDmaToLbpCost(1, 0), "Check failed: dma_id == 0 \\(1 vs. 0\\)");
  EXPECT_DEATH(ring.GetNocDistance(-1, 2), "Check failed: \\(noc1 >= 0\\) && \\(noc2 >= 0\\) ");
  // A negative LBP id is expected to be caught by the distance check, so the text names noc1 and
  // noc2 rather than lbp_id.
  EXPECT_DEATH(ring.GetStpToLbpCost(1, -2), "Check failed: \\(noc1 >= 0\\) && \\(noc2 >= 0\\) ");
  BidirRingNocDescription empty;
  EXPECT_DEATH(empty.GetDmaToLbpCost(0, 0), "Check failed: num_noc_nodes_ > 0 \\(0 vs. 0\\)");
  EXPECT_DEATH(empty.InitializeClockwiseIds(), "num_noc_nodes_ > 0");
}

// The hops are listed in travel order as {from, to} pairs; the list is empty when both ends are
// the same node or the source is not a node.
struct PathCase {
  int32_t nodes, from, to;
  std::vector<NocHop> path;
};

TEST(NocDescriptionTest, RingPaths) {
  const PathCase cases[] = {
      // Counter-clockwise through node 0 is shorter.
      {6, 1, 2, {{1, 0}, {0, 2}}},
      {6, 0, 3, {{0, 1}, {1, 3}}},
      // Two hops each way: the tie goes clockwise.
      {4, 0, 3, {{0, 1}, {1, 3}}},
      {6, 4, 4, {}},
      {6, 5, 4, {{5, 4}}},
      {6, 2, 5, {{2, 4}, {4, 5}}},
      {1, 0, 0, {}},
      {9, 8, 7, {{8, 7}}},
      // A source that is not a node has no path.
      {6, 9, 2, {}},
      {6, -1, 2, {}},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nodes << " nodes, " << c.from << " -> " << c.to);
    const BidirRingNocDescription ring = Make<BidirRingNocDescription>(c.nodes);
    const std::vector<NocHop> path = ring.GetNocPath(c.from, c.to);
    EXPECT_EQ(path, c.path);
    // GetNocDistance aborts on negative ids, so rows with an invalid source compare the path
    // alone.
    if (c.from >= 0 && c.from < c.nodes) {
      EXPECT_EQ(static_cast<int32_t>(path.size()), ring.GetNocDistance(c.from, c.to));
    }
  }
}

// Covers all 285 ordered pairs on rings of 1 to 9 nodes. Each hop must start where the previous
// one ended and the last must reach the destination; when from equals to, the path is empty and
// the position never moves.
TEST(NocDescriptionTest, EveryRingPathIsAsLongAsTheDistance) {
  for (int32_t nodes = 1; nodes <= 9; ++nodes) {
    const BidirRingNocDescription ring = Make<BidirRingNocDescription>(nodes);
    for (int32_t from = 0; from < nodes; ++from) {
      for (int32_t to = 0; to < nodes; ++to) {
        const std::vector<NocHop> path = ring.GetNocPath(from, to);
        ASSERT_EQ(static_cast<int32_t>(path.size()), ring.GetNocDistance(from, to))
            << nodes << " nodes, " << from << " -> " << to;
        int32_t at = from;
        for (const NocHop& hop : path) {
          ASSERT_EQ(hop.first, at);
          at = hop.second;
        }
        ASSERT_EQ(at, to);
      }
    }
  }
}

TEST(NocDescriptionDeathTest, PathPreconditions) {
  // Setting only the count leaves the clockwise list empty, which GetNocPath has to detect.
  BidirRingNocDescription uninitialised;
  uninitialised.num_noc_nodes_ = 6;
  EXPECT_DEATH(
      uninitialised.GetNocPath(1, 2),
      "Check failed: !clockwise_ids_.empty\\(\\) InitializeClockwiseIds\\(\\) was not called");
  const BidirRingNocDescription ring = Make<BidirRingNocDescription>(6);
  // A destination that is not a node would walk both searches off the list.
  EXPECT_DEATH(ring.GetNocPath(1, 6), "Check failed: to < num_noc_nodes_ \\(6 vs. 6\\)");
  EXPECT_DEATH(ring.GetNocPath(1, -1), "Check failed: to >= 0 \\(-1 vs. 0\\)");
  const WideMeshNocDescription mesh = Make<WideMeshNocDescription>(6);
  EXPECT_DEATH(mesh.GetNocPath(1, 1),
               "Check failed: false WideMeshNocDescription:GetNocPath\\(\\) not implemented");
}

// With one slice the pool is its own base, even 9 of 8. Otherwise the expected base is the smaller
// of pool and pools - slices, lowered by one when that is even and above zero: {7, 2, 8} gives
// min(7, 6) = 6, then 5, while {6, 3, 8} gives 5 unchanged.
TEST(NocDescriptionTest, BasePools) {
  struct Case {
    int32_t pool, slices, pools, base;
  };
  const Case cases[] = {
      {4, 2, 8, 3}, {7, 2, 8, 5}, {0, 2, 8, 0}, {3, 2, 8, 3},
      {9, 1, 8, 9}, {6, 3, 8, 5}, {8, 4, 8, 3}, {2, 2, 3, 1},
  };
  const WideMeshNocDescription mesh = Make<WideMeshNocDescription>(9);
  for (const Case& c : cases) {
    EXPECT_EQ(mesh.GetBasePoolId(c.pool, c.slices, c.pools), c.base)
        << c.pool << ", " << c.slices << ", " << c.pools;
  }
  const BidirRingNocDescription ring = Make<BidirRingNocDescription>(9);
  EXPECT_EQ(ring.GetBasePoolId(5, 1, 8), 5);
}

TEST(NocDescriptionDeathTest, BasePoolPreconditions) {
  const BidirRingNocDescription ring = Make<BidirRingNocDescription>(9);
  EXPECT_DEATH(
      ring.GetBasePoolId(3, 2, 8),
      "Check failed: num_slices == 1 \\(2 vs. 1\\) Line buffer spanning not supported by NOC");
  const WideMeshNocDescription mesh = Make<WideMeshNocDescription>(9);
  // More slices than pools push the base below zero: 2 - 4 = -2.
  EXPECT_DEATH(mesh.GetBasePoolId(0, 4, 2), "Check failed: base_pool_id >= 0 \\(-2 vs. 0\\)");
  EXPECT_DEATH(mesh.GetBasePoolId(0, 3, 2), "base_pool_id >= 0");
}

TEST(NocDescriptionTest, CloneKeepsClassAndList) {
  base::clone_ptr<NocDescription> ring(
      new BidirRingNocDescription(Make<BidirRingNocDescription>(6)));
  base::clone_ptr<NocDescription> copy = ring;
  ASSERT_NE(copy.get(), ring.get());
  EXPECT_NE(dynamic_cast<BidirRingNocDescription*>(copy.get()), nullptr);
  // GetNocPath aborts on an empty clockwise list, so this also shows that the list was copied.
  EXPECT_EQ(copy->GetNocPath(1, 2), (std::vector<NocHop>{{1, 0}, {0, 2}}));
  base::clone_ptr<NocDescription> mesh(new WideMeshNocDescription());
  // Assigning a mesh over a ring must change the copy's dynamic type, and a null source must leave
  // it null.
  copy = mesh;
  EXPECT_NE(dynamic_cast<WideMeshNocDescription*>(copy.get()), nullptr);
  base::clone_ptr<NocDescription> none;
  copy = none;
  EXPECT_EQ(copy.get(), nullptr);
}

}  // namespace
}  // namespace hardware
