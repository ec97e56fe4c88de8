// The line-buffer size of a buffer that lives in a line-buffer pool, and the
// line-buffer memory it needs.
#ifndef COMPILER_COMMON_HARDWARE_LINEBUFFER_SIZE_H_
#define COMPILER_COMMON_HARDWARE_LINEBUFFER_SIZE_H_

#include <cstdint>
#include <ostream>

#include "base/image_region.h"
#include "base/range.h"

namespace common {
namespace hardware {

// Line-buffer base addresses and memory sizes are multiples of this many bytes.
constexpr int32_t kLinebufferAlignment = 32;

}  // namespace hardware
}  // namespace common

// The network-on-chip moves 4 x 4 blocks: row counts, row offsets and column
// counts of a line-buffer configuration are multiples of these.
constexpr int32_t NOC_DATA_BLOCK_HEIGHT = 4;
constexpr int32_t NOC_DATA_BLOCK_WIDTH = 4;

// True when `value` is a multiple of 4 (negative values included).
inline bool IsAlignedToNocHeight(int64_t value) { return value % NOC_DATA_BLOCK_HEIGHT == 0; }
inline bool IsAlignedToNocWidth(int64_t value) { return value % NOC_DATA_BLOCK_WIDTH == 0; }

// Five slots shared by three views chosen by `buffer_type`:
//   MAPPING_FULLWIDTH: fb_rows, reuse_rows (in the sb_rows slot), -1, -1, 0;
//   MAPPING_SLIDING:   fb_rows, sb_rows, sb_cols, fb_offset, reuse_rows;
//   MAPPING_CONSTANT:  num_entries (in the fb_rows slot), -1, -1, -1, 0.
struct LinebufferSize {
  enum BufferType : int32_t {
    MAPPING_UNKNOWN = 0,
    MAPPING_FULLWIDTH = 1,
    MAPPING_SLIDING = 2,
    MAPPING_CONSTANT = 3,
  };

  static LinebufferSize Unknown() { return LinebufferSize(); }
  static LinebufferSize Fullwidth(int32_t fb_rows, int32_t reuse_rows);
  static LinebufferSize Sliding(int32_t fb_rows, int32_t sb_rows, int32_t sb_cols,
                                int32_t fb_offset, int32_t reuse_rows);
  static LinebufferSize Constant(int32_t num_entries);

  // Slot accessors of the views.
  int32_t fb_rows() const { return slot1; }
  int32_t num_entries() const { return slot1; }
  int32_t sb_rows() const { return slot2; }
  int32_t sb_cols() const { return slot3; }
  int32_t fb_offset() const { return slot4; }
  // The full-width view keeps reuse_rows in the second slot.
  int32_t reuse_rows() const { return buffer_type == MAPPING_FULLWIDTH ? slot2 : slot5; }

  // Full-width or constant with slot 1 above 0; sliding with sb_cols above 0
  // and fb_rows + sb_rows above 0.
  bool IsValid() const;
  bool IsSlidingBufferSize() const { return buffer_type == MAPPING_SLIDING; }
  // The type is MAPPING_UNKNOWN (the size of a buffer not sized yet).
  bool IsUnknownSize() const { return buffer_type == MAPPING_UNKNOWN; }

  // Compares the fields the view uses; fb_offset of a sliding size is not compared.
  bool operator==(const LinebufferSize& other) const;
  bool operator!=(const LinebufferSize& other) const { return !(*this == other); }

  int32_t buffer_type = MAPPING_UNKNOWN;
  int32_t slot1 = -1;
  int32_t slot2 = -1;
  int32_t slot3 = -1;
  int32_t slot4 = -1;
  int32_t slot5 = 0;
};

// Bytes of line-buffer memory `size` needs over `region` with `components`:
// 4 x 4-entry blocks of 2-byte entries, rounded up to kLinebufferAlignment.
// An unknown size needs 0 bytes. Fatal for a full-width or sliding size over
// an invalid region or an empty component range, and for an unknown type.
int32_t ComputeLinebufferSize(const LinebufferSize& size, const base::ImageRegion& region,
                              const base::Range& components);
// The full-buffer and the sliding part of a sliding size; fatal for any other type.
int32_t ComputeFbSize(const LinebufferSize& size, const base::ImageRegion& region,
                      const base::Range& components);
int32_t ComputeSbSize(const LinebufferSize& size, const base::ImageRegion& region,
                      const base::Range& components);

// " buffer_type: MAPPING_..." and the view's fields; nothing for an unknown type value.
std::ostream& PrintLinebufferSize(std::ostream& os, const LinebufferSize& size);
inline std::ostream& operator<<(std::ostream& os, const LinebufferSize& size) {
  return PrintLinebufferSize(os, size);
}

#endif  // COMPILER_COMMON_HARDWARE_LINEBUFFER_SIZE_H_
