/*
 * Keeps the buffers, symbols, traversal stride and start alignment of one kernel program.
 * AddBuffer merges a line-buffer mapping into a copy, registers the symbol and then stores the
 * copy, so symbol indices match positions in the buffer list. The alignment is built from integer
 * properties and validated as it is read, because the StartAddressAlignment methods divide by its
 * steps. Two string helpers join and split lists.
 */
#include "compiler/representation/program.h"

#include "base/logging.h"
#include "base/math_helpers.h"
#include "compiler/representation/arithmetic.h"

using representation::FloorDiv;

// Subtracting the floored multiple gives a remainder in [0, step) for negative starts too: left -3
// with step 4 gives -3 - 4 * -1 = 1, where the % operator would give -3 and never match an offset.
bool StartAddressAlignment::IsAligned(const base::ImageRegion& r) const {
  return r.left - x * FloorDiv(r.left, x) == x_offset && r.top - y * FloorDiv(r.top, y) == y_offset;
}

base::ImageRegion StartAddressAlignment::AlignRegionStart(const base::ImageRegion& r) const {
  base::ImageRegion aligned = r;
  aligned.left = base::round_down_to_remainder(r.left, x, x_offset);
  aligned.top = base::round_down_to_remainder(r.top, y, y_offset);
  return aligned;
}

// Region ends are inclusive, hence the + 1 and - 1 around the rounding. Left 3 and right 12 with
// step 8 is a width of 10, rounded up to 16, so right becomes 18. The start stays put and keeps
// its alignment.
base::ImageRegion StartAddressAlignment::AlignRegionSize(int32_t step_x, int32_t step_y,
                                                         const base::ImageRegion& r) {
  base::ImageRegion aligned = r;
  aligned.right = r.left + base::round_up_to_remainder(r.right - r.left + 1, step_x, 0) - 1;
  aligned.bottom = r.top + base::round_up_to_remainder(r.bottom - r.top + 1, step_y, 0) - 1;
  return aligned;
}

// Members are initialized in declaration order, so properties_ is not yet constructed when the
// symbol table receives its address; that constructor may keep the pointer but must not read
// through it. These pointers into the object itself are also why a Program cannot be copied.
Program::Program(std::string name)
    : name_(std::move(name)),
      symbol_table_(&properties_),
      constant_processor_(this),
      processor_(&constant_processor_) {}

Program::~Program() = default;

bool Program::IsOptionSet(const std::string& name) const { return properties_.IsOptionSet(name); }

ProgramBuffer* Program::AddBuffer(const ProgramBuffer& buffer) {
  ProgramBuffer copy = buffer;
  const auto mapping = linebuffer_mappings_.find(copy.name_);
  if (mapping != linebuffer_mappings_.end()) {
    copy.linebuffer_name_ = mapping->second.linebuffer_name;
    copy.lb_address_ = mapping->second.address;
  }
  // Must come before push_back: size() is still the position the copy will take (the third buffer
  // gets index 2), and the copy has not been moved from.
  symbol_table_.AddBufferSymbol(copy, static_cast<int32_t>(buffers_.size()));
  buffers_.push_back(std::move(copy));
  return &buffers_.back();
}

ProgramBuffer* Program::FindBuffer(const std::string& name) {
  for (ProgramBuffer& buffer : buffers_) {
    if (buffer.name_ == name) return &buffer;
  }
  return nullptr;
}

const ProgramBuffer* Program::FindBuffer(const std::string& name) const {
  return const_cast<Program*>(this)->FindBuffer(name);
}

const ProgramLinebufferMapping& Program::GetLineBufferMapping(
    const std::string& buffer_name) const {
  CHECK(IsLineBufferMapped(buffer_name));
  return linebuffer_mappings_.at(buffer_name);
}

Point32 Program::GetTraversalStride() const {
  CHECK_EQ(TraversalMethod::FIXED_RASTER_SCAN, traversal_method_.type);
  return Point32{traversal_method_.stride_x, traversal_method_.stride_y};
}

bool Program::HasStartAddressAlignment() const {
  if (properties().HasIntegerProperty(representation::kStartAddressAlignmentX)) {
    CHECK_AS(properties().HasIntegerProperty(representation::kStartAddressAlignmentY),
             "properties().HasIntegerProperty( representation::kStartAddressAlignmentY)");
    return true;
  }
  CHECK_AS(!properties().HasIntegerProperty(representation::kStartAddressAlignmentY),
           "!properties().HasIntegerProperty( representation::kStartAddressAlignmentY)");
  CHECK_AS(!properties().HasIntegerProperty(representation::kStartAddressAlignmentXOffset),
           "!properties().HasIntegerProperty( representation::kStartAddressAlignmentXOffset)");
  CHECK_AS(!properties().HasIntegerProperty(representation::kStartAddressAlignmentYOffset),
           "!properties().HasIntegerProperty( representation::kStartAddressAlignmentYOffset)");
  return false;
}

StartAddressAlignment Program::GetStartAddressAlignment() const {
  StartAddressAlignment alignment;
  const auto take = [this](const char* name, int32_t* value) {
    if (properties_.HasIntegerProperty(name)) *value = properties_.GetIntegerProperty(name);
  };
  // Each property is read on its own, so absent ones keep the defaults of step 1 and offset 0; the
  // pairing of x and y is checked in HasStartAddressAlignment alone.
  take(representation::kStartAddressAlignmentX, &alignment.x);
  take(representation::kStartAddressAlignmentY, &alignment.y);
  take(representation::kStartAddressAlignmentXOffset, &alignment.x_offset);
  take(representation::kStartAddressAlignmentYOffset, &alignment.y_offset);
  // Later steps divide by the steps and round to the offsets.
  CHECK(alignment.x >= 1 && alignment.y >= 1 && alignment.x_offset >= 0 &&
        alignment.x_offset < alignment.x && alignment.y_offset >= 0 &&
        alignment.y_offset < alignment.y)
      << "Invalid start-address alignment " << alignment.x << ":" << alignment.y << "/"
      << alignment.x_offset << ":" << alignment.y_offset << " of program " << name_;
  return alignment;
}

std::string JoinStrings(const std::vector<std::string>& items, char separator) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    // Empty items still get their separator, but SplitString drops them, so a list with empty
    // items does not survive a round trip.
    if (i > 0) text += separator;
    text += items[i];
  }
  return text;
}

std::vector<std::string> SplitString(const std::string& text, char delimiter, bool trim) {
  static constexpr char kBlanks[] = " \t\n\r";
  std::vector<std::string> tokens;
  size_t begin = 0;
  // A begin equal to the size is still legal for substr and yields an empty token; end + 1 then
  // passes the size and ends the loop. For "a, ,b" begin goes 0, 2, 4, 6.
  while (begin <= text.size()) {
    size_t end = text.find(delimiter, begin);
    if (end == std::string::npos) end = text.size();
    std::string token = text.substr(begin, end - begin);
    if (trim) {
      const size_t first = token.find_first_not_of(kBlanks);
      token = first == std::string::npos
                  ? std::string()
                  : token.substr(first, token.find_last_not_of(kBlanks) - first + 1);
    }
    // Tested after trimming, so a token of blanks is dropped with trim and kept without it.
    if (!token.empty()) tokens.push_back(std::move(token));
    begin = end + 1;
  }
  return tokens;
}
