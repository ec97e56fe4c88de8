// Merging one level's proposals into detections: the size and score rules,
// the confidence, straightening, the way back into page coordinates and the
// confidence component that records the level's scale.
#include "ocr/scene/detection/proposal_merging.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/vlog_is_on.h"
#include "ocr/scene/detection/region_proposal_debug.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "platform/android/log.h"
#include "util/testing/scratch_dir.h"

namespace ocr {
namespace scene {
namespace {

BoundingBox MakeBox(int32_t left, int32_t top, int32_t width, int32_t height, float angle = 0) {
  BoundingBox b;
  b.set_left(left);
  b.set_top(top);
  b.set_width(width);
  b.set_height(height);
  b.set_angle(angle);
  return b;
}

// Substring search over the captured log records, so a test can look for the start of a message
// and leave out the coordinates.
bool Logged(const std::string& text) {
  for (const android_log::Record& r : android_log::Records()) {
    if (r.text.find(text) != std::string::npos) return true;
  }
  return false;
}

class ProposalMergingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scaled_.reset(pixCreate(1000, 500, 8));
    // The skip messages are written with VLOG(1); at level 0 Logged() would not find them.
    base_logging::SetVerboseLevel(1);
    android_log::Clear();
  }
  void TearDown() override {
    base_logging::SetVerboseLevel(0);
    // The debug values are shared by the whole process, so a prefix or switch set in one test
    // would otherwise carry over into the next.
    RegionProposalDebug() = RegionProposalDebugValues();
    scaled_.reset();
  }

  // Boxes and scores are taken by value because merging reorders them. The same image serves as
  // level and working image, and `inv` is derived from `scale` so that the two cannot disagree.
  // Each detection is also checked for its one confidence component.
  std::vector<DetectionBox> Run(std::vector<BoundingBox> boxes, std::vector<float> scores,
                                float scale = 1, const Box* region = nullptr) {
    std::vector<DetectionBox> detections;
    MergeProposals(settings_, scaled_.get(), region, scaled_.get(), &boxes, &scores, &detections,
                   "dom", 1 / scale, scale);
    for (const DetectionBox& d : detections) {
      EXPECT_EQ(d.confidence_components_size(), 1);
      if (d.confidence_components_size() == 1) {
        EXPECT_FLOAT_EQ(d.confidence_components(0).score(), scale);
      }
    }
    return detections;
  }

  RegionProposalTextDetectorSettings settings_;
  PixPtr scaled_;
};

// `count` overlapping 100 x 30 proposals 40 px apart on one line.
std::vector<BoundingBox> Row(int count, int top = 100) {
  std::vector<BoundingBox> boxes;
  // The row is 40 * (count - 1) + 100 px wide: 300 for six boxes, 100 for one.
  for (int i = 0; i < count; ++i) boxes.push_back(MakeBox(40 * i, top, 100, 30));
  return boxes;
}

// The coordinates in the messages show which limit dropped the box: the first message has the
// halved values (10 / 2 = 5, 6 / 2 = 3), the second the values as passed in.
TEST_F(ProposalMergingTest, DegenerateLinesAreSkipped) {
  // 6 px high at scale 2 is 3 px back on the page.
  EXPECT_TRUE(Run({MakeBox(10, 10, 20, 6)}, {0.9f}, 2).empty());
  EXPECT_TRUE(Logged("Skipping small box 5 5 - 10 3 [0.000000]"));
  android_log::Clear();
  EXPECT_TRUE(Run({MakeBox(10, 10, 0, 20)}, {0.9f}, 2).empty());
  // Reported before any scaling.
  EXPECT_TRUE(Logged("Skipping box 10 10 - 0 20 [0.000000]"));
}

// The single-box cases rely on the default single_box_min_score lying above 0.3 and not above 0.5.
// `log` is null where a line is kept, and also for "four weak", because the mean rule drops a line
// without a message of its own.
TEST_F(ProposalMergingTest, ScoreRules) {
  struct Case {
    const char* name;
    int count;
    float score;
    float min_line_score;
    size_t kept;
    const char* log;
  } cases[] = {
      {"single of 0.3", 1, 0.3f, 0, 0, "Skipping single box "},
      {"single of 0.5", 1, 0.5f, 0, 1, nullptr},
      // Mean 0.1 under 0.5, but five proposals make it.
      {"five weak", 5, 0.1f, 0.5f, 1, nullptr},
      {"four weak", 4, 0.1f, 0.5f, 0, nullptr},
  };
  for (const Case& c : cases) {
    android_log::Clear();
    // Set afresh in each round, since settings_ lives through the whole loop.
    settings_.set_min_line_score(c.min_line_score);
    const std::vector<DetectionBox> d = Run(Row(c.count), std::vector<float>(c.count, c.score));
    EXPECT_EQ(d.size(), c.kept) << c.name;
    if (c.log != nullptr) {
      EXPECT_TRUE(Logged(c.log)) << c.name;
    }
  }
}

TEST_F(ProposalMergingTest, ConfidenceIsScoreSumTimesAspectOverLevelWidth) {
  const std::vector<DetectionBox> d = Run(Row(6), std::vector<float>(6, 1.0f));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].box().width(), 300);
  EXPECT_EQ(d[0].box().height(), 30);
  EXPECT_FLOAT_EQ(d[0].confidence(), 0.06f);  // 6 x 300 / (1000 x 30)
}

TEST_F(ProposalMergingTest, SlightTurnsAreStraightened) {
  struct Case {
    float angle;
    float expected;
    int32_t left;  // the hull's floor, or the box's own left
  } cases[] = {{0.1f, 0, 99}, {-0.2f, 0, 100}, {0.3f, 0.3f, 100}};
  for (const Case& c : cases) {
    const std::vector<DetectionBox> d = Run({MakeBox(100, 100, 200, 20, c.angle)}, {0.9f});
    ASSERT_EQ(d.size(), 1u) << c.angle;
    EXPECT_FLOAT_EQ(d[0].box().angle(), c.expected) << c.angle;
    EXPECT_EQ(d[0].box().left(), c.left) << c.angle;
  }
}

TEST_F(ProposalMergingTest, LinesComeBackToPageCoordinates) {
  const BoxPtr region(boxCreate(100, 50, 400, 300));
  RegionProposalDebug().keep_member_boxes = true;
  // At scale 0.5 everything is doubled first and then moved by the region's corner: left 10 * 2 +
  // 100 = 120, top 20 * 2 + 50 = 90, size 80 x 40. Moving first would give a left of 220.
  std::vector<DetectionBox> d = Run({MakeBox(10, 20, 40, 20)}, {0.9f}, 0.5f, region.get());
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].box().left(), 120);
  EXPECT_EQ(d[0].box().top(), 90);
  EXPECT_EQ(d[0].box().width(), 80);
  EXPECT_EQ(d[0].box().height(), 40);
  // The debug switch keeps the proposals, brought back the same way.
  ASSERT_EQ(d[0].nuggets_size(), 1);
  EXPECT_EQ(d[0].nuggets(0).left(), 120);
  EXPECT_EQ(d[0].nuggets(0).width(), 80);
}

TEST_F(ProposalMergingTest, AppendsToTheDetections) {
  // The one detection already in the list must survive untouched in front of the new one; its
  // missing box shows that it was not written to.
  std::vector<DetectionBox> detections(1);
  std::vector<BoundingBox> boxes = Row(6);
  std::vector<float> scores(6, 1.0f);
  MergeProposals(settings_, scaled_.get(), nullptr, scaled_.get(), &boxes, &scores, &detections,
                 "nondom", 1, 1);
  EXPECT_EQ(detections.size(), 2u);
  EXPECT_FALSE(detections[0].has_box());
  EXPECT_EQ(detections[1].nuggets_size(), 0);
}

TEST_F(ProposalMergingTest, DebugFilesAreWrittenOnlyWhenAsked) {
  const util::ScratchDir scratch("proposal_merging_");
  ASSERT_FALSE(scratch.path().empty());
  const std::string prefix = scratch.File("");
  const std::string input_file = prefix + "in_dom000_1000.png";
  const std::string output_file = prefix + "out_dom_000_1000.png";
  // The first run has both prefixes empty and must leave no input picture behind; the second run
  // sets them and must create both files.
  Run(Row(6), std::vector<float>(6, 1.0f));
  EXPECT_NE(access(input_file.c_str(), F_OK), 0);
  RegionProposalDebug().proposal_debug_prefix = prefix + "in_";
  RegionProposalDebug().detection_debug_prefix = prefix + "out_";
  EXPECT_EQ(Run(Row(6), std::vector<float>(6, 1.0f)).size(), 1u);
  // The library's PNG encoder produces nothing: the files exist, empty.
  EXPECT_EQ(access(input_file.c_str(), F_OK), 0);
  EXPECT_EQ(access(output_file.c_str(), F_OK), 0);
  // Merging only reads the counter, so the number in the names stays 000.
  EXPECT_EQ(RegionProposalDebug().debug_image_counter, 0);
}

// A debug file that cannot be written stops the process, the check named
// once: "Check failed: " right after the log line's source location.
using ProposalMergingDeathTest = ProposalMergingTest;
// Each case sets one prefix and clears the other, so only one of the two writes can fail. The
// pattern ends in a space and a newline right after the check's text, so a message that repeated
// the condition would not match. EXPECT_DEATH runs the statement in a child process, which leaves
// this one alive for the next case.
TEST_F(ProposalMergingDeathTest, UnwritableDebugFilesNameTheFailedCheckOnce) {
  const std::string nowhere = "/nonexistent_proposal_merging_dir/";
  struct Case {
    std::string proposal_prefix, detection_prefix;
    const char* expected;
  } cases[] = {
      {nowhere, "",
       "proposal_merging\\.cc:[0-9]+ Check failed: file::SetContents\\(out_pix_file, pix_string, "
       "file::Defaults\\(\\)\\)\\.ok\\(\\) \n"},
      {"", nowhere,
       "proposal_merging\\.cc:[0-9]+ Check failed: file::SetContents\\(out_file, out_img_string, "
       "file::Defaults\\(\\)\\)\\.ok\\(\\) \n"},
  };
  for (const Case& c : cases) {
    RegionProposalDebug().proposal_debug_prefix = c.proposal_prefix;
    RegionProposalDebug().detection_debug_prefix = c.detection_prefix;
    EXPECT_DEATH(Run(Row(6), std::vector<float>(6, 1.0f)), c.expected) << c.proposal_prefix;
  }
}

}  // namespace
}  // namespace scene
}  // namespace ocr
