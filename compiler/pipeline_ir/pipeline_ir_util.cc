#include "compiler/pipeline_ir/pipeline_ir_util.h"

namespace pipeline_ir {

base::Range GetDimensionRange(const ImageShape& shape, int index) {
  // Shapes come from stored IRs: a missing dimension must not be read.
  CHECK_GE(index, 0);
  CHECK_LT(index, shape.dimension_size());
  const Range& range = shape.dimension(index);
  return base::Range(range.start(), range.end());
}

base::ImageRegion GetImageRegion(const ImageShape& shape) {
  CHECK_GT(shape.dimension_size(), 0);
  const base::Range x = GetDimensionRange(shape, 0);
  base::ImageRegion region(x.start, x.end, 0, 0);
  if (shape.dimension_size() > 1) {
    const base::Range y = GetDimensionRange(shape, 1);
    region.top = y.start;
    region.bottom = y.end;
  }
  return region;
}

Range MakeRangeMessage(const base::Range& range) {
  Range message;
  message.set_start(range.start);
  message.set_end(range.end);
  return message;
}

void ClearPisaBinaries(PipelineIr* pipeline_ir) {
  CHECK(pipeline_ir != nullptr);
  auto* stage_map = pipeline_ir->mutable_pipeline_graph()->mutable_stage_map();
  // In id order, so that an IR with several bad stages always names the same one.
  for (int32_t id : GetSortedKeys(*stage_map)) {
    Stage& stage = stage_map->at(id);
    if (!stage.has_program()) continue;
    CHECK(stage.program().has_pisa_binary());
    stage.mutable_program()->clear_program();
  }
}

}  // namespace pipeline_ir
