// The small rules the IPU host API applies in many places: validation of
// shapes, element types and storage layouts, numeric-type tables, and the
// chaining of over-tall line buffers (the execution platform is in
// execution_platform.h, node borders as paddings in node.h). Nothing here
// keeps state. Every violated rule is a fatal check; none of these functions
// returns an error code.
#ifndef HOST_SW_API_API_COMMON_H_
#define HOST_SW_API_API_COMMON_H_

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

#include "base/image_region.h"
#include "compiler/common/linebuffer_config.h"
#include "hardware/interfaces/ipu_description.h"
#include "hardware/interfaces/linebuffer_address.h"
#include "host_sw/api/execution_platform.h"
#include "host_sw/api/osk_api.h"
#include "host_sw/api/performance_monitor_key.h"
#include "host_sw/api/stripe_configuration.h"

// Each returns true or ends the process with "Check failed: false " and,
// where the rule names one, the offending count or extent.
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

// Size in bytes of types 0-7; fatal otherwise.
int32_t NumericTypeSize(OskNumericType type);
// The product of the used extents, 1 for no dimensions. Formed in 64 bits;
// a product outside int32 is fatal (node shapes are bounded long before).
int32_t ShapeElementCount(const OskShape& shape);
// The value at `value` (of `type`) widened to 64 bits into `*out`: signed
// types sign-extended, unsigned types zero-extended, FLOAT32 as its bit
// pattern. Fatal "Don't know how to convert this type to integer:" with the
// type's name for FLOAT16 and the extended types. Returns true.
bool NumericTypeToInteger(OskNumericType type, const void* value, int64_t* out);
// Lower-case hexadecimal digits without a prefix.
std::string ToHexString(uint64_t value);
// The DataBlob.DataType number of types 0-7; fatal "Unreachable code "
// otherwise.
int32_t NumericTypeToProto(OskNumericType type);
// The name written in logs ("int8" ... "packed1010102"); fatal "Unreachable
// code " above 14.
const char* NumericTypeName(OskNumericType type);
// The system page size.
int64_t GetPageSize();

// Origin (x, y) and remaining size (width, height) of an image of
// `width` x `height` seen through `shape`: dimension 0's min moves the
// origin right and shrinks the width, dimension 1's min does so for y.
struct ShapeOrigin {
  int64_t x = 0;
  int64_t y = 0;
  int64_t width = 0;
  int64_t height = 0;
};
ShapeOrigin ShapeOriginAndSize(int64_t width, int64_t height, const OskShape& shape);

// `s` without `suffix`; fatal "ends_with(s, suffix)" when it lacks it.
std::string StripSuffix(const std::string& s, const std::string& suffix);
// A buffer name without the ".splitted_one" or ".splitted_two" that the
// compiler gives the halves of a split buffer; other names unchanged.
std::string StripSplitSuffix(const std::string& name);

// Line-buffer chaining: a configuration over a pool limit is spread over
// its (even) line buffer, which keeps the limit, and the next one, which
// takes the rest; both are chained. A rest above the limit is not split
// again. Fatal for an odd id ("lb_id % 2 == 0"), a next id outside the pool,
// an already chained configuration, or a next id already configured.
//
// One rule, two counts. ChainLineBuffers limits the full-buffer rows one
// line buffer holds (`max_num_line_buffer_fb_rows`).
void ChainLineBuffers(const hardware::LbpDescription& lbp_desc,
                      std::map<LinebufferIdentifier, LinebufferConfig>* linebuffer_config_map);
// ChainLinebufferConfigs limits the readers (`max_num_line_buffer_consumers`):
// the striped graph's stripes use it, since a reader pointer beyond that
// limit is the one the line-buffer address check moves to the odd partner.
void ChainLinebufferConfigs(
    const hardware::LbpDescription& lbp_desc,
    std::map<LinebufferIdentifier, LinebufferConfig>* linebuffer_config_map);

// Log forms: a shape as "(n)" then "[min:extent]" per dimension; a numeric
// type by name; a parameter type as shape "," type.
std::ostream& operator<<(std::ostream& os, const OskShape& shape);
std::ostream& operator<<(std::ostream& os, OskNumericType type);
std::ostream& operator<<(std::ostream& os, const OskParameterType& type);

// Strict lexicographic order of performance-monitor keys: block, core,
// channel_id_0, channel_id_1, rd_pointer, mode, the decrement operation (inv,
// sel, match, mask), the increment operation likewise, threshold.
bool PerformanceMonitorKeyLess(const PerformanceMonitorKey& a, const PerformanceMonitorKey& b);

#endif  // HOST_SW_API_API_COMMON_H_
