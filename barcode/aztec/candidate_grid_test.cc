// The grid must find what a walk over every earlier candidate, latest first,
// finds: the detector's merges (and so its counts) depend on it.
#include "barcode/aztec/candidate_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace barcode {
namespace {

int32_t LatestHolding(const std::vector<AztecCandidate>& found, BarcodePoint p) {
  for (int32_t i = static_cast<int32_t>(found.size()) - 1; i >= 0; --i) {
    const AztecCandidate& c = found[i];
    if (std::fabs(c.x - p.x) <= c.module_width / 2 && std::fabs(c.y - p.y) <= c.module_height / 2) {
      return i;
    }
  }
  return -1;
}

TEST(CandidateGridTest, FindsTheLatestCandidateHoldingEachHit) {
  struct Case {
    const char* name;
    int32_t width, height;
    float max_module;
    // Hits near cell edges (multiples of 64), or anywhere, a few off the frame.
    bool near_edges;
  };
  const Case cases[] = {
      {"small modules across cell edges", 500, 300, 12, true},
      {"large modules across cell edges", 500, 300, 150, true},
      {"anywhere, some off the frame", 333, 129, 40, false},
      {"a frame narrower than a cell", 40, 700, 30, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0, 1);
    std::uniform_real_distribution<float> nudge(-2, 2);
    std::vector<AztecCandidate> found;
    CandidateGrid grid(c.width, c.height);
    int32_t merged = 0;
    for (int hit = 0; hit < 4000; ++hit) {
      BarcodePoint p;
      if (c.near_edges) {
        p.x = 64 * std::floor(unit(random) * (c.width / 64 + 1)) + nudge(random);
        p.y = 64 * std::floor(unit(random) * (c.height / 64 + 1)) + nudge(random);
      } else {
        p.x = (unit(random) * 1.2f - 0.1f) * c.width;
        p.y = (unit(random) * 1.2f - 0.1f) * c.height;
      }
      const int32_t want = LatestHolding(found, p);
      ASSERT_EQ(grid.Find(found, p), want) << "hit " << hit << " at " << p.x << "," << p.y;
      if (want >= 0) {
        ++merged;
        continue;
      }
      AztecCandidate candidate;
      candidate.x = p.x;
      candidate.y = p.y;
      candidate.module_width = unit(random) * c.max_module;
      candidate.module_height = unit(random) * c.max_module;
      found.push_back(candidate);
      grid.Add(found, static_cast<int32_t>(found.size()) - 1);
    }
    // Both outcomes were tried often.
    EXPECT_GT(merged, 400);
    EXPECT_GT(found.size(), 20u);
  }
}

}  // namespace
}  // namespace barcode
