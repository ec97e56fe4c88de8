/*
 * Converts between the coordinates a stage executes on and the pixels of one of its buffers. On
 * each axis a coordinate is multiplied by the scale, moved by an offset and floor-divided by the
 * divisor; the forward methods apply this to points and regions, and the inverse ones solve it for
 * the stage coordinate. Reads use the access offsets, writes their own offsets with a fallback
 * derived from the scale. Regions are inclusive at both ends, and the arithmetic goes through
 * checked helpers. The remaining code binds late names, sizes buffers, derives component ranges
 * and prints the state.
 */
#include "compiler/representation/program_buffer.h"

#include <sstream>

#include "base/logging.h"
#include "base/math_helpers.h"
#include "compiler/representation/arithmetic.h"

using base::CheckedInt32;
using representation::CeilDiv;
using representation::CheckedMulAdd;
using representation::FloorDiv;

// The first call binds the name. Later calls may repeat the same name, which changes nothing, but
// a different one is fatal.
void LateBoundName::SetBufferName(const std::string& buffer_name) {
  if (is_late_bound_) {
    CHECK(buffer_name_ == buffer_name);
    return;
  }
  is_late_bound_ = true;
  buffer_name_ = buffer_name;
}

const std::string& LateBoundName::buffer_name() const {
  // Two separate failures: no name was ever bound, or the bound name is empty.
  CHECK(is_late_bound_);
  CHECK(!buffer_name_.empty());
  return buffer_name_;
}

const char* ProgramBuffer::TypeName(int32_t type) {
  static constexpr const char* kNames[] = {"IN",    "OUT",   "LUT",         "CONST",
                                           "ACCUM", "LOCAL", "BLOCK_CONST", "GROUP_LOCAL"};
  return (type >= 0 && type < 8) ? kNames[type] : "UNKNOWN";
}

hardware::LinebufferAddress ProgramBuffer::DefaultLinebufferAddress() {
  hardware::LinebufferAddress address;
  address.pool_id = -1;
  address.lb_id = -1;
  return address;
}

// Index 0 of scale and divisor is x and index 1 is y; each offset pair is (min, max), and
// write_offsets runs min x, max x, min y, max y. Swapping two entries would still compile.
ProgramBuffer::ProgramBuffer(const ProgramBufferDescription& d)
    : name_(d.name),
      type_(d.type),
      modifiers_(d.modifiers),
      component_multiplier_(d.component_multiplier),
      alignment_(d.alignment),
      element_size_(d.element_size),
      scale_x_(d.scale[0]),
      scale_y_(d.scale[1]),
      divisor_x_(d.divisor[0]),
      divisor_y_(d.divisor[1]),
      min_offset_x_(d.offset_x[0]),
      max_offset_x_(d.offset_x[1]),
      min_offset_y_(d.offset_y[0]),
      max_offset_y_(d.offset_y[1]),
      min_offset_z_(d.offset_z[0]),
      max_offset_z_(d.offset_z[1]),
      write_min_x_(d.write_offsets[0]),
      write_max_x_(d.write_offsets[1]),
      write_min_y_(d.write_offsets[2]),
      write_max_y_(d.write_offsets[3]) {}

// The low ends take the minimum offset and the high ends the maximum, so the result spans the
// whole footprint. With scale 1, divisor 2 and offsets -1..1, stage columns 0..15 reach floor(-1 /
// 2) = -1 to floor(16 / 2) = 8; truncating division would lose column -1.
base::ImageRegion ProgramBuffer::AccessRegion(const base::ImageRegion& r) const {
  switch (type_) {
    case IO_INPUT:
    case IO_OUTPUT:
    case IO_ACCUM:
      return base::ImageRegion(
          FloorDiv(CheckedMulAdd(r.left, scale_x_, min_offset_x_), divisor_x_),
          FloorDiv(CheckedMulAdd(r.right, scale_x_, max_offset_x_), divisor_x_),
          FloorDiv(CheckedMulAdd(r.top, scale_y_, min_offset_y_), divisor_y_),
          FloorDiv(CheckedMulAdd(r.bottom, scale_y_, max_offset_y_), divisor_y_));
    case IO_LUT:
    case IO_CONST:
    case IO_BLOCK_CONSTANTS:
      // These types do not follow the stage position: the region is the same for any input, so a
      // nonzero offset would be silently ignored if it were not fatal.
      CHECK_EQ(min_offset_x_, 0);
      CHECK_EQ(max_offset_x_, 0);
      CHECK_EQ(min_offset_y_, 0);
      CHECK_EQ(max_offset_y_, 0);
      return base::ImageRegion(0, 0, 0, 0);
    default:
      LOG_UNREACHABLE();
      return base::ImageRegion();
  }
}

Point32 ProgramBuffer::MapExecutionToBufferCoord(int64_t x, int64_t y) const {
  return Point32{CheckedInt32(FloorDiv(CheckedMulAdd(x, scale_x_, min_offset_x_), divisor_x_)),
                 CheckedInt32(FloorDiv(CheckedMulAdd(y, scale_y_, min_offset_y_), divisor_y_))};
}

// Solves the mapping for the stage coordinate, rounding down, so a round trip need not be exact.
// With scale 1, divisor 2 and offset 0, stage 4 and 5 both map to 2, and 2 unmaps to 4.
Point32 ProgramBuffer::UnmapPoint(int64_t x, int64_t y) const {
  return Point32{CheckedInt32(FloorDiv(CheckedMulAdd(x, divisor_x_, -min_offset_x_), scale_x_)),
                 CheckedInt32(FloorDiv(CheckedMulAdd(y, divisor_y_, -min_offset_y_), scale_y_))};
}

base::Range ProgramBuffer::WriteOffsets(int32_t dimension) const {
  const base::Range offsets = dimension == 0 ? base::Range(write_min_x_, write_max_x_)
                                             : base::Range(write_min_y_, write_max_y_);
  if (offsets.IsEmpty()) {
    // With no write offsets given, each stage coordinate writes as many consecutive positions as
    // the scale: scale 2 gives offsets 0..1.
    const int64_t scale = dimension == 0 ? scale_x_ : scale_y_;
    return base::Range(0, CheckedInt32(scale - 1));
  }
  return offsets;
}

// With scale 2, divisor 1 and the fallback offsets 0..1, stage columns 0..7 write 0..15: 7 * 2 + 1
// = 15.
base::ImageRegion ProgramBuffer::WriteRegion(const base::ImageRegion& r) const {
  const base::Range wx = WriteOffsets(0), wy = WriteOffsets(1);
  return base::ImageRegion(FloorDiv(CheckedMulAdd(r.left, scale_x_, wx.start), divisor_x_),
                           FloorDiv(CheckedMulAdd(r.right, scale_x_, wx.end), divisor_x_),
                           FloorDiv(CheckedMulAdd(r.top, scale_y_, wy.start), divisor_y_),
                           FloorDiv(CheckedMulAdd(r.bottom, scale_y_, wy.end), divisor_y_));
}

namespace {

// The first and last stage coordinate whose access through offsets
// [min, max] reaches buffer coordinates [b0, b1] on one axis.
void InverseAxis(int64_t b0, int64_t b1, int64_t min, int64_t max, int64_t scale, int64_t divisor,
                 int64_t* s0, int64_t* s1) {
  *s0 = FloorDiv(CheckedMulAdd(b0, divisor, -min), scale);
  *s1 = CeilDiv(CheckedMulAdd(divisor, b1 + 1, -max - 1), scale);
}

}  // namespace

// The low end rounds down and the high end up, so partly covered stage coordinates are included.
// With scale 2, divisor 1 and offsets 0..1, buffer columns 1..14 give floor(1 / 2) = 0 and
// ceil((15 - 2) / 2) = 7. Both scales must be nonzero, since they are the divisors here.
base::ImageRegion ProgramBuffer::InverseRegion(const base::ImageRegion& b,
                                               const base::Range& offsets_x,
                                               const base::Range& offsets_y) const {
  base::ImageRegion r;
  InverseAxis(b.left, b.right, offsets_x.start, offsets_x.end, scale_x_, divisor_x_, &r.left,
              &r.right);
  InverseAxis(b.top, b.bottom, offsets_y.start, offsets_y.end, scale_y_, divisor_y_, &r.top,
              &r.bottom);
  return r;
}

base::ImageRegion ProgramBuffer::InverseWriteRegion(const base::ImageRegion& b) const {
  return InverseRegion(b, WriteOffsets(0), WriteOffsets(1));
}

// Wider read offsets shrink the result: with scale and divisor 1 and offsets -1..1, buffer columns
// 0..9 give stage columns 1..8, whose reads stay within 0..9.
base::ImageRegion ProgramBuffer::InverseReadRegion(const base::ImageRegion& b) const {
  base::ImageRegion r;
  InverseAxis(b.left, b.right, min_offset_x_, max_offset_x_, scale_x_, divisor_x_, &r.left,
              &r.right);
  InverseAxis(b.top, b.bottom, min_offset_y_, max_offset_y_, scale_y_, divisor_y_, &r.top,
              &r.bottom);
  return r;
}

// Sizes ignore the offsets and round up so that a partial last element counts: width 5 with scale
// 1 and divisor 2 becomes 3.
Extent2D ProgramBuffer::ScaleSize(const Extent2D& size) const {
  Extent2D result = size;
  result.width = CheckedInt32(CeilDiv(CheckedMulAdd(scale_x_, size.width, 0), divisor_x_));
  result.height = CheckedInt32(CeilDiv(CheckedMulAdd(scale_y_, size.height, 0), divisor_y_));
  return result;
}

// Not an exact inverse of ScaleSize: the result is a multiple of the divisor, so with scale 1 and
// divisor 2 a width of 5 scales to 3 and comes back as 6.
Extent2D ProgramBuffer::UnscaleSize(const Extent2D& size) const {
  Extent2D result = size;
  result.width = CheckedInt32(CheckedMulAdd(divisor_x_, CeilDiv(size.width, scale_x_), 0));
  result.height = CheckedInt32(CheckedMulAdd(divisor_y_, CeilDiv(size.height, scale_y_), 0));
  return result;
}

bool ProgramBuffer::HasSameSizingFactors(const ProgramBuffer& o) const {
  return scale_x_ == o.scale_x_ && scale_y_ == o.scale_y_ && divisor_x_ == o.divisor_x_ &&
         divisor_y_ == o.divisor_y_;
}

bool ProgramBuffer::IsFractionallyResampled() const {
  // Both factors must differ from 1 on the same axis: 3/2 counts, while 2/1 on x with 1/2 on y
  // does not. The fraction is not reduced, so 2/2 counts as well.
  return (scale_x_ != 1 && divisor_x_ != 1) || (scale_y_ != 1 && divisor_y_ != 1);
}

void ProgramBuffer::SetScaleBufferName(int32_t dimension, const std::string& buffer_name) {
  CHECK(dimension == 0 || dimension == 1);
  (dimension == 0 ? scale_buffer_name_x_ : scale_buffer_name_y_).SetBufferName(buffer_name);
}

base::Range ProgramBuffer::ComponentRange() const {
  const int64_t m = component_multiplier_, d = component_divisor_;
  const int64_t start = FloorDiv(CheckedMulAdd(min_offset_z_, m, 0), d);
  // Takes the last unit of the last component, hence + 1 before multiplying and -1 after. For
  // components 1..2 with multiplier 4 and divisor 3 the start is floor(4 / 3) = 1 and the end
  // floor(11 / 3) = 3.
  const int64_t end = FloorDiv(CheckedMulAdd(max_offset_z_ + 1, m, -1), d);
  const base::Range range(CheckedInt32(start), CheckedInt32(end));
  range.length();  // A negative length is fatal "length >= 0".
  return range;
}

namespace {

int64_t SliceDivisor(int32_t factor) {
  // Slice factors are exponents; anything past 62 would overflow the shift.
  CHECK(factor >= 0 && factor <= 62) << "slice factor " << factor;
  return int64_t{1} << factor;
}

void PrintRegionAndIteration(std::ostream& os, const base::ImageRegion& region,
                             int32_t min_iteration) {
  os << region << "(" << min_iteration << ")";
}

}  // namespace

std::string ProgramBuffer::DebugString() const {
  std::ostringstream os;
  os << name_ << " " << TypeName(type_) << "[" << index_ << "]" << modifiers_.ToString() << " ";
  // The x factor alone selects the sliced form, which prints powers of two: factors 1 and 2 appear
  // as "/2,4". With x at 0 a nonzero y factor is not shown.
  if (slice_factor_x_ != 0) {
    os << "[" << min_offset_z_ << ".." << max_offset_z_ << "]"
       << "/" << SliceDivisor(slice_factor_x_) << "," << SliceDivisor(slice_factor_y_);
  } else {
    os << scale_x_ << "/" << divisor_x_ << ":" << scale_y_ << "/" << divisor_y_ << " "
       << "[" << min_offset_x_ << ".." << max_offset_x_ << "]"
       << "[" << min_offset_y_ << ".." << max_offset_y_ << "]"
       << "[" << min_offset_z_ << ".." << max_offset_z_ << "]"
       << "[" << write_min_x_ << ".." << write_max_x_ << "]"
       << "[" << write_min_y_ << ".." << write_max_y_ << "]";
  }
  os << " " << first_value_ << " " << fixed_storage_ << " " << component_divisor_;
  return os.str();
}

std::string ProgramBuffer::ParameterString() const {
  std::ostringstream os;
  // The write offsets are repeated here because the sliced form of DebugString leaves them out.
  os << DebugString() << ", lb_addr " << lb_address_ << ", wr_offsets: "
     << "(" << write_min_x_ << ":" << write_max_x_ << ")"
     << "(" << write_min_y_ << ":" << write_max_y_ << ")"
     << ", in access: ";
  PrintRegionAndIteration(os, in_access_region_, in_min_iteration_);
  os << ", out access: ";
  PrintRegionAndIteration(os, out_access_region_, out_min_iteration_);
  os << "), " << (preload_ ? "preload" : "stream");
  return os.str();
}
