/*
 * Looks up an element type's byte size, graph-file number and log name in tables indexed by the
 * enum value, and widens a single value to 64 bits. The tables must therefore stay in the order of
 * OskNumericType. Each lookup checks its index first and ends the process when the type is out of
 * range.
 */
#include "host_sw/api/numeric_type.h"

#include <cstring>

#include "base/logging.h"

int32_t NumericTypeSize(OskNumericType type) {
  static constexpr int32_t kSizes[] = {1, 1, 2, 2, 4, 4, 2, 4};
  // As unsigned, a negative enum value becomes a huge one, so the single upper bound below rejects
  // both ends.
  const uint32_t value = static_cast<uint32_t>(type);
  CHECK_AS(value < 8, "false");
  return kSizes[value];
}

bool NumericTypeToInteger(OskNumericType type, const void* value, int64_t* out) {
  *out = 0;
  switch (type) {
    case OSK_INT8: {
      int8_t v;
      // Copying the bytes lets `value` point at unaligned data.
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
      // Streaming the type goes through NumericTypeName, so a value above 14 dies there with its
      // own message.
      CHECK(false) << "Don't know how to convert this type to integer:" << type;
  }
  return true;
}

int32_t NumericTypeToProto(OskNumericType type) {
  // DataBlob.DataType: INT8 1, INT16 2, INT32 3, UINT8 4, UINT16 5, UINT32 6,
  // FLOAT16 7, FLOAT32 8.
  static constexpr int32_t kProtoTypes[] = {1, 4, 2, 5, 3, 6, 7, 8};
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
  // The bound is 14 here, not 7, because the extended types have names too.
  if (value > OSK_PACKED_UINT_10_10_10_2) LOG_UNREACHABLE();
  return kNames[value];
}

std::ostream& operator<<(std::ostream& os, OskNumericType type) {
  return os << NumericTypeName(type);
}
