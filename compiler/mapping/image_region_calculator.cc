/*
 * Works out which image region each buffer and stage of a pipeline covers, going backwards from
 * the output transfers. Calculate clears the old regions, gives transfers the region of their own
 * description and passes it to the buffers that output transfers read. Visit then walks from those
 * buffers through their writers to the inputs, which grow by union, and crosses from gathered data
 * to its coordinates through gather_map_. Afterwards DMA-written buffers are fitted to their
 * transfers and stage regions are derived from the buffers. The steps communicate through regions
 * stored on the pipeline's objects, so their order matters.
 */
#include "compiler/mapping/image_region_calculator.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>

#include "base/logging.h"
#include "base/math_helpers.h"
#include "compiler/mapping/image_region_split.h"
#include "compiler/mapping/pipeline_helpers.h"
#include "compiler/representation/arithmetic.h"
#include "compiler/representation/pipeline.h"
#include "compiler/representation/program_properties.h"

namespace {

// Starts of regions sit on the network-on-chip block grid.
int64_t FloorTo4(int64_t value) { return value - base::remainder_round_minus_inf(value, 4); }

// An invalid region adds nothing; a union into an invalid region is the other.
base::ImageRegion Union(const base::ImageRegion& a, const base::ImageRegion& b) {
  // Edges are inclusive and the result is a bounding box, so a gap is covered as well: columns
  // 0..3 and 8..11 give 0..11.
  if (!a.IsValid()) return b;
  if (!b.IsValid()) return a;
  return base::ImageRegion(std::min(a.left, b.left), std::max(a.right, b.right),
                           std::min(a.top, b.top), std::max(a.bottom, b.bottom));
}

// The region of a transfer's own description at its image offset.
base::ImageRegion DmaRegion(const DmaOperation* dma) {
  // Only the start is moved to the grid; the end still comes from the unrounded origin. An origin
  // of 6 and a width of 10 give columns 4..15, two more than the description has.
  return base::ImageRegion(FloorTo4(dma->origin_x), dma->origin_x + dma->buffer_desc->width_ - 1,
                           FloorTo4(dma->origin_y), dma->origin_y + dma->buffer_desc->height_ - 1);
}

// The region of a gather transfer: that of its one buffer.
base::ImageRegion GatherRegion(const PipelineStage* stage) {
  // Coordinates leave through an output transfer, so their buffer is an input of the stage;
  // gathered data arrives through an input transfer, so its buffer is an output.
  if (mapping::IsGatherOutputTransfer(stage)) {
    CHECK(stage->input_buffers().size() == 1)
        << "Coordinates Stage Should only have one input buffer!";
    return stage->input_buffers()[0]->image_region();
  }
  if (mapping::IsGatherInputTransfer(stage)) {
    CHECK(stage->output_buffers().size() == 1) << "Data Stage Should only have one output buffer!";
    return stage->output_buffers()[0]->image_region();
  }
  return base::ImageRegion();
}

// A skip count of a "__translator_option_skip_output_pixels" item: a whole
// int32 in decimal. Items come from stored programs, so anything else stops.
int32_t ParseSkip(const std::string& token, const std::string& item) {
  // from_chars skips no blanks, takes no plus sign and reports an empty or out-of-range number as
  // an error. Comparing ptr with the end rejects trailing characters, as in "4x". A negative
  // number is accepted.
  int32_t value = 0;
  const char* end = token.data() + token.size();
  const auto [ptr, error] = std::from_chars(token.data(), end, value);
  CHECK(error == std::errc() && ptr == end)
      << "Invalid skip count " << token << " in "
      << representation::kTranslatorOptionSkipOutputPixels << " item: " << item;
  return value;
}

}  // namespace

ImageRegionCalculator::ImageRegionCalculator(Pipeline* pipeline, const TranslatorOptions& options)
    : pipeline_(pipeline), options_(options) {}

void ImageRegionCalculator::Calculate() {
  // Must be filled before the walk, because AlignStageRegion looks stages up in it.
  alignments_ = mapping::CollectStartAddressAlignments(*pipeline_);
  // Regions grow by union during the walk, so one left from an earlier calculation would be merged
  // into the new result.
  for (PipelineStage* stage : pipeline_->stages()) stage->set_image_region(base::ImageRegion());
  for (PipelineBuffer* buffer : pipeline_->buffers()) buffer->set_image_region(base::ImageRegion());

  for (PipelineStage* stage : pipeline_->dma_stages()) {
    const DmaOperation* dma = stage->dma_operation();
    // A transfer without a buffer description has no size to start from, and a gather transfer
    // takes its region from its buffer in SetStageRegions.
    if (dma->buffer_desc == nullptr || mapping::IsGatherTransfer(stage)) continue;
    stage->set_image_region(DmaRegion(dma));
  }
  // Needs the transfer regions set just above, and collects in output_buffers_ the starting points
  // of the walk.
  SetOutputDmaRegions();
  BuildGatherMap();
  for (PipelineBuffer* buffer : output_buffers_) {
    // The coordinates of a gather are sized from its data (VisitGatheredInput).
    if (buffer->HasDmaReader() && buffer->HasUniqueReader() &&
        mapping::IsGatherOutputTransfer(buffer->GetUniqueReader())) {
      continue;
    }
    Visit(buffer);
  }
  // Has to wait until the walk is over, when each buffer region holds the union of all its reads.
  FitDmaWrittenBuffers();
  for (PipelineBuffer* buffer : pipeline_->buffers()) {
    base::ImageRegion region = buffer->image_region();
    // Starts move down to the grid and ends stay, so 5..9 becomes 4..9. It is done before
    // SetStageRegions, which reads these regions.
    region.left = FloorTo4(region.left);
    region.top = FloorTo4(region.top);
    buffer->set_image_region(region);
  }
  SetStageRegions();
  pipeline_->ComputeComponentRanges(options_.emulate_32bit);
  // Rounds the first row of input transfers further down. Coming after the fitting and
  // SetStageRegions, it does not feed back into buffers or compute stages.
  SetInputDmaRegions();
  VLOG(2) << "After image region calc: " << pipeline_->DebugString();
}

// Hands the region of each output transfer to the buffers it reads. A transfer may read several
// buffers only if they are clones of one program buffer, and each clone then gets one slice of the
// region.
void ImageRegionCalculator::SetOutputDmaRegions() {
  for (PipelineStage* stage : pipeline_->dma_stages()) {
    // Includes the outputs of gather transfers, which FitDmaWrittenBuffers skips later.
    for (PipelineBuffer* output : stage->output_buffers()) dma_written_.insert(output);
    std::map<std::string, std::vector<PipelineBuffer*>> cluster_map;
    for (PipelineBuffer* input : stage->input_buffers()) {
      cluster_map[input->program_buffer_name()].push_back(input);
    }
    CHECK_LE(cluster_map.size(), 1);
    if (cluster_map.empty()) continue;
    const std::vector<PipelineBuffer*>& cluster = cluster_map.begin()->second;
    if (cluster.size() == 1) {
      // For a gather coordinate transfer this is still the cleared region; VisitGatheredInput sets
      // the real one later.
      cluster[0]->set_image_region(stage->image_region());
    } else {
      for (const PipelineBuffer* buffer : cluster) {
        CHECK(buffer->is_cloned());
        CHECK_AS(buffer->IsImageBuffer(),
                 "buffer->kind() == PipelineBuffer::INPUT_OUTPUT || "
                 "buffer->kind() == PipelineBuffer::ACCUMULATOR");
      }
      // One slice per cloned buffer, cut once and kept for later calls.
      const int32_t num_splits = static_cast<int32_t>(cluster.size());
      const base::ImageRegion& region = stage->image_region();
      DmaOperation* dma = stage->dma_operation();
      // Width and boundary are set together, so a stage without a split width must have no
      // boundary either. For 1000 columns and 3 clones the width is the ceiling of 1000 / 3, which
      // is 334.
      if (stage->dma_operation()->split_width < 1) {
        CHECK_EQ(stage->dma_operation()->split_boundary, 0);
        const int64_t stage_width = region.right - region.left + 1;
        const int32_t split_width =
            base::CheckedInt32(representation::CeilDiv(stage_width, num_splits));
        CHECK_GT(split_width, 0);
        const int32_t split_boundary = mapping::AdjustSplitBoundary(
            region, num_splits, split_width, options_.dma_transfer_region_width_words);
        CHECK_GT(split_boundary, 0);
        dma->split_width = split_width;
        dma->split_boundary = split_boundary;
      } else {
        CHECK_GT(stage->dma_operation()->split_boundary, 0);
      }
      // Slice i goes to the i-th clone in the stage's input order, so that order decides which
      // clone holds which part of the image.
      const std::vector<base::ImageRegion> slices = mapping::SplitImageRegion(
          region, num_splits, dma->split_width, dma->split_boundary, true);
      for (int32_t i = 0; i < num_splits; ++i) {
        const base::ImageRegion& image_region = slices[i];
        CHECK(image_region.IsValid());
        cluster[i]->set_image_region(image_region);
      }
    }
    output_buffers_.insert(output_buffers_.end(), cluster.begin(), cluster.end());
  }
}

// Joins the two transfers of a gather by FIFO id, in whatever order they appear. The steps come
// from the data side. A FIFO with just one side keeps an incomplete entry, which
// VisitGatheredInput checks for.
void ImageRegionCalculator::BuildGatherMap() {
  for (PipelineStage* stage : pipeline_->dma_stages()) {
    const DmaOperation* dma = stage->dma_operation();
    if (!dma->gather_mode) continue;
    GatherEntry& entry = gather_map_[dma->gather_channel_info.fifo_id];
    if (dma->gather_channel_info.type == GatherChannelInfo::kGatherCoordinate) {
      CHECK(stage->input_buffers().size() == 1)
          << "Coordinate Stage Should only have one input buffer!";
      entry.coordinates = stage->input_buffers()[0];
    } else {
      CHECK(stage->output_buffers().size() == 1)
          << "Data Stage Should only have one output buffer!";
      entry.data = stage->output_buffers()[0];
      entry.step_x = dma->gather_channel_info.gather_step_x;
      entry.step_y = dma->gather_channel_info.gather_step_y;
    }
  }
}

// Walks depth first towards the inputs. There is no visited set: a buffer reached over two paths
// is visited again, so that its grown region also reaches its own inputs. The bound stops a walk
// that would otherwise run on in a cycle or explode over many shared paths.
void ImageRegionCalculator::Visit(PipelineBuffer* buffer) {
  CHECK_LE(++num_visits_, kMaxBufferVisits)
      << "buffer visits of the image region calculation exceed the bound; pipeline: "
      << pipeline_->DebugString();
  VLOG(3) << "Visit buffer " << buffer->DebugString();
  PipelineStage* writer = buffer->GetUniqueWriter();
  if (writer->IsDmaStage()) {
    VisitGatheredInput(buffer);
    return;
  }
  for (PipelineBuffer* input : writer->GetBufferDependencies()->GetInputBuffers(buffer)) {
    // A buffer that its own stage also reads would send the walk round in a circle.
    if (input == buffer || !input->IsImageBuffer()) continue;
    // The order matters: the visit derives the next regions from the one updated here.
    UpdateInputBuffer(input, buffer);
    Visit(input);
  }
}

// Ends the walk at a buffer written by a plain transfer. For gathered data it sizes the coordinate
// buffer from the data region and continues from there, since the coordinates have a chain of
// writers of their own.
void ImageRegionCalculator::VisitGatheredInput(PipelineBuffer* buffer) {
  if (!buffer->HasDmaWriter()) return;
  PipelineStage* writer = buffer->GetUniqueWriter();
  if (!mapping::IsGatherInputTransfer(writer)) return;
  CHECK(writer->IsInputDmaStage());
  const DmaOperation* dma_op = writer->dma_operation();
  CHECK(dma_op->gather_mode);
  const int32_t fifo_id = dma_op->gather_channel_info.fifo_id;
  const GatherEntry& entry = gather_map_[fifo_id];
  // A data transfer whose FIFO has no coordinate side has nothing to size.
  CHECK(entry.coordinates != nullptr && entry.data != nullptr)
      << "Gather FIFO " << fifo_id
      << " lacks its coordinate or data transfer: " << writer->DebugString();
  const base::ImageRegion& data = entry.data->image_region();
  const int64_t gx = entry.step_x;
  const int64_t gy = entry.step_y / 4;
  // The start is copied and only the size is divided. Data columns 8..71 are 64 wide, so a step_x
  // of 2 gives coordinate columns 8..39; 32 data rows with a step_y of 8, hence gy 2, give 16
  // rows.
  entry.coordinates->set_image_region(base::ImageRegion(
      data.left, data.left + representation::CeilDiv(data.right - data.left + 1, gx) - 1, data.top,
      data.top + representation::CeilDiv(data.bottom - data.top + 1, gy) - 1));
  Visit(entry.coordinates);
}

// Used both in the walk and in SetStageRegions, so buffers are sized for the same aligned region
// that the stage receives. A stage without an alignment entry keeps its region.
base::ImageRegion ImageRegionCalculator::AlignStageRegion(const PipelineStage* stage,
                                                          const base::ImageRegion& region) const {
  const auto it = alignments_.find(stage);
  if (it == alignments_.end()) return region;
  const StartAddressAlignment& alignment = it->second;
  base::ImageRegion aligned = alignment.AlignRegionStart(region);
  // The size is aligned after the start, because moving the start changes the size.
  if (stage->HasDmaFedImageInput()) {
    aligned = StartAddressAlignment::AlignRegionSize(alignment.x, alignment.y, aligned);
  }
  return aligned;
}

// Goes from the output region to the stage region and on to the pixels the stage reads from
// `input`, then adds those to the input's region. The stage is the first writer of `buffer` that
// also reads `input`.
void ImageRegionCalculator::UpdateInputBuffer(PipelineBuffer* input, const PipelineBuffer* buffer) {
  const PipelineStage* stage = nullptr;
  for (const PipelineStage* writer : buffer->writers()) {
    if (input->HasReader(writer)) {
      stage = writer;
      break;
    }
  }
  if (stage == nullptr) LOG_UNREACHABLE();
  CHECK(stage->IsComputeStage());

  const base::ImageRegion stage_region = AlignStageRegion(stage, StageRegionFor(stage, buffer));
  const ProgramBuffer* program_buffer = input->GetReaderProgramBuffer(stage);
  base::ImageRegion input_region = program_buffer->AccessRegion(stage_region);
  if (program_buffer->IsFractionallyResampled()) {
    // The resampler reads from a block start and runs ahead of its output.
    const int64_t r = base::remainder_round_minus_inf(input_region.left, 4);
    // For reads of columns 6..25, r is 2 and the result is 4..43. The width grows by 20 whatever r
    // is.
    input_region.left -= r;
    input_region.right += 20 - r;
  }

  const hardware::PaddingParameter& buffer_padding = input->padding();
  if (buffer_padding.method == hardware::DO_NOT_PAD) {
    CHECK(!buffer_padding.padding_region.IsValid());
  } else {
    const base::ImageRegion& padding_region = buffer_padding.padding_region;
    bool use_padding_region = padding_region.IsValid();
    if (use_padding_region && input->HasDmaWriter() &&
        mapping::IsGatherInputTransfer(input->GetUniqueWriter())) {
      LOG(WARNING) << "Gathered Input Buffer " << input->DebugString()
                   << " is enabled with padding, padding will be ignored!";
      use_padding_region = false;
    }
    // Without a usable padding region the reads stay unclipped here, which is accepted just for
    // DMA input buffers.
    if (!use_padding_region) {
      const PipelineBuffer* input_buffer = input;
      CHECK(IsDmaInputBuffer(input_buffer))
          << "Padding on non-DMA input buffer " << input->program_buffer_name()
          << " does not have a valid padding region.";
    } else if (base::ImageRegion::Overlaps(input_region, padding_region)) {
      // Reads of columns -4..67 with a padding region of 0..63 become 0..63.
      input_region = base::Intersect(input_region, padding_region);
    } else {
      // Reads wholly outside the padded image are moved onto its nearest edge.
      const int64_t width = input_region.right - input_region.left + 1;
      // Columns -20..-11 against 0..63 become 0..9: the width is kept unless the padding region is
      // narrower. Rows are left as they are.
      if (input_region.right < padding_region.left) {
        input_region.left = padding_region.left;
        input_region.right = std::min(padding_region.left + width - 1, padding_region.right);
      } else {
        CHECK(input_region.IsRightOf(padding_region));
        // Columns 70..79 against 0..63 become 54..63.
        input_region.left = std::max(padding_region.left, padding_region.right - width + 1);
        input_region.right = padding_region.right;
      }
    }
  }
  VLOG(3) << "  Update input buffer " << input->name() << ", from " << buffer->name()
          << ", image region " << input_region;
  // Several readers, or several paths from one reader, each add their part, so the region must not
  // simply be replaced.
  input->set_image_region(Union(input->image_region(), input_region));
}

// Turns the region of an output buffer into the region its stage has to run over, after trimming
// skipped pixels from a copy; the buffer keeps its region.
base::ImageRegion ImageRegionCalculator::StageRegionFor(const PipelineStage* stage,
                                                        const PipelineBuffer* buffer) const {
  const Program* program = stage->program();
  base::ImageRegion output_region = buffer->image_region();
  const ProgramProperties& properties = program->properties();
  if (properties.HasStringProperty(representation::kTranslatorOptionSkipOutputPixels)) {
    for (const std::string& item :
         properties.GetStringProperty(representation::kTranslatorOptionSkipOutputPixels)) {
      const std::vector<std::string> tokens = SplitString(item, ':', true);
      CHECK_EQ(tokens.size(), 3);
      // An item has the form name:x:y and the name is matched as a prefix, so "out" also applies
      // to "out_1". Skips of several matching items add up.
      if (buffer->program_buffer_name().compare(0, tokens[0].size(), tokens[0]) != 0) continue;
      const int32_t skip_x = ParseSkip(tokens[1], item);
      const int32_t skip_y = ParseSkip(tokens[2], item);
      // A skip trims just the part before column 0 and may not pass it: from -8 a skip of 4 gives
      // -4, while a skip of 12 would give 4 and stop at the check.
      if (output_region.left < 0) {
        output_region.left += skip_x;
        CHECK_LE(output_region.left, 0);
      }
      if (output_region.top < 0) {
        output_region.top += skip_y;
        CHECK_LE(output_region.top, 0);
      }
    }
  }
  return buffer->GetWriterProgramBuffer(stage)->InverseWriteRegion(output_region);
}

void ImageRegionCalculator::FitDmaWrittenBuffers() {
  for (const PipelineBuffer* written : dma_written_) {
    // The set keeps const keys for lookups; the buffers are the pipeline's own.
    PipelineBuffer* buffer = const_cast<PipelineBuffer*>(written);
    const PipelineStage* stage = buffer->GetUniqueWriter();
    CHECK(stage->IsDmaStage());
    // A gather transfer takes its region from its buffer, so there is nothing to fit the buffer
    // to.
    if (stage->dma_operation()->gather_mode) continue;
    const base::ImageRegion& stage_image_region = stage->image_region();
    base::ImageRegion buffer_image_region = buffer->image_region();
    // The walk did not reach this buffer, so it gets the whole transfer.
    if (!buffer_image_region.IsValid()) {
      buffer->set_image_region(stage_image_region);
      continue;
    }
    CHECK(stage_image_region.IsValid())
        << "Invlaid stage image region. "
        << "buffer: " << buffer->DebugString() << ", writer " << stage->DebugString();
    const base::ImageRegion overlap = base::Intersect(buffer_image_region, stage_image_region);
    if (overlap.IsValid()) {
      buffer->set_image_region(overlap);
      continue;
    }
    // Reads that miss the transfer keep their width on its nearest edge.
    const int64_t width = buffer_image_region.right - buffer_image_region.left + 1;
    if (buffer_image_region.right < stage_image_region.left) {
      buffer_image_region.left = stage_image_region.left;
      buffer_image_region.right =
          std::min(stage_image_region.left + width - 1, stage_image_region.right);
    } else {
      CHECK(buffer_image_region.IsRightOf(stage_image_region));
      // With a transfer of 0..63, reads of 70..79 first give a start of 54, then 52 on the grid.
      // The transfer's own start is already a multiple of 4, so the rounding cannot fall below it.
      buffer_image_region.left =
          FloorTo4(std::max(stage_image_region.left, stage_image_region.right - width + 1));
      buffer_image_region.right = stage_image_region.right;
    }
    // Only the columns follow the reads in this case; the rows are those of the whole transfer.
    buffer_image_region.top = stage_image_region.top;
    buffer_image_region.bottom = stage_image_region.bottom;
    buffer->set_image_region(buffer_image_region);
  }
}

void ImageRegionCalculator::SetStageRegions() {
  for (PipelineStage* stage : pipeline_->stages()) {
    if (stage->IsComputeStage()) {
      base::ImageRegion region;
      // The outputs of a global reduction do not show how much input it must run over, so its
      // region comes from the regions it reads.
      if (mapping::HasGlobalReductions(stage)) {
        for (const PipelineBuffer* input : stage->input_buffers()) {
          region =
              Union(region,
                    input->GetReaderProgramBuffer(stage)->InverseReadRegion(input->image_region()));
        }
      } else {
        for (const PipelineBuffer* output : stage->output_buffers()) {
          region = Union(region, StageRegionFor(stage, output));
        }
      }
      stage->set_image_region(AlignStageRegion(stage, region));
    } else if (stage->dma_operation()->buffer_desc != nullptr) {
      // Other transfers still have the region from Calculate. Transfers without a buffer
      // description skip this branch and keep the cleared one.
      if (mapping::IsGatherTransfer(stage)) stage->set_image_region(GatherRegion(stage));
      CHECK(stage->HasValidImageRegion());
    }
  }
}

void ImageRegionCalculator::SetInputDmaRegions() {
  for (PipelineStage* stage : pipeline_->dma_stages()) {
    // Having no input buffers marks a transfer into the pipeline.
    if (!stage->input_buffers().empty() || stage->dma_operation()->buffer_desc == nullptr) continue;
    base::ImageRegion region =
        mapping::IsGatherTransfer(stage) ? GatherRegion(stage) : DmaRegion(stage->dma_operation());
    // An input transfer starts its rows on a whole step.
    region.top = base::round_down_to_remainder(region.top, stage->GetStride().y, 0);
    stage->set_image_region(region);
  }
}
