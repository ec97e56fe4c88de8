#include "host_sw/api/pipeline_graph.h"

#include <functional>
#include <string>

#include "gtest/gtest.h"

namespace {

using precompiled_graph_proto::PipelineEdge;

PipelineEdge IdentityEdge() {
  PipelineEdge edge;
  edge.mutable_scale()->set_x(1);
  edge.mutable_scale()->set_y(1);
  edge.mutable_divisor()->set_x(1);
  edge.mutable_divisor()->set_y(1);
  edge.mutable_offset_x();
  edge.mutable_offset_y();
  return edge;
}

TEST(TransferEdgeDeathTest, EachFieldFailsAtItsOwnCheckInOrder) {
  CheckTransferEdgeIsIdentity(IdentityEdge());
  // A write edge without an access region is still an identity.
  PipelineEdge edge = IdentityEdge();
  edge.clear_access_region();
  CheckTransferEdgeIsIdentity(edge);

  EXPECT_DEATH(CheckTransferEdgeIsIdentity(PipelineEdge()),
               "Check failed: scale.x == 1 \\(0 vs. 1\\)");
  struct Case {
    std::function<void(PipelineEdge*)> spoil;
    const char* text;
  };
  // Each case spoils one field and every later one, so only the order of
  // the checks picks the reported one.
  const Case cases[] = {
      {[](PipelineEdge* e) { e->mutable_scale()->set_y(2); }, "scale.y == 1 \\(2 vs. 1\\)"},
      {[](PipelineEdge* e) { e->mutable_divisor()->set_x(3); }, "divisor.x == 1 \\(3 vs. 1\\)"},
      {[](PipelineEdge* e) { e->mutable_divisor()->set_y(0); }, "divisor.y == 1 \\(0 vs. 1\\)"},
      {[](PipelineEdge* e) { e->mutable_offset_x()->set_start(-1); },
       "offset_x.start\\(\\) == 0 \\(-1 vs. 0\\)"},
      {[](PipelineEdge* e) { e->mutable_offset_x()->set_end(2); },
       "offset_x.end\\(\\) == 0 \\(2 vs. 0\\)"},
      {[](PipelineEdge* e) { e->mutable_offset_y()->set_start(-2); },
       "offset_y.start\\(\\) == 0 \\(-2 vs. 0\\)"},
      {[](PipelineEdge* e) { e->mutable_offset_y()->set_end(1); },
       "offset_y.end\\(\\) == 0 \\(1 vs. 0\\)"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    PipelineEdge spoiled = IdentityEdge();
    for (size_t j = i; j < std::size(cases); ++j) cases[j].spoil(&spoiled);
    EXPECT_DEATH(CheckTransferEdgeIsIdentity(spoiled), std::string("Check failed: ") + cases[i].text)
        << i;
  }
}

TEST(ProgramBufferEdgeDeathTest, EachFieldFailsAtItsOwnCheckWithTheBufferName) {
  ProgramBuffer buffer;
  buffer.name_ = "blurred";
  buffer.scale_x_ = 2;
  buffer.scale_y_ = 1;
  buffer.divisor_x_ = 1;
  buffer.divisor_y_ = 3;
  buffer.min_offset_z_ = 0;
  buffer.max_offset_z_ = 2;
  PipelineEdge edge;
  edge.mutable_scale()->set_x(2);
  edge.mutable_scale()->set_y(1);
  edge.mutable_divisor()->set_x(1);
  edge.mutable_divisor()->set_y(3);
  edge.mutable_offset_z()->set_start(0);
  edge.mutable_offset_z()->set_end(2);
  CheckProgramBufferMatchesEdge(edge, buffer);

  struct Case {
    std::function<void(ProgramBuffer*)> spoil;
    const char* text;
  };
  const Case cases[] = {
      {[](ProgramBuffer* b) { b->scale_x_ = 4; }, "program_buffer.scale_x_ == scale.x \\(4 vs. 2\\)"},
      {[](ProgramBuffer* b) { b->scale_y_ = 5; }, "program_buffer.scale_y_ == scale.y \\(5 vs. 1\\)"},
      {[](ProgramBuffer* b) { b->divisor_x_ = 6; },
       "program_buffer.divisor_x_ == divisor.x \\(6 vs. 1\\)"},
      {[](ProgramBuffer* b) { b->divisor_y_ = 7; },
       "program_buffer.divisor_y_ == divisor.y \\(7 vs. 3\\)"},
      {[](ProgramBuffer* b) { b->min_offset_z_ = -1; },
       "program_buffer.min_z_ == offset_z.start\\(\\) \\(-1 vs. 0\\)"},
      {[](ProgramBuffer* b) { b->max_offset_z_ = 9; },
       "program_buffer.max_z_ == offset_z.end\\(\\) \\(9 vs. 2\\)"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    ProgramBuffer spoiled = buffer;
    for (size_t j = i; j < std::size(cases); ++j) cases[j].spoil(&spoiled);
    EXPECT_DEATH(CheckProgramBufferMatchesEdge(edge, spoiled),
                 std::string("Check failed: ") + cases[i].text + " blurred")
        << i;
  }
  // A 64-bit value whose low 32 bits equal the edge's does not pass.
  ProgramBuffer wide = buffer;
  wide.scale_x_ = (int64_t{1} << 32) + 2;
  EXPECT_DEATH(CheckProgramBufferMatchesEdge(edge, wide), "program_buffer.scale_x_ == scale.x");
}

}  // namespace
