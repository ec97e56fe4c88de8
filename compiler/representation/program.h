// The kernel program of one compute stage as the compiler runtime sees it:
// its name, traversal, properties and buffers with their coordinate
// transforms. Programs of stored graphs carry no code; the graph builder
// creates each from the stage's program name and fills it from the stored
// pipeline graph.
//
// A program owns, by value, its symbol table and the constant processor that
// evaluates its constant code. Neither includes the program back: the table
// reads the program's properties (program_properties.h) and buffers
// (program_buffer.h), the processor its code (program_code.h).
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
#include "compiler/representation/program_buffer.h"
#include "compiler/representation/program_code.h"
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

// The code (code_form, code, AddCode) is the ProgramCode part.
class Program : public ProgramCode {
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

 private:
  std::string name_;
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
