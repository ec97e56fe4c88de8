// The order in which a stage touches its buffers within one step of its
// traversal: which inputs it starts reading, which outputs it starts
// writing, and when it is done with each. The pipeline runner simulates
// line-buffer occupancy from these lists.
#ifndef COMPILER_ANALYSIS_BUFFER_ACCESS_UTILS_H_
#define COMPILER_ANALYSIS_BUFFER_ACCESS_UTILS_H_

#include <cstdint>

#include "base/indexed_list.h"

class PipelineBuffer;
class PipelineStage;

enum BufferAccessType : int32_t {
  BUFFER_READ_START = 0,
  BUFFER_READ_FINISH = 1,
  BUFFER_WRITE_START = 2,
  BUFFER_WRITE_FINISH = 3,
};

namespace analysis {

// One access of a stage. The buffer is not owned and may be null in a list
// derived from instructions whose operand names no buffer of the stage.
struct BufferAccessPair {
  PipelineBuffer* buffer = nullptr;
  BufferAccessType type = BUFFER_READ_START;

  bool operator<(const BufferAccessPair& o) const {
    return buffer != o.buffer ? buffer < o.buffer : type < o.type;
  }
  bool operator==(const BufferAccessPair& o) const { return buffer == o.buffer && type == o.type; }
};

// The access list of `stage` along one axis. The first rule that applies:
// a DMA stage gets the default list (every INOUT/ACCUM output's write start
// and finish, then every such input's read start and finish); a program with
// ready-made lists gives its list for the axis (fatal
// "Check failed: buffer != nullptr " for a name the stage does not carry);
// otherwise the stage must be a compute stage whose program sets neither
// "__option_consume_and_commit" nor "__option_traversal_loops" (fatal), and
// its load and store instructions give the start accesses in program order,
// followed by the read finishes of its IN/ACCUM program buffers and the
// write finishes of its ACCUM/OUT program buffers; a program without loads
// or stores gets the default list. Only the ready-made case reads the axis.
base::IndexedList<BufferAccessPair> BufferAccessList(const PipelineStage* stage, bool x_dimension);

}  // namespace analysis

#endif  // COMPILER_ANALYSIS_BUFFER_ACCESS_UTILS_H_
