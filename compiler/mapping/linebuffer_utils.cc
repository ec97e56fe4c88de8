/*
 * Turns a pipeline buffer's chosen size, image region and padding into the settings of the line
 * buffer for one slice, and checks the address through which it is read. ComputeLinebufferConfig
 * fits the region to the slice, fills the row and column fields by buffer type, then hands the
 * result to Validate. Image sizes travel beside the configuration as 64-bit values, so the limits
 * see their true size even where the int32_t field cannot hold it. CheckLinebufferAddress stands
 * apart and edits the address it is given.
 */
#include "compiler/mapping/linebuffer_utils.h"

#include <limits>

#include "base/logging.h"
#include "compiler/common/hardware/linebuffer_size.h"
#include "compiler/representation/pipeline.h"

namespace {

constexpr int64_t kMaxBufferRows = 4096;
constexpr int64_t kMaxTotalRows = 32768;
constexpr int64_t kMaxTotalColumns = 32768;

bool FitsInt32(int64_t value) {
  return value >= std::numeric_limits<int32_t>::min() &&
         value <= std::numeric_limits<int32_t>::max();
}

// Tests whether -value fits, so the accepted range is shifted by one against FitsInt32: 2147483648
// passes because its negation is the smallest int32_t, while -2147483648 fails.
bool NegationFitsInt32(int64_t value) {
  return value >= -int64_t{std::numeric_limits<int32_t>::max()} &&
         value <= int64_t{std::numeric_limits<int32_t>::max()} + 1;
}

// The checks keep the texts the hardware layer's callers know (their own
// expressions, where they differ from the code here); the configuration
// follows each. Sizes from stored shapes may be anything: every sum is
// formed in 64 bits.
void Validate(const LinebufferConfig& config, int64_t stored_width, int64_t stored_height) {
  using common::hardware::kLinebufferAlignment;
  CHECK_AS(config.fb_base_addr % kLinebufferAlignment == 0,
           "0 == config.fb_base_address % common::hardware::kLinebufferAlignment")
      << "(0 vs. " << config.fb_base_addr % kLinebufferAlignment << ") " << config;
  CHECK_AS(config.sb_base_addr % kLinebufferAlignment == 0,
           "0 == config.sb_base_address % common::hardware::kLinebufferAlignment")
      << "(0 vs. " << config.sb_base_addr % kLinebufferAlignment << ") " << config;
  CHECK(IsAlignedToNocHeight(config.fb_rows)) << config;
  CHECK(IsAlignedToNocHeight(config.sb_rows)) << config;
  CHECK(IsAlignedToNocHeight(config.fb_offset)) << config;
  CHECK(IsAlignedToNocWidth(config.sb_cols)) << config;
  CHECK_GE(config.num_reuse_rows, 0) << config;
  CHECK(IsAlignedToNocWidth(config.image_offset.x)) << config;
  CHECK(IsAlignedToNocHeight(config.image_offset.y)) << config;
  if (config.sb_enable) {
    CHECK_GT(config.sb_cols, 0) << config;
  } else {
    CHECK_EQ(config.sb_rows, 0) << config;
    CHECK_EQ(config.sb_cols, 0) << config;
  }
  // The full buffer counts twice beside a sliding one: 8 full and 4 sliding rows make 4 + 2 x 8 =
  // 20. Widening comes before the multiplication, so 2^30 full rows cannot wrap.
  const int64_t buffer_rows =
      config.sb_enable ? int64_t{config.sb_rows} + 2 * int64_t{config.fb_rows} : config.fb_rows;
  CHECK_AS(buffer_rows < kMaxBufferRows, "buffer_rows < max_buffer_rows")
      << "(" << buffer_rows << " vs. " << kMaxBufferRows << ") " << config;
  CHECK_AS(buffer_rows + stored_height < kMaxTotalRows,
           "buffer_rows + config.stored_image_height < max_total_rows")
      << "(" << buffer_rows + stored_height << " vs. " << kMaxTotalRows << ") " << config;
  CHECK_AS(stored_width + config.sb_cols < kMaxTotalColumns,
           "config.stored_image_width + config.sb_cols < max_total_columns")
      << "(" << stored_width + config.sb_cols << " vs. " << kMaxTotalColumns << ") " << config;
}

}  // namespace

LinebufferConfig LinebufferUtils::ComputeLinebufferConfig(const PipelineBuffer& buffer,
                                                          int32_t slice_id, int32_t fb_base_address,
                                                          int32_t sb_base_address) {
  LinebufferConfig linebuffer_config;
  hardware::LinebufferAddress layout = buffer.preferred_mapping().address;
  // The unsliced mark is one slice: no slice bits in the coordinates.
  if (layout.slice_id_width == PipelineBuffer::kUnslicedSliceIdWidth) layout.slice_id_width = 0;
  const base::ImageRegion region =
      hardware::ClampImageRegion(layout, buffer.image_region(), slice_id);
  // Regions are 64-bit: narrow only what fits, and let a value that does not
  // fail the limits below with its true size.
  int64_t stored_width = region.right - region.left + 1;
  // Both ends of a region are inclusive, so rows 8 to 47 give a height of 40. The constant-entry
  // case below replaces both sizes.
  int64_t stored_height = region.bottom - region.top + 1;
  const int64_t components = buffer.components().length();
  linebuffer_config.num_components = static_cast<int32_t>(components);
  CHECK(NegationFitsInt32(region.left) && NegationFitsInt32(region.top))
      << "image offset of " << buffer.DebugString() << " does not fit: " << region;
  // The offset is the negated origin: a region starting at x = 4 gets -4. Validate then requires a
  // multiple of 4, which rejects a region starting at x = 2.
  linebuffer_config.image_offset.x = static_cast<int32_t>(-region.left);
  linebuffer_config.image_offset.y = static_cast<int32_t>(-region.top);
  linebuffer_config.image_offset.z = -buffer.components().start;
  linebuffer_config.num_consumers = static_cast<int32_t>(buffer.readers().size());
  linebuffer_config.padding = buffer.padding();
  const LinebufferSize& size = buffer.preferred_size();
  switch (size.buffer_type) {
    case LinebufferSize::MAPPING_FULLWIDTH:
      linebuffer_config.fb_rows = size.fb_rows();
      linebuffer_config.num_reuse_rows = size.reuse_rows();
      break;
    case LinebufferSize::MAPPING_SLIDING:
      linebuffer_config.fb_rows = size.fb_rows();
      linebuffer_config.sb_enable = true;
      linebuffer_config.sb_rows = size.sb_rows();
      linebuffer_config.sb_cols = size.sb_cols();
      linebuffer_config.fb_offset = size.fb_offset();
      // Must be tested here: -4 is a multiple of 4 and would pass the alignment check in Validate,
      // where it would only lower the row sum.
      CHECK_GE(linebuffer_config.sb_rows, 0) << linebuffer_config;
      linebuffer_config.num_reuse_rows = size.reuse_rows();
      break;
    case LinebufferSize::MAPPING_CONSTANT: {
      // Entries are stored as 4 x 4 blocks, the blocks 4 to a row.
      const int64_t n = size.num_entries();
      // A stored shape may carry any count; a negative one has no layout.
      CHECK_GE(n, 0) << buffer.DebugString();
      // Rounds up twice: 17 entries need 5 blocks, which take 2 rows of blocks and give a width of
      // 8. Zero entries give width 0. The region's size is dropped, but its origin stays in
      // image_offset.
      const int64_t blocks = (n + 3) / 4;
      stored_width = 4 * ((blocks + 3) / 4);
      stored_height = 256;
      linebuffer_config.num_components = 1;
      linebuffer_config.fb_rows = 4;
      break;
    }
    default:
      break;
  }
  CHECK_GE(linebuffer_config.fb_rows, 0) << linebuffer_config;
  linebuffer_config.fb_base_addr = fb_base_address;
  linebuffer_config.sb_base_addr = sb_base_address;
  const hardware::PaddingMethod method = linebuffer_config.padding.method;
  // PERIODIC survives only with a nonzero period. Method and value are replaced together, so
  // MIRROR_IMAGE with value 1 becomes CONSTANT 0; padding_region is kept.
  if (method == hardware::DO_NOT_PAD || method == hardware::MIRROR_IMAGE ||
      method == hardware::MIRROR_INTERIOR ||
      (method == hardware::PERIODIC && linebuffer_config.padding.value_or_period == 0)) {
    linebuffer_config.padding.method = hardware::CONSTANT;
    linebuffer_config.padding.value_or_period = 0;
  }
  linebuffer_config.addr_mode = buffer.HasPhysicalAddressing() ? 1 : 0;
  // A size that does not fit is recorded as 0, and a failure message then shows that 0; Validate
  // gets the 64-bit value separately and compares that.
  linebuffer_config.image_width = FitsInt32(stored_width) ? static_cast<int32_t>(stored_width) : 0;
  linebuffer_config.image_height =
      FitsInt32(stored_height) ? static_cast<int32_t>(stored_height) : 0;
  Validate(linebuffer_config, stored_width, stored_height);
  return linebuffer_config;
}

void LinebufferUtils::CheckLinebufferAddress(const hardware::LbpDescription& lbp_desc,
                                             hardware::LinebufferAddress* lb_address) {
  const int64_t max_num_consumers = lbp_desc.max_num_line_buffer_consumers;
  if (lbp_desc.DoesSupportLineBufferChaining()) {
    // Only the upper bound is tested here; a negative pointer skips the rewrite and is caught by
    // the check at the end.
    CHECK_LT(lb_address->ptr_id, max_num_consumers * 2) << *lb_address;
    if (lb_address->ptr_id >= max_num_consumers) {
      // Pairs start at an even lb_id. With 8 consumers, line buffer 4 and pointer 11 become 5 and
      // 3; from line buffer 5 the step would land on 6, in the next pair. The rewritten pointer is
      // below the limit, so a second call changes nothing.
      CHECK_EQ(lb_address->lb_id % 2, 0) << *lb_address;
      lb_address->lb_id += 1;
      lb_address->ptr_id = static_cast<int32_t>(lb_address->ptr_id - max_num_consumers);
    }
  }
  CHECK_GE(lb_address->ptr_id, 0) << *lb_address;
  CHECK_LT(lb_address->ptr_id, max_num_consumers) << *lb_address;
}
