// The rules the IPU host API applies to the shapes, element types and storage
// layouts a caller gives. Each returns true or ends the process with
// "Check failed: false " and, where the rule names one, the offending count
// or extent; none returns an error code.
#ifndef HOST_SW_API_VALIDATION_H_
#define HOST_SW_API_VALIDATION_H_

#include "host_sw/api/osk_api.h"

// `type` at most 14, and below 8 (the arithmetic types) unless
// `allow_extended_types`.
bool ValidateElementType(OskNumericType type, bool allow_extended_types);
// At most 4 dimensions ("shape_to_check.dimensions=" n); each used dimension
// of a kind not above `max_kind` and, unless UNKNOWN_SIZE, of a non-zero
// extent ("extent=" e).
bool ValidateShape(const OskShape& shape, OskSizeKind max_kind);
// Exactly 2 dimensions, each MAX_SIZE with a non-zero extent.
bool ValidatePaddingShape(const OskShape& shape);
// The element type without extended types, then the shape.
bool ValidateParameterType(const OskParameterType& type, OskSizeKind max_kind);
// Whether `storage` suits `shape`: the packed types need a last dimension of
// ACTUAL_SIZE with 3 (6-5-6) or 4 components; RASTER_RAW10 needs UINT10 (any
// other type is fatal); LINEAR_TILED_4X4 and unknown layouts are refused.
// An element type above 14 is fatal.
bool ValidateStorage(const OskStorage& storage, const OskShape& shape);

#endif  // HOST_SW_API_VALIDATION_H_
