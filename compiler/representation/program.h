// The kernel program of one compute stage as the compiler runtime sees it:
// its name, traversal, properties and buffers with their coordinate
// transforms. Programs of stored graphs carry no code; the graph builder
// creates each from the stage's program name and fills it from the stored
// pipeline graph.
//
// A program owns, by value, its symbol table and the constant processor that
// evaluates its constant code, and both read the program back (its buffers
// and code): program.cc and those two files include each other's headers on
// purpose.
#ifndef COMPILER_REPRESENTATION_PROGRAM_H_
#define COMPILER_REPRESENTATION_PROGRAM_H_

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/image_region.h"
#include "base/range.h"
#include "compiler/representation/instruction.h"
#include "compiler/representation/isa_enums.h"
#include "compiler/representation/processor.h"
#include "compiler/representation/program_properties.h"
#include "compiler/representation/program_symbol_table.h"
#include "hardware/interfaces/linebuffer_address.h"

struct TraversalMethod {
  enum Type : int32_t {
    FIXED_RASTER_SCAN = 0,
  };
  int32_t type = FIXED_RASTER_SCAN;
  int32_t stride_x = 16;
  int32_t stride_y = 16;
};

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

// The step and remainder a stage region's start must keep per axis.
struct StartAddressAlignment {
  int32_t x = 1;
  int32_t y = 1;
  int32_t x_offset = 0;
  int32_t y_offset = 0;

  bool IsAligned(const base::ImageRegion& region) const;
  // Moves the start down to the nearest aligned value; the ends stay.
  base::ImageRegion AlignRegionStart(const base::ImageRegion& region) const;
  // Widens the region at its end to a multiple of the steps.
  static base::ImageRegion AlignRegionSize(int32_t step_x, int32_t step_y,
                                           const base::ImageRegion& region);
  bool operator==(const StartAddressAlignment& o) const {
    return x == o.x && y == o.y && x_offset == o.x_offset && y_offset == o.y_offset;
  }
};

// One entry of a ready-made buffer access list: the program-buffer name and
// the access type (0 read start, 1 read finish, 2 write start, 3 write finish).
struct BufferAccessEntry {
  std::string buffer_name;
  int32_t type = 0;
};

// A buffer of the program placed in a line buffer by the compiler.
struct ProgramLinebufferMapping {
  std::string linebuffer_name;
  hardware::LinebufferAddress address;
};

class Program {
 public:
  explicit Program(std::string name);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  const std::string& name() const { return name_; }
  ProgramProperties& properties() { return properties_; }
  const ProgramProperties& properties() const { return properties_; }
  // The integer property exists and is not 0.
  bool IsOptionSet(const std::string& name) const;
  bool IsPhaseDone(const std::string& phase) const { return IsOptionSet(phase); }

  // Copies the line-buffer mapping of its name into the buffer (when there
  // is one), registers it in the symbol table with the index = the number of
  // buffers so far (a second buffer of the same name is fatal "Conflicting
  // symbol value for ") and appends a copy. Returns the stored copy, valid
  // until the next AddBuffer.
  ProgramBuffer* AddBuffer(const ProgramBuffer& buffer);
  // The first buffer of that name, or null.
  ProgramBuffer* FindBuffer(const std::string& name);
  const ProgramBuffer* FindBuffer(const std::string& name) const;
  const std::vector<ProgramBuffer>& buffers() const { return buffers_; }

  bool IsLineBufferMapped(const std::string& buffer_name) const {
    return linebuffer_mappings_.count(buffer_name) > 0;
  }
  // Fatal "Check failed: IsLineBufferMapped(buffer_name) " when there is none.
  const ProgramLinebufferMapping& GetLineBufferMapping(const std::string& buffer_name) const;

  const TraversalMethod& traversal_method() const { return traversal_method_; }
  void set_traversal_method(const TraversalMethod& method) { traversal_method_ = method; }
  // (stride x, stride y); fatal unless the traversal is FIXED_RASTER_SCAN.
  Point32 GetTraversalStride() const;

  // True when "__start_address_alignment_x" is set, which needs the y step
  // too; without x none of the others may be set (fatal checks).
  bool HasStartAddressAlignment() const;
  // (1, 1, 0, 0) with each set property replacing its value. The values come
  // from stored graphs: fatal (naming the program) unless both steps are at
  // least 1 and each offset lies in [0, step).
  StartAddressAlignment GetStartAddressAlignment() const;

  bool HasManualImageRegionOverrides() const { return !manual_image_region_overrides_.empty(); }
  bool has_buffer_access_list() const { return has_buffer_access_list_; }
  // The ready-made access list of the x (true) or y (false) axis.
  const std::vector<BufferAccessEntry>& buffer_access_list(bool x_dimension) const {
    return x_dimension ? buffer_access_list_x_ : buffer_access_list_y_;
  }
  // Stores both lists and marks the program as carrying them.
  void SetBufferAccessLists(std::vector<BufferAccessEntry> x_list,
                            std::vector<BufferAccessEntry> y_list) {
    buffer_access_list_x_ = std::move(x_list);
    buffer_access_list_y_ = std::move(y_list);
    has_buffer_access_list_ = true;
  }

  const ProgramSymbolTable& symbol_table() const { return symbol_table_; }
  ProgramSymbolTable* mutable_symbol_table() { return &symbol_table_; }
  Processor* processor() const { return processor_; }

  // 0: the code items are instructions; other forms hold blocks of them.
  int32_t code_form() const { return code_form_; }
  void set_code_form(int32_t form) { code_form_ = form; }
  const std::vector<std::unique_ptr<Instruction>>& code() const { return code_; }
  void AddCode(std::unique_ptr<Instruction> item) { code_.push_back(std::move(item)); }

 private:
  std::string name_;
  int32_t code_form_ = 3;
  std::vector<std::unique_ptr<Instruction>> code_;
  std::vector<ProgramBuffer> buffers_;
  std::map<std::string, ProgramLinebufferMapping> linebuffer_mappings_;
  ProgramSymbolTable symbol_table_;
  ConstantProcessor constant_processor_;
  Processor* processor_;
  TraversalMethod traversal_method_;
  ProgramProperties properties_;
  bool has_buffer_access_list_ = false;
  std::vector<BufferAccessEntry> buffer_access_list_x_;
  std::vector<BufferAccessEntry> buffer_access_list_y_;
  std::map<std::string, base::ImageRegion> manual_image_region_overrides_;
};

// The items with `separator` between them.
std::string JoinStrings(const std::vector<std::string>& items, char separator);
// The tokens between `delimiter`s, trimmed of blanks, tabs, line feeds and
// carriage returns when `trim`; empty tokens are dropped.
std::vector<std::string> SplitString(const std::string& text, char delimiter, bool trim);

#endif  // COMPILER_REPRESENTATION_PROGRAM_H_
