/*
 * Refits a compiled pipeline shape to a requested output size, cuts it into stripes and renders
 * each stripe's configuration as text. The functions form a chain: the shape from the fitting step
 * is the target that the generating step splits, and its configurations are what the last step
 * prints. Nothing is kept between calls, so the caller must pass the same IR to the first two
 * steps.
 */
#include "tools/pir_tool/stripes.h"

#include <map>

#include "base/logging.h"
#include "base/math_helpers.h"
#include "compiler/mapping/pipeline_shape_calculator.h"
#include "compiler/mapping/pipeline_shape_splitter.h"
#include "compiler/pipeline_ir/pipeline_ir_util.h"
#include "google/protobuf/text_format.h"
#include "host_sw/api/precompiled_graph_conversions.h"
#include "host_sw/api/stripe_configuration_generator.h"

namespace pir_tool {

pipeline_ir::PipelineShape FitPipelineShape(const pipeline_ir::PipelineIr& ir, int32_t width,
                                            int32_t height) {
  CHECK_GT(width, 0);
  CHECK_GT(height, 0);
  const pipeline_ir::PipelineReshapeInfo& reshape_info = ir.reshape_info();
  const pipeline_ir::PipelineShape& compiled = ir.pipeline_shape();
  CHECK_GT(reshape_info.seed_stage_size(), 0) << "the IR has no seed stage";

  // The calculator's maxima: the seed stages at the requested size, and the
  // repeat-image buffers grown with the first seed stage.
  pipeline_ir::PipelineShape maxima;
  const int32_t sizes[2] = {width, height};
  // One map per axis, from seed stage id to its range, because the calculator is run one axis at a
  // time.
  std::map<int32_t, base::Range> seeds[2];
  int64_t growth[2] = {0, 0};
  for (int i = 0; i < reshape_info.seed_stage_size(); ++i) {
    const int32_t stage_id = reshape_info.seed_stage(i).stage_id();
    pipeline_ir::ImageShape shape = pipeline_ir::FindOrDie(compiled.stage_shapes(), stage_id);
    CHECK_GE(shape.dimension_size(), 2) << "seed stage " << stage_id;
    for (int axis = 0; axis < 2; ++axis) {
      if (i == 0) {
        // Read before the range below is overwritten. A first seed stage compiled 512 wide and
        // asked for 1024 gives 512; a smaller request gives a negative growth.
        growth[axis] = int64_t{sizes[axis]} - pipeline_ir::GetDimensionRange(shape, axis).length();
      }
      shape.mutable_dimension(axis)->set_start(0);
      shape.mutable_dimension(axis)->set_end(sizes[axis] - 1);
      seeds[axis][stage_id] = base::Range(0, sizes[axis] - 1);
    }
    (*maxima.mutable_stage_shapes())[stage_id] = shape;
  }
  for (const int32_t buffer_id : reshape_info.repeat_image_buffer_id()) {
    pipeline_ir::ImageShape shape = pipeline_ir::FindOrDie(compiled.buffer_shapes(), buffer_id);
    for (int axis = 0; axis < 2 && axis < shape.dimension_size(); ++axis) {
      // The start stays and only the end moves. The sum is formed in 64 bits and is fatal if it
      // leaves the int32 range.
      shape.mutable_dimension(axis)->set_end(
          base::CheckedInt32(shape.dimension(axis).end() + growth[axis]));
    }
    (*maxima.mutable_buffer_shapes())[buffer_id] = shape;
  }

  pipeline_ir::PipelineShape target = compiled;
  mapping::PipelineShapeCalculator calculator(reshape_info, maxima);
  for (int axis = 0; axis < 2; ++axis) {
    // One calculator serves both axes, so each result is written into the target before the next
    // axis is calculated.
    calculator.Calculate(seeds[axis], axis);
    mapping::UpdatePipelineShape(calculator, &target);
  }
  return target;
}

std::vector<StripeConfiguration> GenerateStripeConfigurations(
    const pipeline_ir::PipelineIr& ir, const hardware::IpuDescription& desc,
    const pipeline_ir::PipelineShape& target) {
  // The splitter is built on the compiled shape, while the shape it cuts is the fitted one.
  const mapping::PipelineShapeSplitter splitter(ir.reshape_info(), ir.pipeline_shape());
  const std::vector<pipeline_ir::PipelineShape> stripe_shapes = splitter.Split(target);
  std::vector<StripeConfiguration> stripes;
  stripes.reserve(stripe_shapes.size());
  for (size_t i = 0; i < stripe_shapes.size(); ++i) {
    // The generator is given pointers, so the stripe shapes must stay in place while it runs; the
    // vector is not changed after the split.
    StripeConfigurationGenerator generator(&ir, &desc, &target, &stripe_shapes[i]);
    stripes.push_back(generator.Generate(static_cast<int32_t>(i)));
  }
  return stripes;
}

std::string StripeConfigurationsText(const std::vector<StripeConfiguration>& stripes) {
  std::string out;
  for (size_t i = 0; i < stripes.size(); ++i) {
    std::string text;
    CHECK(
        google::protobuf::TextFormat::PrintToString(StripeConfigurationToProto(stripes[i]), &text));
    // Stripes count from 0, so two of them print as 0 of 2 and 1 of 2. The leading # makes the
    // header a comment in text format.
    out += "# stripe " + std::to_string(i) + " of " + std::to_string(stripes.size()) + "\n" + text;
  }
  return out;
}

}  // namespace pir_tool
