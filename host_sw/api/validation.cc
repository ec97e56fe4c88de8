/*
 * Applies the host API's rules to the shapes, element types and storage a caller passes. A broken
 * CHECK_AS rule ends the process, while ValidateStorage also answers false for a layout it refuses
 * or a packed type whose components do not fit the shape. Enum values are compared as unsigned
 * numbers, so the rules depend on the order of the enumerators.
 */
#include "host_sw/api/validation.h"

#include <cstdint>

#include "base/logging.h"

namespace {

// Holds only while the packed types are numbered without a gap between these two enumerators.
bool IsPackedType(OskNumericType type) {
  return type >= OSK_PACKED_UINT_6_5_6 && type <= OSK_PACKED_UINT_10_10_10_2;
}

// Whether the shape's last used dimension is ACTUAL_SIZE with `components`.
bool LastDimensionHoldsComponents(const OskShape& shape, uint64_t components) {
  // Must come before the indexing: 0 dimensions would wrap the index, and more than OSK_DIM_MAX
  // would read past dim.
  if (shape.dimensions == 0 || shape.dimensions > OSK_DIM_MAX) return false;
  const auto& last = shape.dim[shape.dimensions - 1];
  return last.kind == OSK_ACTUAL_SIZE && last.extent == components;
}

}  // namespace

bool ValidateElementType(OskNumericType type, bool allow_extended_types) {
  // As unsigned, a negative value becomes a huge one, so the single upper bound refuses it too.
  const uint32_t value = static_cast<uint32_t>(type);
  CHECK_AS(value <= OSK_PACKED_UINT_10_10_10_2 && (allow_extended_types || value < OSK_UINT10),
           "false");
  return true;
}

bool ValidateShape(const OskShape& shape_to_check, OskSizeKind max_kind) {
  // Bounds the loop below, which indexes dim by this count.
  CHECK_AS(shape_to_check.dimensions <= OSK_DIM_MAX, "false")
      << "shape_to_check.dimensions=" << shape_to_check.dimensions;
  for (uint32_t i = 0; i < shape_to_check.dimensions; ++i) {
    const auto& dim = shape_to_check.dim[i];
    CHECK_AS(static_cast<uint32_t>(dim.kind) <= static_cast<uint32_t>(max_kind), "false");
    if (dim.kind != OSK_UNKNOWN_SIZE) {
      CHECK_AS(dim.extent != 0, "false") << "extent=" << dim.extent;
    }
  }
  return true;
}

bool ValidatePaddingShape(const OskShape& shape_to_check) {
  CHECK_AS(shape_to_check.dimensions == 2, "false")
      << "shape_to_check.dimensions=" << shape_to_check.dimensions;
  for (int i = 0; i < 2; ++i) {
    const auto& dim = shape_to_check.dim[i];
    CHECK_AS(dim.kind == OSK_MAX_SIZE, "false");
    CHECK_AS(dim.extent != 0, "false") << "extent=" << dim.extent;
  }
  return true;
}

bool ValidateParameterType(const OskParameterType& type, OskSizeKind max_kind) {
  // The element type goes first, so its failure is the one reported when both are bad.
  return ValidateElementType(type.element_type, false) && ValidateShape(type.shape, max_kind);
}

bool ValidateStorage(const OskStorage& storage, const OskShape& shape) {
  CHECK_AS(static_cast<uint32_t>(storage.element_type) <= OSK_PACKED_UINT_10_10_10_2, "false");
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
      CHECK_AS(storage.element_type == OSK_UINT10, "false");
      return true;
    default:
      return false;
  }
}
