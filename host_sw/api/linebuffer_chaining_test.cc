/*
 * Runs ChainLineBuffers on small hand-made maps with a row limit of 8. One test follows the
 * counts, flags and copied fields through a split; the other provokes the helper's four fatal
 * checks as death tests, matching the text of the failed condition.
 */
#include "host_sw/api/linebuffer_chaining.h"

#include <map>

#include "gtest/gtest.h"

namespace {

class ChainLineBuffersTest : public ::testing::Test {
 protected:
  ChainLineBuffersTest() { lbp_.max_num_line_buffer_fb_rows = 8; }
  LinebufferConfig Config(int32_t fb_rows) {
    LinebufferConfig config;
    config.fb_rows = fb_rows;
    config.image_width = 64;
    return config;
  }
  hardware::LbpDescription lbp_;
};

TEST_F(ChainLineBuffersTest, OverTallBufferSpillsIntoNextId) {
  std::map<LinebufferIdentifier, LinebufferConfig> map;
  map[{0, 4}] = Config(10);
  map[{0, 0}] = Config(8);   // At the limit: untouched.
  map[{1, 2}] = Config(20);  // The remainder 12 stays over the limit.
  ChainLineBuffers(lbp_, &map);
  // Three entries go in and two of them split, so 3 + 2 = 5. The size is asserted before the reads
  // below because operator[] would add a missing id as a default entry.
  ASSERT_EQ(map.size(), 5u);
  EXPECT_EQ(map[(LinebufferIdentifier{0, 0})].fb_rows, 8);
  EXPECT_FALSE(map[(LinebufferIdentifier{0, 0})].enable_chaining);
  EXPECT_EQ(map[(LinebufferIdentifier{0, 4})].fb_rows, 8);
  EXPECT_TRUE(map[(LinebufferIdentifier{0, 4})].enable_chaining);
  EXPECT_EQ(map[(LinebufferIdentifier{0, 5})].fb_rows, 2);
  EXPECT_TRUE(map[(LinebufferIdentifier{0, 5})].enable_chaining);
  EXPECT_EQ(map[(LinebufferIdentifier{0, 5})].image_width, 64);
  EXPECT_EQ(map[(LinebufferIdentifier{1, 3})].fb_rows, 12);
}

TEST_F(ChainLineBuffersTest, Refusals) {
  std::map<LinebufferIdentifier, LinebufferConfig> odd{{{0, 3}, Config(10)}};
  EXPECT_DEATH(ChainLineBuffers(lbp_, &odd), "lb_id % 2 == 0");
  // Id 8 passes the parity check, but its partner 9 lies outside a pool of 9, whose last id is 8.
  std::map<LinebufferIdentifier, LinebufferConfig> last{{{0, 8}, Config(10)}};
  lbp_.max_num_line_buffers = 9;
  EXPECT_DEATH(ChainLineBuffers(lbp_, &last), "chained_lb_id < lbp_desc.max_num_line_buffers");
  std::map<LinebufferIdentifier, LinebufferConfig> chained{{{0, 2}, Config(10)}};
  chained.begin()->second.enable_chaining = true;
  EXPECT_DEATH(ChainLineBuffers(lbp_, &chained), "Check failed: !config.enable_chaining");
  // Id 3 holds 2 rows and is skipped by the walk; the clash appears when the partner of id 2 is
  // about to be inserted.
  std::map<LinebufferIdentifier, LinebufferConfig> taken{{{0, 2}, Config(10)}, {{0, 3}, Config(2)}};
  EXPECT_DEATH(ChainLineBuffers(lbp_, &taken), "linebuffer_config_map->count\\(pair.first\\) == 0");
}

}  // namespace
