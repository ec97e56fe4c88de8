// A program's buffers: each with the transform from the stage's coordinates
// to its own, and the record the graph builder makes one from.
#ifndef COMPILER_REPRESENTATION_PROGRAM_BUFFER_H_
#define COMPILER_REPRESENTATION_PROGRAM_BUFFER_H_

#include <cstdint>
#include <string>

#include "base/image_region.h"
#include "base/range.h"
#include "compiler/representation/instruction.h"
#include "hardware/interfaces/linebuffer_address.h"

struct Point32 {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Point32& o) const { return x == o.x && y == o.y; }
};

// An extent with an origin that the sizing transforms pass through unchanged.
struct Extent2D {
  int32_t origin_x = 0;
  int32_t origin_y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const Extent2D& o) const {
    return origin_x == o.origin_x && origin_y == o.origin_y && width == o.width &&
           height == o.height;
  }
};

// A program value whose buffer is named late, once per program.
struct LateBoundName {
  // Binds the name; a later call must give the same one (fatal
  // "buffer_name_ == buffer_name").
  void SetBufferName(const std::string& buffer_name);
  // Fatal "is_late_bound_" / "!buffer_name_.empty()" unless bound to a name.
  const std::string& buffer_name() const;

  bool is_late_bound_ = false;
  std::string buffer_name_;
};

// What a program buffer is made from: the graph builder's record. Pairs are
// (x, y) or (min, max).
struct ProgramBufferDescription {
  std::string name;
  int32_t type = 0;
  InstructionModifiers modifiers = MakeDefaultModifiers();
  // Format words taken over unchanged.
  int32_t component_multiplier = 16;
  int32_t alignment = 16;
  int32_t element_size = 8;
  int32_t scale[2] = {1, 1};
  int32_t divisor[2] = {1, 1};
  int32_t offset_x[2] = {0, 0};
  int32_t offset_y[2] = {0, 0};
  // Write offsets x (min, max), y (min, max); an empty range (max = min - 1)
  // stands for (0, scale - 1).
  int32_t write_offsets[4] = {0, -1, 0, -1};
  int32_t offset_z[2] = {0, 0};
};

// One buffer of a program with the transform from program (stage)
// coordinates p to buffer coordinates (p * scale + offset) / divisor per
// axis. Divisions round toward minus infinity and yield 0 for a zero
// divisor. Results stored as 32 bits are formed in 64 bits and must fit
// (fatal "value fits in int32" otherwise). A plain value.
class ProgramBuffer {
 public:
  enum Type : int32_t {
    IO_INPUT = 0,
    IO_OUTPUT = 1,
    IO_LUT = 2,
    IO_CONST = 3,
    IO_ACCUM = 4,
    IO_LOCAL = 5,
    IO_BLOCK_CONSTANTS = 6,
    IO_GROUP_LOCAL = 7,
  };
  // "IN", "OUT", "LUT", "CONST", "ACCUM", "LOCAL", "BLOCK_CONST",
  // "GROUP_LOCAL"; "UNKNOWN" for another value.
  static const char* TypeName(int32_t type);

  ProgramBuffer() = default;
  explicit ProgramBuffer(const ProgramBufferDescription& description);

  // The buffer region a stage region accesses. IN, OUT, ACCUM: the transform
  // with the min offsets on the left/top and the max offsets on the
  // right/bottom. LUT, CONST, BLOCK_CONST: (0, 0, 0, 0), all offsets must be
  // 0. LOCAL, GROUP_LOCAL and others: fatal "Unreachable code ".
  base::ImageRegion AccessRegion(const base::ImageRegion& stage_region) const;
  // (FloorDiv(min offset + p * scale, divisor)) per axis.
  Point32 MapExecutionToBufferCoord(int64_t x, int64_t y) const;
  // (FloorDiv(p * divisor - min offset, scale)) per axis.
  Point32 UnmapPoint(int64_t x, int64_t y) const;
  // The buffer region a stage region writes, by the write offsets.
  base::ImageRegion WriteRegion(const base::ImageRegion& stage_region) const;
  // The stage region that accesses a buffer region through the given offsets.
  base::ImageRegion InverseRegion(const base::ImageRegion& buffer_region,
                                  const base::Range& offsets_x, const base::Range& offsets_y) const;
  base::ImageRegion InverseWriteRegion(const base::ImageRegion& buffer_region) const;
  base::ImageRegion InverseReadRegion(const base::ImageRegion& buffer_region) const;
  // (CeilDiv(scale * w, divisor)) and (divisor * CeilDiv(w, scale)) per axis.
  Extent2D ScaleSize(const Extent2D& size) const;
  Extent2D UnscaleSize(const Extent2D& size) const;
  bool HasSameSizingFactors(const ProgramBuffer& other) const;
  // In x or in y both scale and divisor differ from 1.
  bool IsFractionallyResampled() const;
  // Binds the x (dimension 0) or y (1) scale to a buffer name.
  void SetScaleBufferName(int32_t dimension, const std::string& buffer_name);

  // floor(z min * m / d) .. floor(((z max + 1) * m - 1) / d) with the
  // component multiplier m and divisor d; fatal "length >= 0" when negative.
  base::Range ComponentRange() const;
  bool HasPhysicalAddressing() const { return modifiers_.Has(INSTRUCTION_MODIFIER_phys); }
  // The write offsets of an axis, an empty range replaced by (0, scale - 1);
  // fatal "length >= 0" for a malformed range.
  base::Range WriteOffsets(int32_t dimension) const;

  std::string DebugString() const;
  // The DebugString with the line-buffer address, write offsets, access
  // regions and the load mode.
  std::string ParameterString() const;

  std::string name_;
  int32_t type_ = IO_INPUT;
  InstructionModifiers modifiers_;
  int32_t component_multiplier_ = 16;
  int32_t alignment_ = 16;
  int32_t element_size_ = 8;
  int64_t index_ = -1;
  std::string linebuffer_name_;
  hardware::LinebufferAddress lb_address_ = DefaultLinebufferAddress();
  int64_t first_value_ = -1;
  // 0: the buffer's storage is not fixed yet.
  int64_t fixed_storage_ = -1;
  int64_t scale_x_ = 1;
  int64_t scale_y_ = 1;
  int64_t divisor_x_ = 1;
  int64_t divisor_y_ = 1;
  int64_t min_offset_x_ = 0;
  int64_t max_offset_x_ = 0;
  int64_t min_offset_y_ = 0;
  int64_t max_offset_y_ = 0;
  int64_t min_offset_z_ = 0;
  int64_t max_offset_z_ = 0;
  int32_t component_divisor_ = 16;
  int32_t write_min_x_ = 0;
  int32_t write_max_x_ = -1;
  int32_t write_min_y_ = 0;
  int32_t write_max_y_ = -1;
  LateBoundName scale_buffer_name_x_;
  LateBoundName scale_buffer_name_y_;
  base::ImageRegion in_access_region_;
  base::ImageRegion out_access_region_;
  int32_t in_min_iteration_ = 0;
  int32_t out_min_iteration_ = 0;
  // Loaded directly (preloaded) rather than streamed.
  bool preload_ = false;
  int32_t slice_factor_x_ = 0;
  int32_t slice_factor_y_ = 0;

 private:
  static hardware::LinebufferAddress DefaultLinebufferAddress();
};

#endif  // COMPILER_REPRESENTATION_PROGRAM_BUFFER_H_
