/*
 * Checks what a copied or assigned BeamSearchContext shares with its source and what it keeps for
 * itself, and that ComputeActiveSamples dies on a context without boxes. One filled context serves
 * as the source for both the copy and the assignment.
 */
#include "ocr/scene/recognition/beam_search_context.h"

#include <leptonica/allheaders.h>

#include "gtest/gtest.h"

namespace ocr {
namespace scene {
namespace {

TEST(BeamSearchContextTest, NewAndCopies) {
  BeamSearchContext a;
  EXPECT_EQ(boxaGetCount(a.boxes.get()), 0);
  EXPECT_EQ(boxaGetCount(a.aligned_boxes.get()), 0);
  EXPECT_EQ(a.engine_line_index, -1);
  EXPECT_EQ(a.line_image, nullptr);
  // L_INSERT hands the new box to the list, which frees it, so the test holds no box of its own.
  boxaAddBox(a.boxes.get(), boxCreate(1, 2, 3, 4), L_INSERT);
  boxaAddBox(a.aligned_boxes.get(), boxCreate(5, 6, 7, 8), L_INSERT);
  a.sparse_scores.resize(1);
  a.sparse_scores[0].push_back({0.5f, 3});
  a.segment_indices[{0, 1}] = 0;
  a.batch_min_char_score = 0.25f;
  a.batch_fallback_to_top_class = true;
  a.use_precomputed_scores = true;
  a.segment_parts = {{1}};
  a.active_samples = {true};
  a.engine_line_index = 4;

  BeamSearchContext b(a);
  EXPECT_NE(b.boxes.get(), a.boxes.get());  // Own boxes, copied box by box.
  ASSERT_EQ(boxaGetCount(b.boxes.get()), 1);
  EXPECT_NE(b.boxes->box[0], a.boxes->box[0]);
  EXPECT_EQ(b.boxes->box[0]->w, 3);
  EXPECT_EQ(b.aligned_boxes->box[0]->x, 5);
  EXPECT_EQ(b.sparse_scores, a.sparse_scores);
  EXPECT_EQ(b.segment_indices, a.segment_indices);
  EXPECT_EQ(b.batch_min_char_score, 0.25f);
  EXPECT_TRUE(b.batch_fallback_to_top_class);
  EXPECT_TRUE(b.use_precomputed_scores);
  EXPECT_EQ(b.engine_line_index, 4);
  EXPECT_TRUE(b.segment_parts.empty());
  EXPECT_TRUE(b.active_samples.empty());

  BeamSearchContext c;
  // Filled with values unlike those in a, so that a copied field could be told from a kept one.
  c.active_samples = {false, false};
  c.segment_parts = {{2}, {3}};
  c = a;
  EXPECT_EQ(c.active_samples, (std::vector<bool>{false, false}));  // Kept.
  EXPECT_EQ(c.segment_parts.size(), 2u);
  ASSERT_EQ(boxaGetCount(c.boxes.get()), 1);
  c = c;  // Self-assignment keeps the boxes.
  EXPECT_EQ(boxaGetCount(c.boxes.get()), 1);
}

TEST(BeamSearchContextDeathTest, FatalChecksNameTheFailedCheckOnce) {
  BeamSearchContext context;
  // The constructor makes empty lists, so the null case has to be produced by hand.
  context.boxes.reset();
  EXPECT_DEATH(BeamSearchContext::ComputeActiveSamples(&context),
               "beam_search_context\\.cc:[0-9]+ Check failed: boxes != nullptr \n");
}

}  // namespace
}  // namespace scene
}  // namespace ocr
