#include "host_sw/api/pipeline_graph.h"

#include <cstdint>

#include "base/logging.h"

namespace {

// A stored x-y pair under the field names the check texts give.
struct Pair32 {
  int32_t x, y;
};

}  // namespace

void CheckTransferEdgeIsIdentity(const precompiled_graph_proto::PipelineEdge& edge) {
  const Pair32 scale{edge.scale().x(), edge.scale().y()};
  const Pair32 divisor{edge.divisor().x(), edge.divisor().y()};
  const precompiled_graph_proto::Range& offset_x = edge.offset_x();
  const precompiled_graph_proto::Range& offset_y = edge.offset_y();
  CHECK_EQ(scale.x, 1);
  CHECK_EQ(scale.y, 1);
  CHECK_EQ(divisor.x, 1);
  CHECK_EQ(divisor.y, 1);
  CHECK_EQ(offset_x.start(), 0);
  CHECK_EQ(offset_x.end(), 0);
  CHECK_EQ(offset_y.start(), 0);
  CHECK_EQ(offset_y.end(), 0);
}

namespace {

// The edge's 32-bit values widened to 64 bits, so that a program-buffer
// value beyond 32 bits never compares equal to a truncated one.
struct WidenedPair {
  int64_t x, y;
};
struct WidenedRange {
  int64_t first, last;
  int64_t start() const { return first; }
  int64_t end() const { return last; }
};

}  // namespace

void CheckProgramBufferMatchesEdge(const precompiled_graph_proto::PipelineEdge& edge,
                                   const ProgramBuffer& buffer) {
  const WidenedPair scale{edge.scale().x(), edge.scale().y()};
  const WidenedPair divisor{edge.divisor().x(), edge.divisor().y()};
  const WidenedRange offset_z{edge.offset_z().start(), edge.offset_z().end()};
  // The fields under the names the check texts give; the z range is held
  // as the program buffer's z offsets.
  const struct {
    int64_t scale_x_, scale_y_, divisor_x_, divisor_y_, min_z_, max_z_;
  } program_buffer = {buffer.scale_x_,   buffer.scale_y_,        buffer.divisor_x_,
                      buffer.divisor_y_, buffer.min_offset_z_, buffer.max_offset_z_};
  CHECK_EQ(program_buffer.scale_x_, scale.x) << buffer.name_;
  CHECK_EQ(program_buffer.scale_y_, scale.y) << buffer.name_;
  CHECK_EQ(program_buffer.divisor_x_, divisor.x) << buffer.name_;
  CHECK_EQ(program_buffer.divisor_y_, divisor.y) << buffer.name_;
  CHECK_EQ(program_buffer.min_z_, offset_z.start()) << buffer.name_;
  CHECK_EQ(program_buffer.max_z_, offset_z.end()) << buffer.name_;
}
