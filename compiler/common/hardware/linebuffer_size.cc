/*
 * Builds line-buffer sizes and turns them into bytes of line-buffer memory. The factories fill the
 * shared slots for one view, and the buffer type they store decides how validity, equality,
 * printing and the byte count read those slots. Full-width and sliding sizes are counted in 4 x 4
 * blocks per component, while a constant size depends on its entry count alone. One helper
 * converts blocks to bytes and refuses a result that does not fit.
 */
#include "compiler/common/hardware/linebuffer_size.h"

#include <limits>

#include "base/logging.h"

namespace {

constexpr int64_t kEntriesPerBlock = NOC_DATA_BLOCK_HEIGHT * NOC_DATA_BLOCK_WIDTH;
// Line-buffer memory has 2-byte entries.
constexpr int64_t kLbpEntrySizeInBytes = 2;

// Number of groups of 4 that hold a non-negative count: 0 gives 0, 5 gives 2, 100 gives 25. The
// int64 argument keeps the + 3 from overflowing for large int32 counts.
int64_t Ceil4(int64_t a) { return (a + 3) / 4; }

// Checks a non-negative, non-empty component range and returns its length.
int64_t ComponentCount(const base::Range& component_range) {
  CHECK(!component_range.IsEmpty());
  return component_range.length();
}

int32_t BlocksToBytes(int64_t blocks) {
  // One block is 4 * 4 entries of 2 bytes, so 32 bytes, which equals the alignment. With these
  // constants the rounding below changes nothing; it matters once a block is no longer a multiple
  // of the alignment.
  int64_t bytes = blocks * kEntriesPerBlock * kLbpEntrySizeInBytes;
  bytes = (bytes + common::hardware::kLinebufferAlignment - 1) /
          common::hardware::kLinebufferAlignment * common::hardware::kLinebufferAlignment;
  // Sizes come from the IR and the image at hand: refuse what the int32
  // result cannot hold rather than wrap.
  CHECK_LE(bytes, std::numeric_limits<int32_t>::max()) << "line-buffer size overflow";
  return static_cast<int32_t>(bytes);
}

}  // namespace

// Slots 3 to 5 keep their defaults. The arguments are not checked here; a caller has to ask
// IsValid.
LinebufferSize LinebufferSize::Fullwidth(int32_t fb_rows, int32_t reuse_rows) {
  LinebufferSize size;
  size.buffer_type = MAPPING_FULLWIDTH;
  size.slot1 = fb_rows;
  size.slot2 = reuse_rows;
  return size;
}

LinebufferSize LinebufferSize::Sliding(int32_t fb_rows, int32_t sb_rows, int32_t sb_cols,
                                       int32_t fb_offset, int32_t reuse_rows) {
  LinebufferSize size;
  size.buffer_type = MAPPING_SLIDING;
  size.slot1 = fb_rows;
  size.slot2 = sb_rows;
  size.slot3 = sb_cols;
  size.slot4 = fb_offset;
  size.slot5 = reuse_rows;
  return size;
}

LinebufferSize LinebufferSize::Constant(int32_t num_entries) {
  LinebufferSize size;
  size.buffer_type = MAPPING_CONSTANT;
  size.slot1 = num_entries;
  return size;
}

bool LinebufferSize::IsValid() const {
  switch (buffer_type) {
    case MAPPING_FULLWIDTH:
    case MAPPING_CONSTANT:
      return slot1 > 0;
    case MAPPING_SLIDING:
      // Widened before adding, so two large int32 row counts cannot wrap. Either count may be 0
      // while the sum stays positive.
      return sb_cols() > 0 && int64_t{fb_rows()} + sb_rows() > 0;
    default:
      return false;
  }
}

bool LinebufferSize::operator==(const LinebufferSize& other) const {
  if (buffer_type != other.buffer_type) return false;
  switch (buffer_type) {
    case MAPPING_FULLWIDTH:
      return slot1 == other.slot1 && slot2 == other.slot2;
    case MAPPING_SLIDING:
      return slot1 == other.slot1 && slot2 == other.slot2 && slot3 == other.slot3 &&
             slot5 == other.slot5;
    case MAPPING_CONSTANT:
      return slot1 == other.slot1;
    // Two unknown sizes are equal whatever their slots hold.
    default:
      return true;
  }
}

int32_t ComputeFbSize(const LinebufferSize& lb_size, const base::ImageRegion& image_region,
                      const base::Range& component_range) {
  CHECK(lb_size.IsSlidingBufferSize());
  CHECK(image_region.IsValid());
  int64_t components = ComponentCount(component_range);
  int64_t width = image_region.right - image_region.left + 1;
  // Width and sb_cols are rounded to blocks separately, then added: 8 rows, width 100, 16 columns
  // and 3 components give 3 * 2 * (25 + 4) = 174 blocks, or 5568 bytes.
  int64_t blocks =
      components * Ceil4(lb_size.fb_rows()) * (Ceil4(width) + Ceil4(lb_size.sb_cols()));
  return BlocksToBytes(blocks);
}

int32_t ComputeSbSize(const LinebufferSize& lb_size, const base::ImageRegion& /*image_region*/,
                      const base::Range& component_range) {
  CHECK(lb_size.IsSlidingBufferSize());
  int64_t components = ComponentCount(component_range);
  // This part does not grow with the image: 16 columns by 4 rows with 3 components take 3 * 4 * 1
  // = 12 blocks, or 384 bytes.
  return BlocksToBytes(components * Ceil4(lb_size.sb_cols()) * Ceil4(lb_size.sb_rows()));
}

int32_t ComputeLinebufferSize(const LinebufferSize& size, const base::ImageRegion& image_region,
                              const base::Range& component_range) {
  switch (size.buffer_type) {
    case LinebufferSize::MAPPING_UNKNOWN:
      return 0;
    case LinebufferSize::MAPPING_FULLWIDTH: {
      CHECK(image_region.IsValid());
      int64_t components = ComponentCount(component_range);
      int64_t width = image_region.right - image_region.left + 1;
      return BlocksToBytes(components * Ceil4(size.fb_rows()) * Ceil4(width));
    }
    case LinebufferSize::MAPPING_SLIDING: {
      // Each part fits int32 on its own but the sum may not, so it is formed in int64 and checked
      // again.
      int64_t total = int64_t{ComputeFbSize(size, image_region, component_range)} +
                      ComputeSbSize(size, image_region, component_range);
      CHECK_LE(total, std::numeric_limits<int32_t>::max()) << "line-buffer size overflow";
      return static_cast<int32_t>(total);
    }
    case LinebufferSize::MAPPING_CONSTANT:
      // Rounding up twice packs 16 entries to a block: 17 entries give 5, then 2 blocks, or 64
      // bytes.
      return BlocksToBytes(Ceil4(Ceil4(size.num_entries())));
    default:
      LOG_UNREACHABLE();
  }
  return 0;
}

std::ostream& PrintLinebufferSize(std::ostream& os, const LinebufferSize& size) {
  switch (size.buffer_type) {
    case LinebufferSize::MAPPING_UNKNOWN:
      return os << " buffer_type: MAPPING_UNKNOWN";
    case LinebufferSize::MAPPING_FULLWIDTH:
      return os << " buffer_type: MAPPING_FULLWIDTH"
                << " fb_rows: " << size.fb_rows() << " reuse_rows: " << size.reuse_rows();
    case LinebufferSize::MAPPING_SLIDING:
      return os << " buffer_type: MAPPING_SLIDING"
                << " fb_rows: " << size.fb_rows() << " sb_rows: " << size.sb_rows()
                << " sb_cols: " << size.sb_cols() << " fb_offset: " << size.fb_offset()
                << " reuse_rows: " << size.reuse_rows();
    case LinebufferSize::MAPPING_CONSTANT:
      return os << " buffer_type: MAPPING_CONSTANT"
                << " cb_num_entries: " << size.num_entries();
    default:
      return os;
  }
}
