/*
 * Turns one stripe of a mapped pipeline into the settings its hardware blocks need. Generate first
 * computes the row offsets of the buffers that have an sb size and keeps them in fb_offset_map_,
 * which both the STP symbols and the line-buffer configurations read later. It then walks the
 * stages and after them the buffers, in ascending id order, and the helpers add their results to
 * one StripeConfiguration. Regions come from two shapes: the stripe shape gives what this stripe
 * covers, the original shape gives image-wide origins, borders and limits. Disagreements between
 * the IR's parts end in a failed CHECK instead of an error return.
 */
#include "host_sw/api/stripe_configuration_generator.h"

#include <limits>
#include <string>

#include "base/logging.h"
#include "compiler/common/hardware/linebuffer_size.h"
#include "compiler/mapping/pipeline_shape_utils.h"
#include "compiler/pipeline_ir/message_converter.h"
#include "compiler/pipeline_ir/pipeline_graph_util.h"
#include "compiler/pipeline_ir/pipeline_ir_util.h"
#include "compiler/pipeline_ir/pipeline_reshape_info_util.h"
#include "compiler/pipeline_ir/stream_operators.h"

namespace {

using mapping::CeilDiv;
using mapping::FloorDiv;
using pipeline_ir::FindOrDie;

// Dimension `axis` of a shape, stage transform or alignment: embedded IRs
// are not trusted to carry it.
template <typename Message>
const auto& DimensionOf(const Message& message, int axis, const char* what, int32_t id) {
  // The size is tested before the index is used, because dimension() does not report a short
  // message itself. `what` and `id` only serve the failure text, as in "writer edge of buffer 0
  // lacks dimension 1".
  CHECK_GT(message.dimension_size(), axis) << what << " " << id << " lacks dimension " << axis;
  return message.dimension(axis);
}

// The step search multiplies int32 values by sums of int32 values, which can
// leave int64 at the extremes: it is done in 128 bits.
using Wide = __int128;

// C++ division truncates toward zero, so a negative inexact quotient must be lowered by one: -7 /
// 2 gives -3 with a remainder and becomes -4. `b` must not be zero.
Wide FloorDivWide(Wide a, Wide b) {
  const Wide q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Here truncation is already right for negative quotients, and a positive inexact one is raised by
// one: 7 / 2 gives 3 and becomes 4, while -7 / 2 stays -3.
Wide CeilDivWide(Wide a, Wide b) {
  const Wide q = a / b;
  return (a % b != 0 && ((a < 0) == (b < 0))) ? q + 1 : q;
}

// Start of dimension `axis`, 0 when the shape lacks it.
int64_t StartOrZero(const pipeline_ir::ImageShape& shape, int axis) {
  return shape.dimension_size() > axis ? shape.dimension(axis).start() : 0;
}

// Named as in the constant-buffer check's text.
int32_t get_min(const pipeline_ir::ImageShape& shape, int axis) {
  // Unlike StartOrZero this needs the dimension to exist; its caller has checked the dimension
  // count just before.
  return shape.dimension(axis).start();
}

}  // namespace

StripeConfigurationGenerator::StripeConfigurationGenerator(
    const pipeline_ir::PipelineIr* pipeline_ir, const hardware::IpuDescription* ipu_desc,
    const pipeline_ir::PipelineShape* original_shape,
    const pipeline_ir::PipelineShape* stripe_shape)
    : pipeline_ir_(pipeline_ir),
      ipu_desc_(ipu_desc),
      original_shape_(original_shape),
      stripe_shape_(stripe_shape) {
  CHECK(pipeline_ir != nullptr);
  CHECK(ipu_desc != nullptr);
  CHECK(original_shape != nullptr);
  CHECK(stripe_shape != nullptr);
  fb_offset_map_.max_load_factor(1.0f);
}

// Can be called repeatedly: the offset map is rebuilt on each call and the result starts empty.
// The stripe id is copied to the result and otherwise matters only through the test for stripe 0
// in the STP symbols; the stripe's geometry comes from stripe_shape_.
StripeConfiguration StripeConfigurationGenerator::Generate(int32_t stripe_id) {
  VLOG(2) << "Generating stripe configurations: " << stripe_id;
  VLOG(2) << "Stripe shape: " << *stripe_shape_;
  VLOG(2) << pipeline_ir_->pipeline_graph();

  StripeConfiguration config;
  config.stripe_id = stripe_id;
  // Has to run before both loops: ComputePipelineShapeSymbols is handed the map, and
  // MakeLinebufferConfig fails if a buffer with an sb size has no entry in it.
  ComputeFbOffsets();

  const pipeline_ir::PipelineGraph& graph = pipeline_ir_->pipeline_graph();
  // Protobuf maps iterate in no defined order. Sorted keys make the result repeatable, and since
  // the helpers use emplace, which keeps an existing entry, they also make the lower id win a
  // shared key.
  for (const int32_t stage_id : pipeline_ir::GetSortedKeys(graph.stage_map())) {
    const pipeline_ir::Stage& stage = graph.stage_map().at(stage_id);
    if (stage.has_transfer()) {
      GenerateDmaChannelConfigurations(stage_id, &config);
    } else if (stage.has_program()) {
      GenerateStpConfiguration(stage_id, stripe_id, &config);
    }
  }
  for (const int32_t buffer_id : pipeline_ir::GetSortedKeys(graph.buffer_map())) {
    GenerateLinebufferConfiguration(buffer_id, &config);
  }
  return config;
}

void StripeConfigurationGenerator::ComputeFbOffsets() {
  fb_offset_map_.clear();
  const auto& sizes = pipeline_ir_->pipeline_configurations().line_buffer_size_parameters();
  for (const auto& [buffer_id, size] : sizes) {
    // Buffers sized in another way get no entry; their fb_offset is set to 0 in
    // MakeLinebufferConfig.
    if (!size.has_sb_size()) continue;
    fb_offset_map_[buffer_id] = CalculateFbOffset(buffer_id, size.sb_size().sb_rows());
  }
}

// The offset is sb_rows plus the distance from the buffer's top row to the first row of the
// writer's first useful step, then lowered by one writer stride where needed. With sb_rows 4, a
// stride of 4 and both tops at 0, it is 4 + 0 - 0 = 4, lowered to 0. With the writer's top at -2
// it is 2, lowered to -2.
int32_t StripeConfigurationGenerator::CalculateFbOffset(int32_t buffer_id, int32_t sb_rows) const {
  const pipeline_ir::PipelineGraph& graph = pipeline_ir_->pipeline_graph();
  const pipeline_ir::PipelineReshapeInfo& reshape_info = pipeline_ir_->reshape_info();
  const pipeline_ir::Buffer& buffer = FindOrDie(graph.buffer_map(), buffer_id);
  // The tie-break for a zero offset looks at one reader's window, so a buffer with several
  // readers, or with none, has no single answer here.
  CHECK(buffer.reader_stage_id_size() == 1);
  const int32_t writer = buffer.writer_stage_id();
  const int32_t reader = buffer.reader_stage_id(0);

  const int32_t buffer_top =
      DimensionOf(FindOrDie(stripe_shape_->buffer_shapes(), buffer_id), 1, "buffer", buffer_id)
          .start();
  const DimensionParameters& writer_edge =
      DimensionOf(pipeline_ir::FindReshapeEdge(buffer_id, writer, reshape_info), 1,
                  "writer edge of buffer", buffer_id);
  const int32_t writer_top = StageTopRow(writer, buffer_top, writer_edge);
  VLOG(3) << "FB offset calculation: buffer id " << buffer_id << ", writer " << writer
          << ", reader " << reader;

  // The sum of three int32 values is formed in 64 bits and narrowed, with a check, only at the
  // end.
  int64_t fb_offset = int64_t{sb_rows} + writer_top - buffer_top;
  VLOG(3) << "  buffer top " << buffer_top << ", writer top " << writer_top << ", sb_rows "
          << sb_rows << ", fb_offset " << fb_offset;

  // The stage's traversal stride is converted to buffer rows with the edge's ratio: a stride of 4
  // with scale 1 and divisor 2 advances 2 rows. StageTopRow has already rejected a zero divisor on
  // this same edge, so this division must stay after that call.
  const int64_t writer_stride = FloorDiv(
      int64_t{FindOrDie(pipeline_ir_->pipeline_configurations().stage_traversal_strides(), writer)
                  .y()} *
          writer_edge.scale(),
      writer_edge.divisor());
  // Only one stride is taken off. With sb_rows 12, both tops at 0 and a stride of 4, the offset is
  // still 8 afterwards and the check at the end stops the run.
  if (fb_offset > 0) {
    fb_offset -= writer_stride;
    VLOG(3) << "  Adjusting positive fb_offset: writer buffer stride " << writer_stride
            << " new fb_offset " << fb_offset;
  } else if (fb_offset == 0) {
    // A zero offset stands if the reader starts at or below the buffer's top. If its first window
    // begins above, as with a window of rows -2..2 around row 0, the offset moves back by a whole
    // writer stride. The reader's edge is looked up in this case alone.
    const DimensionParameters& reader_edge =
        DimensionOf(pipeline_ir::FindIncomingEdge(buffer_id, reader, reshape_info), 1,
                    "reader edge of buffer", buffer_id);
    const int32_t reader_top = StageTopRow(reader, buffer_top, reader_edge);
    if (reader_top < buffer_top) {
      fb_offset = -writer_stride;
      VLOG(3) << "  Adjusting zero fb_offset: writer buffer stride " << writer_stride
              << " new fb_offset " << fb_offset << ", reader top " << reader_top;
    }
  }
  CHECK_LE(fb_offset, 0);
  return base::CheckedInt32(fb_offset);
}

// Returns the first buffer row touched by the earliest step of the stage whose window reaches
// `row`. A step at y covers the rows from floor((s * y + o0) / d) to ceil((s * (y + step - 1) +
// o1) / d). For y0 -12, step 4, scale and divisor 1, offsets 0 and row 0, the first step ends at
// row -9; three more steps are needed, so y is 0 and the result is 0.
int32_t StripeConfigurationGenerator::StageTopRow(int32_t stage_id, int32_t row,
                                                  const DimensionParameters& params) const {
  const int64_t y0 =
      DimensionOf(FindOrDie(stripe_shape_->stage_shapes(), stage_id), 1, "stage", stage_id).start();
  const int64_t step =
      FindOrDie(pipeline_ir_->pipeline_configurations().stage_traversal_strides(), stage_id).y();
  // Both would keep the step search below from ever ending.
  CHECK(params.divisor() != 0) << "zero divisor on a data edge of stage " << stage_id;
  // A zero step would also make the divisor s * step of the division below zero, and a negative
  // one would reverse the direction of the search.
  CHECK_GT(step, 0) << "y traversal stride of stage " << stage_id;

  Wide s = params.scale(), d = params.divisor();
  Wide o0 = params.offset().start(), o1 = params.offset().end();
  // The inequality behind `needed` holds only for a positive divisor. The negations cannot
  // overflow, as the values came from int32 and are held in 128 bits.
  if (d < 0) {  // The same quotients with a positive divisor.
    s = -s, d = -d, o0 = -o0, o1 = -o1;
  }
  // The first step y = y0 + k * step whose window ends at or below `row`:
  // the last row of step k is ceil((s * (y + step - 1) + o1) / d), which
  // grows with k when s > 0, so k is found by one division instead of a walk.
  Wide y = y0;
  const Wide first_last = CeilDivWide(s * (y0 + step - 1) + o1, d);
  // When the first step already reaches `row`, y stays at y0 and the sign of the scale does not
  // matter. Otherwise the window has to move down from step to step, which a zero or negative
  // scale never does.
  if (first_last < row) {
    CHECK(s > 0) << "the window of stage " << stage_id << " never reaches row " << row;
    // ceil(n / d) >= row is the same as n >= d * (row - 1) + 1, so `needed` is what the numerator
    // still lacks, and each step adds s * step to it. For y0 -30, step 4, scale 1, divisor 2, o1 1
    // and row 0, the numerator is -26 and 25 is lacking: 7 steps, giving y = -2.
    const Wide needed = d * (Wide{row} - 1) + 1 - (s * (y0 + step - 1) + o1);
    y = y0 + CeilDivWide(needed, s * step) * step;
  }
  const Wide top = FloorDivWide(s * y + o0, d);
  CHECK(top >= std::numeric_limits<int32_t>::min() && top <= std::numeric_limits<int32_t>::max())
      << "value fits in int32: top row of stage " << stage_id;
  return static_cast<int32_t>(top);
}

// A program stage must have a mapping; a transfer stage without one is merely skipped. Passing
// `stripe_id != 0` is what leaves the y stage bounds out for later stripes.
void StripeConfigurationGenerator::GenerateStpConfiguration(int32_t stage_id, int32_t stripe_id,
                                                            StripeConfiguration* config) const {
  const int32_t stp_id =
      FindOrDie(pipeline_ir_->pipeline_mapping().stage_mappings(), stage_id).node_id().id();
  ShapeSymbols symbols = ComputePipelineShapeSymbols(stage_id, *pipeline_ir_, *stripe_shape_,
                                                     fb_offset_map_, stripe_id != 0);
  config->stp_symbols.emplace(stp_id, std::move(symbols));
}

// Emits one channel per buffer on the stage's memory side: its output buffers when data comes from
// the host, its input buffers when data goes to it. The regions are computed, then aligned, and
// only then turned into offsets, since alignment moves their left and top edges.
void StripeConfigurationGenerator::GenerateDmaChannelConfigurations(
    int32_t stage_id, StripeConfiguration* config) const {
  const pipeline_ir::PipelineMapping& mapping = pipeline_ir_->pipeline_mapping();
  auto mapping_it = mapping.stage_mappings().find(stage_id);
  if (mapping_it == mapping.stage_mappings().end()) return;
  const pipeline_ir::StageMapping& stage_mapping = mapping_it->second;
  const pipeline_ir::Stage& stage = FindOrDie(pipeline_ir_->pipeline_graph().stage_map(), stage_id);
  CHECK(stage.has_transfer());
  const bool host_to_ipu =
      stage.transfer().direction() == pipeline_ir::TransferDescription::HOST_TO_IPU;

  ChannelRegions regions = host_to_ipu ? CalculateInputDmaChannelRegions(stage_id)
                                       : CalculateOutputDmaChannelRegions(stage_id);
  AlignDmaChannelRegions(stage_id, &regions);

  // The origin is that of the whole image, not of the stripe, so image_offset says where the
  // stripe's region lies in the full image: a region starting at column 8 of an image starting at
  // 0 gets x offset 8.
  const pipeline_ir::ImageShape& origin_shape =
      FindOrDie(original_shape_->stage_shapes(), stage_id);
  CoordinatePair origin;
  origin.x = base::CheckedInt32(StartOrZero(origin_shape, 0));
  origin.y = base::CheckedInt32(StartOrZero(origin_shape, 1));
  const pipeline_ir::DmaTransferParameter& transfer =
      FindOrDie(pipeline_ir_->pipeline_configurations().dma_transfer_parameters(), stage_id);

  for (const auto& [buffer_id, region] : regions) {
    const pipeline_ir::BufferMapping& buffer_mapping =
        FindOrDie(mapping.buffer_mappings(), buffer_id);
    // The channel record has room for a single line-buffer address, so a buffer with several
    // locations is refused.
    CHECK(buffer_mapping.location_size() == 1);
    const pipeline_ir::IpuMemoryLocation& memory_location = buffer_mapping.location(0);
    CHECK(memory_location.has_line_buffer_location());

    DmaChannelInfo info;
    info.channel_id = FindOrDie(stage_mapping.dma_channel_id_map(), buffer_id);
    info.linebuffer_address.pool_id = memory_location.node_id().id();
    info.linebuffer_address.lb_id = memory_location.line_buffer_location().line_buffer_id();
    // An input stage writes the buffer and uses pointer 0. An output stage reads it, and its
    // pointer is its index among the buffer's readers.
    info.linebuffer_address.ptr_id =
        host_to_ipu
            ? 0
            : pipeline_ir::GetReaderStageIndex(buffer_id, stage_id, pipeline_ir_->pipeline_graph());
    info.linebuffer_offset = origin;
    info.image_offset.x = base::CheckedInt32(region.left - origin.x);
    info.image_offset.y = base::CheckedInt32(region.top - origin.y);
    info.image_region = region;
    const pipeline_ir::ImageShape& buffer_shape =
        FindOrDie(stripe_shape_->buffer_shapes(), buffer_id);
    // The components are taken from the last dimension; without this check an empty shape would be
    // indexed at -1.
    CHECK_GT(buffer_shape.dimension_size(), 0) << "buffer " << buffer_id << " has no dimension";
    info.component_range =
        pipeline_ir::GetDimensionRange(buffer_shape, buffer_shape.dimension_size() - 1);
    info.sheet_size.x = transfer.sheet_size().width();
    info.sheet_size.y = transfer.sheet_size().height();
    info.stripe_height = transfer.stripe_height();
    info.noc_outstanding = ipu_desc_->dma_desc.max_noc_outstanding;
    info.retry_interval = ipu_desc_->dma_desc.default_retry_interval;
    config->dma_channel_configurations.emplace(info.channel_id, info);
  }
}

// Takes each output buffer's region, widens it to whole groups of 4 columns and cuts it to the
// stage's region in the original shape. Columns -3..61 are 65 wide and become 68, that is -3..64,
// which a stage covering -8..71 leaves whole. An empty intersection is passed on here, whereas the
// output side rejects it.
StripeConfigurationGenerator::ChannelRegions
StripeConfigurationGenerator::CalculateInputDmaChannelRegions(int32_t stage_id) const {
  const pipeline_ir::PipelineGraph& graph = pipeline_ir_->pipeline_graph();
  const pipeline_ir::Stage& stage = FindOrDie(graph.stage_map(), stage_id);
  CHECK(stage.has_transfer());
  const base::ImageRegion stage_region =
      pipeline_ir::GetImageRegion(FindOrDie(original_shape_->stage_shapes(), stage_id));
  VLOG(2) << "Calculating input dma channel regions: stage " << stage_id << ", original region "
          << stage_region;

  ChannelRegions regions;
  for (const int32_t buffer_id : stage.output_buffer_id()) {
    const pipeline_ir::Buffer& buffer = FindOrDie(graph.buffer_map(), buffer_id);
    const pipeline_ir::PipelineShape& shapes =
        pipeline_ir::IsInputOutputOrAccumulatorBuffer(buffer) ? *stripe_shape_ : *original_shape_;
    base::ImageRegion r = pipeline_ir::GetImageRegion(FindOrDie(shapes.buffer_shapes(), buffer_id));
    // The channel moves whole groups of 4 columns.
    r.right = r.left + 4 * CeilDiv(r.right - r.left + 1, 4) - 1;
    const base::ImageRegion region = base::Intersect(r, stage_region);
    regions.emplace_back(buffer_id, region);
    VLOG(2) << "  Output buffer " << buffer_id << ", region " << region;
  }
  return regions;
}

// Restricts each input buffer to the stage's part of the stripe, then looks at each pair of
// successive regions, in the order of the stage's input_buffer_id list. Changes are made in place,
// so a region altered as `next` is compared in that form as `current` in the following round.
StripeConfigurationGenerator::ChannelRegions
StripeConfigurationGenerator::CalculateOutputDmaChannelRegions(int32_t stage_id) const {
  const pipeline_ir::Stage& stage = FindOrDie(pipeline_ir_->pipeline_graph().stage_map(), stage_id);
  const base::ImageRegion stripe_region =
      pipeline_ir::GetImageRegion(FindOrDie(stripe_shape_->stage_shapes(), stage_id));
  VLOG(2) << "Calculating output dma channel regions: stage " << stage_id << ", stripe region "
          << stripe_region;

  ChannelRegions regions;
  for (const int32_t buffer_id : stage.input_buffer_id()) {
    const base::ImageRegion channel_region = base::Intersect(
        pipeline_ir::GetImageRegion(FindOrDie(stripe_shape_->buffer_shapes(), buffer_id)),
        stripe_region);
    CHECK(channel_region.IsValid());
    regions.emplace_back(buffer_id, channel_region);
    VLOG(2) << "  Input buffer " << buffer_id << ", region " << channel_region;
  }

  // Neighbouring channels must not write the same columns: an overlap is
  // cut at a 4-column group boundary.
  for (size_t i = 0; i + 1 < regions.size(); ++i) {
    base::ImageRegion& current = regions[i].second;
    base::ImageRegion& next = regions[i + 1].second;
    CHECK(next.IsValid());
    if (!base::ImageRegion::Overlaps(current, next)) continue;
    if (next.left < current.left) {
      current.left = next.left;
      CHECK(current.IsValid());
    } else if (current.right < next.right) {
      // The last column of the 4-column group that holds current.right.
      const int64_t split = 4 * FloorDiv(current.right - 3, 4) + 3;
      // `split` is the largest column of the form 4k + 3 not above current.right. For regions 0..9
      // and 4..20 it is 4 * floor(6 / 4) + 3 = 7, so they become 0..7 and 8..20. The check makes
      // sure that the new start still lies within the next region.
      CHECK_AS(next.left <= split + 1 && split + 1 <= next.right,
               "next.GetRangeX().DoesInclude(split + 1)");
      current.right = split;
      next.left = split + 1;
      CHECK(current.IsValid());
    }
  }
  return regions;
}

// Moves only the left and top edges, so a region can grow but not shrink. With stride 4 and offset
// 0, a top of -1 becomes -4; an input's left edge of -3 becomes -4, while an output's left edge is
// kept. Without a reshape stage the regions stay as they are. The offset must lie in 0..stride-1,
// or PositiveModulo is fatal.
void StripeConfigurationGenerator::AlignDmaChannelRegions(int32_t stage_id,
                                                          ChannelRegions* regions) const {
  const pipeline_ir::PipelineReshapeInfo& reshape_info = pipeline_ir_->reshape_info();
  if (!pipeline_ir::HasReshapeStage(stage_id, reshape_info)) return;
  const pipeline_ir::NodeAlignment& alignment =
      pipeline_ir::GetStagePostAlignment(stage_id, reshape_info);
  VLOG(2) << "Align dma channel regions: stage " << stage_id << ", alignment " << alignment;
  const pipeline_ir::Alignment& y_alignment =
      DimensionOf(alignment, 1, "post alignment of stage", stage_id);
  const bool ipu_to_host =
      FindOrDie(pipeline_ir_->pipeline_graph().stage_map(), stage_id).transfer().direction() ==
      pipeline_ir::TransferDescription::IPU_TO_HOST;
  for (auto& [buffer_id, region] : *regions) {
    if (!ipu_to_host) region.left = mapping::Floor4(region.left);
    region.top = PositiveModulo(region.top, y_alignment.stride(), y_alignment.offset());
    VLOG(2) << "  aligned channel region : " << region;
  }
}

// Combines the settings derived from shape and size with the addresses chosen by the mapping.
// Buffers that are unmapped, or whose first location is not a line buffer, add nothing and are not
// an error.
void StripeConfigurationGenerator::GenerateLinebufferConfiguration(
    int32_t buffer_id, StripeConfiguration* config) const {
  const auto& buffer_mappings = pipeline_ir_->pipeline_mapping().buffer_mappings();
  auto mapping_it = buffer_mappings.find(buffer_id);
  if (mapping_it == buffer_mappings.end()) return;
  const pipeline_ir::BufferMapping& buffer_mapping = mapping_it->second;
  if (buffer_mapping.location_size() == 0 ||
      !buffer_mapping.location(0).has_line_buffer_location()) {
    return;
  }

  const pipeline_ir::LineBufferSizeParameter& size =
      FindOrDie(pipeline_ir_->pipeline_configurations().line_buffer_size_parameters(), buffer_id);
  const pipeline_ir::Buffer& buffer =
      FindOrDie(pipeline_ir_->pipeline_graph().buffer_map(), buffer_id);
  const pipeline_ir::PipelineShape& shapes =
      pipeline_ir::IsInputOutputOrAccumulatorBuffer(buffer) ? *stripe_shape_ : *original_shape_;
  const pipeline_ir::ImageShape& buffer_shape = FindOrDie(shapes.buffer_shapes(), buffer_id);
  CHECK(buffer_shape.dimension_size() == 3);

  LinebufferConfig cfg = MakeLinebufferConfig(buffer_id, buffer_shape, size);

  CHECK(buffer_mapping.location_size() == 1);
  const pipeline_ir::IpuMemoryLocation& location = buffer_mapping.location(0);
  CHECK(location.has_line_buffer_location());
  const pipeline_ir::LineBufferLocation& lb_location = location.line_buffer_location();

  // The allocation was fixed by the mapping while the need follows from the shape used here, so
  // the two are compared before the addresses are handed out.
  const int64_t required_size = ComputeLinebufferSize(
      pipeline_ir::LineBufferSizeTypeFromProto(size), pipeline_ir::GetImageRegion(buffer_shape),
      pipeline_ir::GetDimensionRange(buffer_shape, 2));
  const int64_t allocated_size = lb_location.allocation_size();
  CHECK(required_size <= allocated_size)
      << "Allocated size is smaller than required size for buffer " << buffer_id << ": "
      << allocated_size << " vs " << required_size;

  cfg.fb_base_addr = lb_location.fb_base_address();
  cfg.sb_base_addr = lb_location.sb_base_address();
  LinebufferIdentifier id;
  id.lbp_id = location.node_id().id();
  id.lb_id = lb_location.line_buffer_id();
  config->linebuffer_configurations.emplace(id, cfg);
}

// Fills everything except the base addresses, which the caller adds. Extents come first, then
// padding, then the row settings, which depend on which of the three size kinds is set. For a cb
// size the extents are derived in the last part from the entry count, not from the buffer's shape.
LinebufferConfig StripeConfigurationGenerator::MakeLinebufferConfig(
    int32_t buffer_id, const pipeline_ir::ImageShape& buffer_shape,
    const pipeline_ir::LineBufferSizeParameter& size_parameter) const {
  LinebufferConfig cfg;
  if (size_parameter.has_cb_size()) {
    cfg.num_components = 1;
  } else {
    CHECK(buffer_shape.dimension_size() == 3);
    int32_t* extents[3] = {&cfg.image_width, &cfg.image_height, &cfg.num_components};
    int32_t* offsets[3] = {&cfg.image_offset.x, &cfg.image_offset.y, &cfg.image_offset.z};
    for (int i = 0; i < 3; ++i) {
      // Ranges include their end, and the offset is the negated start, so that adding it to a
      // coordinate gives an index from 0: columns -4..67 give width 72 and offset 4.
      const pipeline_ir::Range& range = buffer_shape.dimension(i);
      *extents[i] = base::CheckedInt32(int64_t{range.end()} - range.start() + 1);
      *offsets[i] = base::CheckedInt32(-int64_t{range.start()});
    }
  }

  const pipeline_ir::Buffer& buffer =
      FindOrDie(pipeline_ir_->pipeline_graph().buffer_map(), buffer_id);
  cfg.num_consumers = buffer.reader_stage_id_size();

  if (buffer.has_padding_parameter()) {
    cfg.padding = pipeline_ir::ConvertPadding(buffer.padding_parameter());
    // The region is that of the whole image even when the stripe covers less, so padding applies
    // at the image's borders and not at the seams between stripes.
    cfg.padding.padding_region =
        pipeline_ir::GetImageRegion(FindOrDie(original_shape_->buffer_shapes(), buffer_id));
    // The line buffer pads only with constants and true periods; the
    // programs handle mirrored borders themselves.
    const hardware::PaddingMethod method = cfg.padding.method;
    if (method == hardware::MIRROR_IMAGE || method == hardware::MIRROR_INTERIOR ||
        (method == hardware::PERIODIC && cfg.padding.value_or_period == 0)) {
      cfg.padding.method = hardware::CONSTANT;
      cfg.padding.value_or_period = 0;
    }
  } else {
    cfg.padding.method = hardware::CONSTANT;
    cfg.padding.value_or_period = 0;
    cfg.padding.padding_region = base::ImageRegion();
  }

  if (size_parameter.has_cb_size()) {
    // The entry count comes from the stage that writes the buffer; it must have one dimension,
    // start at 0 and fit the declared size. The width is rounded up twice: 17 entries make 5
    // groups of 4, these make 2 blocks, and the width is 8.
    const pipeline_ir::ImageShape& writer_shape =
        FindOrDie(original_shape_->stage_shapes(), buffer.writer_stage_id());
    CHECK(writer_shape.dimension_size() == 1);
    const int64_t num_entries =
        int64_t{writer_shape.dimension(0).end()} - writer_shape.dimension(0).start() + 1;
    CHECK(num_entries <= size_parameter.cb_size().num_entries());
    CHECK(get_min(writer_shape, 0) == 0);
    cfg.fb_rows = 4;
    cfg.num_reuse_rows = 0;
    cfg.sb_enable = false;
    cfg.sb_rows = cfg.sb_cols = 0;
    // Entries travel in groups of 4; the width is a whole number of blocks.
    cfg.image_width = base::CheckedInt32(4 * CeilDiv(CeilDiv(num_entries, 4), 4));
    cfg.image_height = 256;
    cfg.fb_offset = 0;
  } else if (size_parameter.has_fb_size()) {
    cfg.fb_rows = size_parameter.fb_size().fb_rows();
    cfg.num_reuse_rows = size_parameter.fb_size().reuse_rows();
    cfg.sb_enable = false;
    cfg.sb_rows = cfg.sb_cols = 0;
    cfg.fb_offset = 0;
  } else if (size_parameter.has_sb_size()) {
    const auto& sb = size_parameter.sb_size();
    cfg.sb_enable = true;
    cfg.fb_rows = sb.fb_rows();
    cfg.sb_rows = sb.sb_rows();
    cfg.sb_cols = sb.sb_cols();
    cfg.num_reuse_rows = sb.reuse_rows();
    // ComputeFbOffsets adds an entry for each buffer with an sb size, so this lookup succeeds as
    // long as it ran first on the same IR.
    auto iter = fb_offset_map_.find(buffer_id);
    CHECK(iter != fb_offset_map_.end());
    cfg.fb_offset = iter->second;
  } else {
    // A size parameter with none of the three kinds set has no usable row settings, so the run
    // ends here.
    LOG(FATAL) << "Unsupported lb size.";
  }
  return cfg;
}
