/*
 * Turns line statistics and region sizes into one LinebufferSize per buffer. Calculate drives
 * everything: it runs the row and column runners, sizes image buffers from their statistics, runs
 * them again with the sliding candidates marked, then sizes the constant-like buffers and finally
 * aligns. The two runner members are the state shared between steps, so the sizing helpers for
 * image buffers work only after BuildAndRunRunners. A sliding size is tried first where the
 * options allow it; a refusal is no error and falls back to full-width rows, while inconsistent
 * input stops the run through a CHECK.
 */
#include "compiler/mapping/buffer_size_calculator.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/math_helpers.h"
#include "compiler/analysis/stage_cursor.h"
#include "compiler/representation/arithmetic.h"
#include "compiler/representation/pipeline.h"
#include "compiler/representation/program.h"
#include "compiler/representation/program_properties.h"

namespace {

// The smallest multiple of 4 not below `value` (toward zero for negatives).
int64_t RoundUpToNoc(int64_t value) { return base::round_up_to_remainder(value, 4, 0); }

// The decimal int32 of a whole token (an optional sign and digits only).
// Option items come from stored programs: anything else is fatal.
int32_t ParseExtraRows(const std::string& token, const std::string& item) {
  // Skips one leading sign. A lone "-" then leaves no characters, so i equals the size and the
  // token counts as malformed, as does an empty one.
  size_t i = (!token.empty() && (token[0] == '-' || token[0] == '+')) ? 1 : 0;
  bool well_formed = i < token.size();
  for (; i < token.size(); ++i) well_formed = well_formed && token[i] >= '0' && token[i] <= '9';
  // strtoll reports overflow of long long through errno and never clears it, so a stale value from
  // an earlier call would otherwise reject a good token.
  errno = 0;
  const long long value = well_formed ? std::strtoll(token.c_str(), nullptr, 10) : 0;
  CHECK(well_formed && errno == 0 && value >= std::numeric_limits<int32_t>::min() &&
        value <= std::numeric_limits<int32_t>::max())
      << "extra rows of " << representation::kTranslatorOptionFbExtraRows << " item \"" << item
      << "\" are not an int32";
  return static_cast<int32_t>(value);
}

// What a failed size check prints after its text, as the comparison checks
// do: "(<value> vs. 0) " and the buffer.
std::string AgainstZero(int64_t value, const PipelineBuffer* buffer) {
  return "(" + std::to_string(value) + " vs. 0) " + buffer->DebugString();
}

// Tests the given stage itself, which callers take from a buffer's readers. The compute-stage test
// comes first so that program() is not asked of a DMA stage.
bool HasConsumeAndCommitReader(const PipelineStage* stage) {
  return stage->IsComputeStage() &&
         stage->program()->IsOptionSet(representation::kOptionConsumeAndCommit);
}

}  // namespace

// All readers must give the same answer, because the buffer has a single reuse setting: the first
// reader sets it and a later one that differs is fatal. A DMA reader counts as false, so it cannot
// share a buffer with a reader that updates it implicitly. A buffer without readers needs no reuse
// rows.
bool PipelineBuffer::RequiresReuseRows() const {
  if (readers().empty()) return false;
  bool require_reuse_rows = false;
  bool first = true;
  for (const PipelineStage* reader : readers()) {
    const bool temp_reuse_rows =
        reader->IsDmaStage() ? false : reader->IsImplicitUpdateInputBuffer(this);
    if (first) {
      require_reuse_rows = temp_reuse_rows;
      first = false;
    }
    CHECK_EQ(require_reuse_rows, temp_reuse_rows) << DebugString();
  }
  return require_reuse_rows;
}

// Both runners stay null until Calculate builds them.
BufferSizeCalculator::BufferSizeCalculator(Pipeline* pipeline,
                                           const hardware::StpDescription& stp_desc,
                                           const TranslatorOptions& options)
    : pipeline_(pipeline), stp_desc_(stp_desc), options_(options), analyzer_(false) {}

// Replaces the runners of the previous pass, so statistics must be fetched again afterwards. The
// column runner exists only with enable_sliding_buffer on; ComputeSlidingSize, its one user, is
// reached only under the same option.
void BufferSizeCalculator::BuildAndRunRunners(
    const std::set<const PipelineBuffer*>& sliding_buffers) {
  row_runner_ = PipelineRunner::Build(*pipeline_, sliding_buffers, /*x_dimension=*/false);
  row_runner_->Run();
  if (options_.enable_sliding_buffer) {
    column_runner_ = PipelineRunner::Build(*pipeline_, sliding_buffers, /*x_dimension=*/true);
    column_runner_->Run();
  }
}

void BufferSizeCalculator::Calculate() {
  // A size that is already valid on entry is kept, apart from the alignment at the end.
  const auto needs_size = [](const PipelineBuffer* buffer) {
    return buffer->IsImageBuffer() && !buffer->preferred_size().IsValid();
  };
  std::set<const PipelineBuffer*> sliding_buffers;
  // Kept only to log sizes that differ between the passes; it has no influence on the result.
  std::map<const PipelineBuffer*, LinebufferSize> first_pass;
  VLOG(2) << "Build and run pipeline runner: first pass";
  // The set is still empty here, so the first schedule treats no buffer as sliding.
  BuildAndRunRunners(sliding_buffers);
  for (PipelineBuffer* buffer : pipeline_->buffers()) {
    if (!needs_size(buffer)) continue;
    const LinebufferSize size = ComputeImageBufferSize(buffer);
    first_pass[buffer] = size;
    // The set is complete before the second run and does not change after it. A buffer that falls
    // back to full width in the second pass therefore does not cause a third run.
    if (size.IsSlidingBufferSize()) sliding_buffers.insert(buffer);
  }
  VLOG(2) << "Build and run pipeline runner: second pass";
  BuildAndRunRunners(sliding_buffers);
  for (PipelineBuffer* buffer : pipeline_->buffers()) {
    if (!needs_size(buffer)) continue;
    const LinebufferSize size = ComputeImageBufferSize(buffer);
    // The second result is the one that counts, since it comes from the schedule that knows the
    // sliding buffers.
    buffer->set_preferred_size(size);
    const auto it = first_pass.find(buffer);
    if (it != first_pass.end() && it->second != size) {
      VLOG(1) << "LB size changed after SB constraint for " << buffer->name() << "("
              << buffer->program_buffer_name() << ")"
              << ": before: " << it->second << ", after: " << size;
    }
  }
  // These sizes depend on regions, components and the ALU array, not on the runners. Unlike image
  // buffers, they are computed even if the buffer already had a valid size.
  for (PipelineBuffer* buffer : pipeline_->buffers()) {
    switch (buffer->kind()) {
      case PipelineBuffer::CONST:
      case PipelineBuffer::LOCAL:
      case PipelineBuffer::BLOCK_CONST:
      case PipelineBuffer::GROUP_LOCAL:
        ComputeConstantSize(buffer);
        break;
      case PipelineBuffer::INST:
        LOG_UNIMPLEMENTED();
        break;
      default:
        break;
    }
  }
  // Must come last: AlignSize reads back the preferred size that the steps above have stored.
  if (options_.align_linebuffer_params) {
    for (PipelineBuffer* buffer : pipeline_->buffers()) AlignSize(buffer);
  }
}

// Picks one of three routes: extra rows from a buffer option, which rules out sliding; a sliding
// window; or plain full-width rows. Returns a valid size or stops the run. The caller stores the
// result, except for the empty sizes handled near the end, which are stored here as well.
LinebufferSize BufferSizeCalculator::ComputeImageBufferSize(PipelineBuffer* buffer) {
  CHECK(buffer->preferred_size().IsUnknownSize()) << buffer->DebugString();
  const BufferStats& y = row_runner_->GetBufferStats(buffer);
  VLOG(2) << "Buffer statistics on y for " << buffer->name() << ": write lines " << y.write_lines
          << ", lines from prev " << y.lines_from_prev << ", lines from current "
          << y.lines_from_current << ", reuse lines " << y.reuse_lines << ", min required lines "
          << y.min_required_lines << ", enable sb " << options_.enable_sliding_buffer;
  int64_t rows = y.min_required_lines;
  LinebufferSize lb_size;
  bool have_sliding = false;
  const std::pair<bool, std::string> extra_rows =
      buffer->FindBufferOption(representation::kTranslatorOptionFbExtraRows);
  if (extra_rows.first) {
    // The item must split into exactly two tokens, and only the second is used as a number:
    // "mid:3" adds 3 rows.
    const std::vector<std::string> tokens = SplitString(extra_rows.second, ':', true);
    CHECK_EQ(tokens.size(), 2) << extra_rows.second;
    const int32_t extra = ParseExtraRows(tokens[1], extra_rows.second);
    VLOG(1) << "Adding extra fb rows specified in option: "
            << "buffer " << buffer->program_buffer_name() << ", extra rows " << extra;
    rows += extra;
    rows = ApplyFractionalResampling(buffer, rows);
  } else {
    // Accumulators and constant-padded buffers each need their own option on top of the general
    // one.
    const bool attempt = options_.enable_sliding_buffer &&
                         (buffer->kind() != PipelineBuffer::ACCUM ||
                          options_.enable_sliding_buffer_for_accumulator) &&
                         (buffer->padding().method != hardware::CONSTANT ||
                          options_.enable_sliding_buffer_for_const_padded_buffers);
    if (attempt) {
      const bool can_slide = analyzer_.CanUseSlidingBuffer(buffer);
      // Computed even when sliding looks possible, because ComputeSlidingSize may still refuse and
      // these rows then become the full-width size.
      rows = ApplyFractionalResampling(buffer, rows);
      if (can_slide) {
        lb_size = ComputeSlidingSize(buffer);
        have_sliding = lb_size.IsSlidingBufferSize();
      }
    } else {
      rows = ApplyFractionalResampling(buffer, rows);
    }
  }
  // Also reached after a refused sliding attempt; the unknown size it left in lb_size is replaced
  // here.
  if (!have_sliding) {
    // Extra rows come from stored programs: the sum is formed in 64 bits.
    CHECK(rows >= std::numeric_limits<int32_t>::min() &&
          rows <= std::numeric_limits<int32_t>::max())
        << "row count of " << buffer->DebugString() << " does not fit: " << rows;
    // The upper end of the range is used, so the step that reuses the most lines is covered.
    const int32_t reuse = ConsumeAndCommitReuseRows(buffer, y.reuse_lines.end);
    lb_size = LinebufferSize::Fullwidth(static_cast<int32_t>(rows), reuse);
  }
  // An empty buffer is tolerated only when the pipeline is not pruned. Zero full-width rows, or
  // zero sliding columns with some rows present, become 4, which is already a multiple of 4 and so
  // passes through RoundUpToNoc unchanged. Other invalid sizes are fatal.
  if (!lb_size.IsValid()) {
    CHECK_AS(!options_.prune_pipeline, "!options_.prune_pipeline_") << buffer->DebugString();
    if (lb_size.buffer_type == LinebufferSize::MAPPING_FULLWIDTH) {
      CHECK_AS(lb_size.fb_rows() == 0, "lb_size.fb_size.fb_rows == 0")
          << AgainstZero(lb_size.fb_rows(), buffer);
      lb_size.slot1 = 4;
    } else {
      const int64_t rows = int64_t{lb_size.sb_rows()} + lb_size.fb_rows();
      CHECK_AS(rows > 0, "lb_size.sb_size.sb_rows + lb_size.sb_size.fb_rows > 0")
          << AgainstZero(rows, buffer);
      CHECK_AS(lb_size.sb_cols() == 0, "lb_size.sb_size.sb_cols == 0")
          << AgainstZero(lb_size.sb_cols(), buffer);
      lb_size.slot3 = 4;
    }
    // Storing the size here matters in the first pass: the buffer now has a valid size, so the
    // second pass skips it and this value stays.
    buffer->set_preferred_size(lb_size);
  }
  CHECK(lb_size.IsValid()) << buffer->DebugString();
  return lb_size;
}

// For a reader whose y scale is late bound, replaces the row count, including extra rows already
// added, instead of adding to it. With w lines per write and r per read, the result is the most
// lines that whole writes touched by r consecutive rows can span at any phase. For w = 4 and r =
// 6, r - 1 = 5 rounds up to 8, plus 4 gives 12: a read starting on the last line of one write
// reaches into two more.
int64_t BufferSizeCalculator::ApplyFractionalResampling(const PipelineBuffer* buffer,
                                                        int64_t rows) const {
  for (const PipelineStage* reader : buffer->readers()) {
    if (reader->IsDmaStage()) continue;
    const ProgramBuffer* program_buffer = buffer->GetReaderProgramBuffer(reader);
    if (!program_buffer->scale_buffer_name_y_.is_late_bound_) continue;
    // The formula knows one read length, so a second reader's needs would go unseen.
    CHECK(buffer->readers().size() == 1)
        << "Multi-reader is not currently supported with fractional resampling";
    const std::unique_ptr<StageCursor> writer =
        CreateWriteCursor(false, buffer->GetUniqueWriter(), buffer, false);
    const std::unique_ptr<StageCursor> read = CreateReadCursor(false, reader, buffer, false);
    // Both lengths come from the cursors as created, without stepping them.
    const int64_t w = writer->access_range().length();
    const int64_t r = read->access_range().length();
    rows = base::round_up_to_remainder(r - 1, base::CheckedInt32(w), 0) + w;
    VLOG(1) << "Forcing row = " << rows << " for " << program_buffer->name_;
  }
  return rows;
}

// Reuse rows matter only if some reader has the consume-and-commit option; otherwise the result is
// 0. The first such reader decides, since RequiresReuseRows already insists that all readers
// agree.
int32_t BufferSizeCalculator::ConsumeAndCommitReuseRows(const PipelineBuffer* buffer,
                                                        int32_t reuse_rows) const {
  for (const PipelineStage* reader : buffer->readers()) {
    if (!HasConsumeAndCommitReader(reader)) continue;
    return buffer->RequiresReuseRows() ? reuse_rows : 0;
  }
  return 0;
}

// Splits the rows of one write step into fb_rows, for lines still needed from the previous step,
// and sb_rows, the rest of the slide. Then a series of checks refuses shapes that cannot slide.
// Each refusal returns the unknown size, which ComputeImageBufferSize turns into full-width rows.
LinebufferSize BufferSizeCalculator::ComputeSlidingSize(const PipelineBuffer* buffer) {
  const BufferStats& x = column_runner_->GetBufferStats(buffer);
  const BufferStats& y = row_runner_->GetBufferStats(buffer);
  const std::string& name = buffer->name();
  if (x.sliding_buffer_disabled || y.sliding_buffer_disabled) {
    VLOG(2) << "Disabling sliding buffer for " << name
            << ": sliding buffer constrants failed in pipeline runner.";
    return LinebufferSize::Unknown();
  }
  const int32_t slide = buffer->GetUniqueWriter()->GetStrideInBuffer(buffer).y;
  // AlignSize later insists that fb_rows and sb_rows both be whole blocks. As they add up to the
  // slide, an unaligned slide could never satisfy it, so it is refused here instead of failing
  // there.
  if (options_.align_linebuffer_params &&
      base::remainder_round_minus_inf(slide, NOC_DATA_BLOCK_HEIGHT) != 0) {
    VLOG(2) << "Disabling sliding buffer for " << name
            << ": write slide is not multiple of NoC height. [" << slide << "]";
    return LinebufferSize::Unknown();
  }
  int64_t fb_rows = y.lines_from_prev.end;
  // Room for the required columns plus the larger of one write and the longest read. With 8
  // required, writes of 4 and reads of up to 6 this is 14, or 16 once aligned.
  int64_t sb_cols = int64_t{x.min_required_lines} + std::max(x.write_lines, x.read_lines.end);
  if (options_.align_linebuffer_params) {
    fb_rows = RoundUpToNoc(fb_rows);
    sb_cols = RoundUpToNoc(sb_cols);
  }
  // Computed after fb_rows is rounded, so the two still add up to the slide. A slide of 16 with 3
  // previous lines gives 4 and 12 when aligning, 3 and 13 otherwise. It can be negative, for
  // example 4 - 8, which is refused below.
  const int64_t sb_rows = int64_t{slide} - fb_rows;
  int64_t reuse_rows = 0;
  for (const PipelineStage* reader : buffer->readers()) {
    if (!HasConsumeAndCommitReader(reader)) continue;
    // The part of the current lines that does not fit in sb_rows: 14 current lines with 12 sb_rows
    // leave 2.
    reuse_rows = buffer->RequiresReuseRows() ? y.lines_from_current.end - sb_rows : 0;
    break;
  }
  // Logged before the checks so that refused buffers show their numbers too.
  VLOG(2) << "Buffer statistics on x for " << name << ": write lines " << x.write_lines
          << ", lines from prev " << x.lines_from_prev << ", lines from current "
          << x.lines_from_current << ", reuse lines " << x.reuse_lines;
  VLOG(2) << "Sliding buffer params: fb_rows " << fb_rows << ", sb_rows " << sb_rows << ", sb_cols "
          << sb_cols << ", reuse rows " << reuse_rows;
  const base::ImageRegion& region = buffer->image_region();
  // Region bounds are inclusive, hence the + 1. The height must exceed two ALU array heights: with
  // a height of 16, rows 0 to 31 are refused and 0 to 32 pass.
  if (region.bottom - region.top + 1 <= 2 * int64_t{stp_desc_.simd_height_}) {
    VLOG(2) << "Disabling sliding buffer for " << name << ": image is too small. " << region;
    return LinebufferSize::Unknown();
  }
  // One size has to serve every step, so the line count may not vary. This also justifies taking
  // only the end of the range for reuse_rows above.
  if (y.lines_from_current.end > y.lines_from_current.start) {
    VLOG(2) << "Disabling sliding buffer for " << name
            << ": non-uniform lines from current write. [" << y.lines_from_current << "]";
    return LinebufferSize::Unknown();
  }
  if (y.reuse_lines.end > y.reuse_lines.start) {
    VLOG(2) << "Disabling sliding buffer for " << name << ": non-uniform reuse lines. ["
            << y.reuse_lines << "]";
    return LinebufferSize::Unknown();
  }
  // Happens when the current lines do not even fill sb_rows, for example 10 - 12.
  if (reuse_rows < 0) {
    VLOG(2) << "Disabling sliding buffer for " << name << ": reuse_rows is negative. ["
            << reuse_rows << "]";
    return LinebufferSize::Unknown();
  }
  if (sb_rows < 0) {
    VLOG(2) << "Disabling sliding buffer for " << name << ": sb_rows is negative. [" << sb_rows
            << "]";
    return LinebufferSize::Unknown();
  }
  const int64_t width = region.right - region.left + 1;
  // The window must be strictly narrower than the image: 64 columns in a 64-wide region are
  // refused.
  if (width <= sb_cols) {
    VLOG(2) << "Disabling sliding buffer for " << name << ": image is too small. [sb_cols "
            << sb_cols << ", image width " << width << "]";
    return LinebufferSize::Unknown();
  }
  if (y.lines_from_current.start < reuse_rows) {
    VLOG(2) << "Disabling sliding buffer for " << name
            << ": pointer update will fail due to reuse rows."
            << ", lines from current write " << y.lines_from_current << ", reuse_rows "
            << y.reuse_lines;
    return LinebufferSize::Unknown();
  }
  // Every value below is bounded by the checks above or by the statistics.
  const int32_t fb_offset = analyzer_.CalculateFbOffset(buffer, base::CheckedInt32(sb_rows));
  // A positive offset stops the run, whereas an unaligned one merely refuses sliding.
  CHECK(fb_offset <= 0);
  // Unlike the slide check, this applies even with align_linebuffer_params off.
  if (base::remainder_round_minus_inf(fb_offset, NOC_DATA_BLOCK_HEIGHT) != 0) {
    VLOG(2) << "Disabling sliding buffer for " << name
            << " due to unaligned fb_offset: " << fb_offset;
    return LinebufferSize::Unknown();
  }
  return LinebufferSize::Sliding(base::CheckedInt32(fb_rows), base::CheckedInt32(sb_rows),
                                 base::CheckedInt32(sb_cols), fb_offset,
                                 base::CheckedInt32(reuse_rows));
}

// Counts the lane groups that tile the ALU array, optionally with the halo added to each
// dimension. A 16 x 16 array with 4 x 2 groups has 4 * 8 = 32.
int64_t BufferSizeCalculator::NumLaneGroups(bool with_halo) const {
  const int64_t width = int64_t{stp_desc_.simd_width_} + (with_halo ? stp_desc_.halo_width_ : 0);
  const int64_t height = int64_t{stp_desc_.simd_height_} + (with_halo ? stp_desc_.halo_height_ : 0);
  int64_t groups = 1;
  for (const auto& [a, b] : {std::pair<int64_t, int64_t>{width, stp_desc_.lane_group_width_},
                             std::pair<int64_t, int64_t>{height, stp_desc_.lane_group_height_}}) {
    // Lane-group sizes come from the hardware description: never divide by 0.
    CHECK_GT(b, 0) << "lane group size";
    // The groups must tile the array exactly, or the division below would silently drop lanes.
    CHECK_EQ(0, a % b);
    groups *= a / b;
  }
  return groups;
}

// Counts entries, not rows, and stores them directly as the buffer's size. A buffer without
// readers is fatal.
void BufferSizeCalculator::ComputeConstantSize(PipelineBuffer* buffer) const {
  CHECK_GT(buffer->readers().size(), 0) << buffer->DebugString();
  const int64_t components = buffer->components().length();
  const int64_t alu_width = stp_desc_.simd_width_;
  const int64_t alu_height = stp_desc_.simd_height_;
  int64_t num_entries = 0;
  switch (buffer->kind()) {
    // Each ALU holds its own copy of every component.
    case PipelineBuffer::LOCAL:
    case PipelineBuffer::BLOCK_CONST:
      num_entries = alu_width * components * alu_height;
      break;
    case PipelineBuffer::GROUP_LOCAL:
      // The components are shared out among the lane groups, rounded up so that a partial share
      // still gets space. With 100 components, 32 groups and a 16 x 16 array, each ALU holds 4,
      // giving 1024 entries.
      num_entries =
          representation::CeilDiv(components, NumLaneGroups(false)) * alu_width * alu_height;
      break;
    default: {
      // Regions follow the request's image size: multiply in 64 bits.
      const base::ImageRegion& region = buffer->image_region();
      // Only CONST buffers get here from Calculate: one entry per pixel and component. A region of
      // 64 x 32 with 3 components needs 6144.
      num_entries = representation::CheckedMulAdd(
          representation::CheckedMulAdd(region.right - region.left + 1,
                                        region.bottom - region.top + 1, 0),
          components, 0);
      break;
    }
  }
  CHECK(num_entries >= 0 && num_entries <= std::numeric_limits<int32_t>::max())
      << "constant size of " << buffer->DebugString() << " does not fit: " << num_entries;
  buffer->set_preferred_size(LinebufferSize::Constant(static_cast<int32_t>(num_entries)));
}

// Full-width rows and constant entries are rounded up to a multiple of 4, so 5 becomes 8, and
// slots they do not use are reset. Sliding sizes are only checked: rounding one value alone would
// break the rule that fb_rows and sb_rows add up to the write slide.
void BufferSizeCalculator::AlignSize(PipelineBuffer* buffer) const {
  LinebufferSize lb_size = buffer->preferred_size();
  switch (lb_size.buffer_type) {
    case LinebufferSize::MAPPING_FULLWIDTH:
      lb_size.slot1 = base::CheckedInt32(RoundUpToNoc(lb_size.slot1));
      lb_size.slot3 = -1;
      lb_size.slot4 = -1;
      lb_size.slot5 = 0;
      break;
    // Differs from the full-width case in that slot2 is reset as well.
    case LinebufferSize::MAPPING_CONSTANT:
      lb_size.slot1 = base::CheckedInt32(RoundUpToNoc(lb_size.slot1));
      lb_size.slot2 = -1;
      lb_size.slot3 = -1;
      lb_size.slot4 = -1;
      lb_size.slot5 = 0;
      break;
    case LinebufferSize::MAPPING_SLIDING: {
      // The texts are what a failed check prints as its condition, so each must stay paired with
      // its value and block.
      const struct {
        int32_t value;
        int32_t block;
        const char* text;
      } checks[] = {
          {lb_size.fb_rows(), NOC_DATA_BLOCK_HEIGHT,
           "base::remainder_round_minus_inf(lb_size.sb_size.fb_rows, NOC_DATA_BLOCK_HEIGHT) == 0"},
          {lb_size.sb_rows(), NOC_DATA_BLOCK_HEIGHT,
           "base::remainder_round_minus_inf(lb_size.sb_size.sb_rows, NOC_DATA_BLOCK_HEIGHT) == 0"},
          {lb_size.fb_offset(), NOC_DATA_BLOCK_HEIGHT,
           "base::remainder_round_minus_inf(lb_size.sb_size.fb_offset, NOC_DATA_BLOCK_HEIGHT) == "
           "0"},
          {lb_size.sb_cols(), NOC_DATA_BLOCK_WIDTH,
           "base::remainder_round_minus_inf(lb_size.sb_size.sb_cols, NOC_DATA_BLOCK_WIDTH) == 0"},
      };
      for (const auto& check : checks) {
        // fb_offset is zero or negative when it comes from ComputeSlidingSize, so the remainder
        // has to be well defined below zero.
        const int64_t rest = base::remainder_round_minus_inf(check.value, check.block);
        CHECK_EXACT(rest == 0, check.text) << " " << AgainstZero(rest, buffer);
      }
      break;
    }
    // Sizes of other types are written back unchanged.
    default:
      break;
  }
  buffer->set_preferred_size(lb_size);
}
