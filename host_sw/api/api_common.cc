/*
 * Free functions that check and convert the plain values passed through the host API, and split
 * line-buffer configurations that exceed a hardware limit. The validators end the process on most
 * violations through CALYRA_VALIDATE, so their true result mainly lets callers chain them;
 * ValidateStorage can also return false. The numeric-type helpers are table lookups indexed by the
 * enum's value, so the tables and the enum must keep the same order. Both chaining entry points
 * share one routine and differ only in the count and the limit they hand it. The stream operators
 * feed the failure messages of the checks.
 */
#include "host_sw/api/api_common.h"

#include <unistd.h>

#include <cstring>
#include <limits>
#include <sstream>
#include <tuple>
#include <vector>

#include "base/logging.h"

namespace {

// A range test, so the packed types must stay contiguous in the enum, with nothing else between
// the first and the last. UINT10 and UINT12 lie just below the range and count as unpacked.
bool IsPackedType(OskNumericType type) {
  return type >= OSK_PACKED_UINT_6_5_6 && type <= OSK_PACKED_UINT_10_10_10_2;
}

// Whether the shape's last used dimension is ACTUAL_SIZE with `components`.
bool LastDimensionHoldsComponents(const OskShape& shape, uint64_t components) {
  // Rejects both ends before indexing: with 0 dimensions the subtraction below would wrap around,
  // and with more than OSK_DIM_MAX it would read past the array. ValidateStorage does not run
  // ValidateShape first, so the guard is needed here.
  if (shape.dimensions == 0 || shape.dimensions > OSK_DIM_MAX) return false;
  const auto& last = shape.dim[shape.dimensions - 1];
  return last.kind == OSK_ACTUAL_SIZE && last.extent == components;
}

}  // namespace

// Validation failures read "Check failed: false " and what is added.
#define CALYRA_VALIDATE(condition) \
  if (condition) {                 \
  } else                           \
    CHECK(false)

bool ValidateElementType(OskNumericType type, bool allow_extended_types) {
  const uint32_t value = static_cast<uint32_t>(type);
  // The cast to unsigned turns a negative enum value into a huge one, so a single upper bound
  // rejects both directions.
  CALYRA_VALIDATE(value <= OSK_PACKED_UINT_10_10_10_2 &&
                  (allow_extended_types || value < OSK_UINT10));
  return true;
}

bool ValidateShape(const OskShape& shape_to_check, OskSizeKind max_kind) {
  CALYRA_VALIDATE(shape_to_check.dimensions <= OSK_DIM_MAX)
      << "shape_to_check.dimensions=" << shape_to_check.dimensions;
  // Only the used dimensions are examined; whatever the remaining slots hold is ignored. Kinds are
  // compared by number, so `max_kind` admits itself and the kinds numbered below it.
  for (uint32_t i = 0; i < shape_to_check.dimensions; ++i) {
    const auto& dim = shape_to_check.dim[i];
    CALYRA_VALIDATE(static_cast<uint32_t>(dim.kind) <= static_cast<uint32_t>(max_kind));
    // An unknown size has no meaningful extent yet, so zero is accepted for that kind alone.
    if (dim.kind != OSK_UNKNOWN_SIZE) {
      CALYRA_VALIDATE(dim.extent != 0) << "extent=" << dim.extent;
    }
  }
  return true;
}

bool ValidatePaddingShape(const OskShape& shape_to_check) {
  CALYRA_VALIDATE(shape_to_check.dimensions == 2)
      << "shape_to_check.dimensions=" << shape_to_check.dimensions;
  for (int i = 0; i < 2; ++i) {
    const auto& dim = shape_to_check.dim[i];
    CALYRA_VALIDATE(dim.kind == OSK_MAX_SIZE);
    CALYRA_VALIDATE(dim.extent != 0) << "extent=" << dim.extent;
  }
  return true;
}

bool ValidateParameterType(const OskParameterType& type, OskSizeKind max_kind) {
  // The element type is tested first, so when both parts are bad the failure reported is the
  // type's.
  return ValidateElementType(type.element_type, false) && ValidateShape(type.shape, max_kind);
}

bool ValidateStorage(const OskStorage& storage, const OskShape& shape) {
  // Bounds the type before the switch, so the layouts that accept unpacked types without looking
  // further still never pass a value outside the enum.
  CALYRA_VALIDATE(static_cast<uint32_t>(storage.element_type) <= OSK_PACKED_UINT_10_10_10_2);
  switch (storage.layout) {
    case OSK_LAYOUT_LINEAR:
    case OSK_LAYOUT_PLANAR:
    case OSK_LAYOUT_LINEAR_PLANAR:
    case OSK_LAYOUT_PLANAR_TILED_4X4:
      if (!IsPackedType(storage.element_type)) return true;
      // A packed word holds the whole pixel, so the components must be the
      // last dimension, all of them.
      return LastDimensionHoldsComponents(shape,
                                          storage.element_type == OSK_PACKED_UINT_6_5_6 ? 3 : 4);
    case OSK_LAYOUT_RASTER_RAW10:
      CALYRA_VALIDATE(storage.element_type == OSK_UINT10);
      return true;
    default:
      return false;
  }
}

int32_t NumericTypeSize(OskNumericType type) {
  // Indexed by the type's number: INT8, UINT8, INT16, UINT16, INT32, UINT32, FLOAT16, FLOAT32. The
  // extended types have no entry, hence the check before the lookup.
  static constexpr int32_t kSizes[] = {1, 1, 2, 2, 4, 4, 2, 4};
  const uint32_t value = static_cast<uint32_t>(type);
  CALYRA_VALIDATE(value < 8);
  return kSizes[value];
}

int32_t ShapeElementCount(const OskShape& shape) {
  CHECK_LE(shape.dimensions, OSK_DIM_MAX);
  int64_t count = 1;
  for (uint32_t i = 0; i < shape.dimensions; ++i) {
    const uint64_t extent = shape.dim[i].extent;
    // Checked before multiplying: the running count and the extent are then both below 2^31, so
    // their product stays below 2^62 and cannot overflow the 64-bit count. An extent of 0 is
    // accepted and makes the result 0.
    CHECK_LE(extent, static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        << "shape element count overflows: " << shape;
    count *= static_cast<int64_t>(extent);
    CHECK_LE(count, std::numeric_limits<int32_t>::max())
        << "shape element count overflows: " << shape;
  }
  return static_cast<int32_t>(count);
}

// Values are copied out with memcpy, so `value` need not be aligned for its type. The width and
// signedness of `v` decide the extension: the bits 0xFFFFFFFF become -1 as INT32 but 4294967295 as
// UINT32, and the float 1.0 becomes 0x3F800000.
bool NumericTypeToInteger(OskNumericType type, const void* value, int64_t* out) {
  *out = 0;
  switch (type) {
    case OSK_INT8: {
      int8_t v;
      std::memcpy(&v, value, sizeof(v));
      *out = v;
      break;
    }
    case OSK_UINT8: {
      uint8_t v;
      std::memcpy(&v, value, sizeof(v));
      *out = v;
      break;
    }
    case OSK_INT16: {
      int16_t v;
      std::memcpy(&v, value, sizeof(v));
      *out = v;
      break;
    }
    case OSK_UINT16: {
      uint16_t v;
      std::memcpy(&v, value, sizeof(v));
      *out = v;
      break;
    }
    case OSK_INT32: {
      int32_t v;
      std::memcpy(&v, value, sizeof(v));
      *out = v;
      break;
    }
    case OSK_UINT32:
    case OSK_FLOAT32: {
      // A float travels as its bit pattern.
      uint32_t v;
      std::memcpy(&v, value, sizeof(v));
      *out = v;
      break;
    }
    default:
      CHECK(false) << "Don't know how to convert this type to integer:" << type;
  }
  return true;
}

std::string ToHexString(uint64_t value) {
  std::ostringstream os;
  os << std::hex << value;
  return os.str();
}

int32_t NumericTypeToProto(OskNumericType type) {
  // DataBlob.DataType: INT8 1, INT16 2, INT32 3, UINT8 4, UINT16 5, UINT32 6,
  // FLOAT16 7, FLOAT32 8.
  static constexpr int32_t kProtoTypes[] = {1, 4, 2, 5, 3, 6, 7, 8};
  // The proto numbers group signed before unsigned types, unlike the enum, so the table is needed:
  // UINT8 is 1 here and 4 there.
  const uint32_t value = static_cast<uint32_t>(type);
  if (value >= 8) LOG_UNREACHABLE();
  return kProtoTypes[value];
}

const char* NumericTypeName(OskNumericType type) {
  static const char* const kNames[] = {"int8",       "uint8",         "int16",        "uint16",
                                       "int32",      "uint32",        "float16",      "float32",
                                       "uint10",     "uint12",        "packed656",    "packed5551",
                                       "packed1555", "packed2101010", "packed1010102"};
  const uint32_t value = static_cast<uint32_t>(type);
  if (value > OSK_PACKED_UINT_10_10_10_2) LOG_UNREACHABLE();
  return kNames[value];
}

int64_t GetPageSize() { return sysconf(_SC_PAGESIZE); }

// Only the minimums are used, never the extents. For a 100 x 20 image and minimums 10 and 4 the
// result is origin (10, 4) and size 90 x 16; a negative minimum of -5 moves x to -5 and grows the
// width to 105.
ShapeOrigin ShapeOriginAndSize(int64_t width, int64_t height, const OskShape& shape) {
  ShapeOrigin result{0, 0, width, height};
  if (shape.dimensions >= 1) {
    result.x += shape.dim[0].min;
    result.width -= shape.dim[0].min;
  }
  if (shape.dimensions >= 2) {
    result.y += shape.dim[1].min;
    result.height -= shape.dim[1].min;
  }
  return result;
}

std::string StripSuffix(const std::string& s, const std::string& suffix) {
  // The length is compared first because the unsigned subtraction would wrap for a string shorter
  // than the suffix.
  const bool ends_with =
      s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
  CHECK(ends_with) << "ends_with(s, suffix)";
  return s.substr(0, s.size() - suffix.size());
}

std::string StripSplitSuffix(const std::string& name) {
  // At most one suffix is removed, since the first match returns.
  for (const char* suffix : {".splitted_one", ".splitted_two"}) {
    const size_t n = std::strlen(suffix);
    if (name.size() >= n && name.compare(name.size() - n, n, suffix) == 0) {
      return StripSuffix(name, suffix);
    }
  }
  return name;
}

namespace {

// The one chaining rule: a configuration whose `count` exceeds `limit` is
// spread over its (even) line buffer, which keeps the limit, and the next
// one, which takes the rest; both are marked chained.
void ChainOverLimit(const hardware::LbpDescription& lbp_desc, int32_t limit,
                    int32_t LinebufferConfig::*count,
                    std::map<LinebufferIdentifier, LinebufferConfig>* linebuffer_config_map) {
  // Partners are collected here and inserted after the loop, so the loop never visits one. A
  // partner still over the limit would otherwise fail the even-id check.
  std::vector<std::pair<LinebufferIdentifier, LinebufferConfig>> chained;
  for (auto& [id, config] : *linebuffer_config_map) {
    // Configurations within the limit are left alone, even if they are already chained or have an
    // odd id.
    if (config.*count <= limit) continue;
    const int32_t lb_id = id.lb_id;
    CHECK_EQ(lb_id % 2, 0);
    const int32_t chained_lb_id = lb_id + 1;
    CHECK_LT(chained_lb_id, lbp_desc.max_num_line_buffers);
    CHECK(!config.enable_chaining);
    // Copied before `config` is changed, so the partner inherits every other setting and the
    // original count. With a limit of 4, a count of 6 becomes 4 and 2, and a count of 10 becomes 4
    // and 6.
    LinebufferConfig partner = config;
    partner.*count = config.*count - limit;
    partner.enable_chaining = true;
    chained.emplace_back(LinebufferIdentifier{id.lbp_id, chained_lb_id}, partner);
    config.*count = limit;
    config.enable_chaining = true;
  }
  for (const auto& pair : chained) {
    // Insertion into a map silently keeps an existing entry, which would lose the rest of the
    // count, so an occupied id is fatal.
    CHECK_EQ(linebuffer_config_map->count(pair.first), 0);
    linebuffer_config_map->insert(pair);
  }
}

}  // namespace

void ChainLineBuffers(const hardware::LbpDescription& lbp_desc,
                      std::map<LinebufferIdentifier, LinebufferConfig>* linebuffer_config_map) {
  ChainOverLimit(lbp_desc, lbp_desc.max_num_line_buffer_fb_rows, &LinebufferConfig::fb_rows,
                 linebuffer_config_map);
}

void ChainLinebufferConfigs(
    const hardware::LbpDescription& lbp_desc,
    std::map<LinebufferIdentifier, LinebufferConfig>* linebuffer_config_map) {
  ChainOverLimit(lbp_desc, lbp_desc.max_num_line_buffer_consumers, &LinebufferConfig::num_consumers,
                 linebuffer_config_map);
}

std::ostream& operator<<(std::ostream& os, const OskShape& shape) {
  os << "(" << shape.dimensions << ")";
  // Shapes are also printed when they are invalid, so the loop is capped at the array size while
  // the count above is printed as given.
  const uint32_t n = shape.dimensions < OSK_DIM_MAX ? shape.dimensions : OSK_DIM_MAX;
  for (uint32_t i = 0; i < n; ++i)
    os << "[" << shape.dim[i].min << ":" << shape.dim[i].extent << "]";
  return os;
}

std::ostream& operator<<(std::ostream& os, OskNumericType type) {
  return os << NumericTypeName(type);
}

std::ostream& operator<<(std::ostream& os, const OskParameterType& type) {
  return os << type.shape << "," << type.element_type;
}

namespace {

auto OpKeyTie(const PerformanceMonitorOpKey& op) {
  return std::make_tuple(op.inv, op.sel, op.match, op.mask);
}

// Defines the order used by PerformanceMonitorKeyLess. Two keys that agree in everything listed
// here are equivalent to an ordered container, so a field that distinguishes keys has to appear in
// the tuple.
auto KeyTie(const PerformanceMonitorKey& key) {
  return std::make_tuple(key.block, key.core, key.channel_id_0, key.channel_id_1, key.rd_pointer,
                         key.mode, OpKeyTie(key.dec), OpKeyTie(key.inc), key.threshold);
}

}  // namespace

bool PerformanceMonitorKeyLess(const PerformanceMonitorKey& a, const PerformanceMonitorKey& b) {
  return KeyTie(a) < KeyTie(b);
}
