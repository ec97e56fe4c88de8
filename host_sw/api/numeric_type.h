// The host API's numeric element types: sizes, names, their numbers in the
// graph files' DataBlob, and a value widened to 64 bits. Types outside what
// a function handles are fatal; none returns an error code.
#ifndef HOST_SW_API_NUMERIC_TYPE_H_
#define HOST_SW_API_NUMERIC_TYPE_H_

#include <cstdint>
#include <ostream>

#include "host_sw/api/osk_api.h"

// Size in bytes of types 0-7; fatal ("Check failed: false ") otherwise.
int32_t NumericTypeSize(OskNumericType type);
// The value at `value` (of `type`) widened to 64 bits into `*out`: signed
// types sign-extended, unsigned types zero-extended, FLOAT32 as its bit
// pattern. Fatal "Don't know how to convert this type to integer:" with the
// type's name for FLOAT16 and the extended types. Returns true.
bool NumericTypeToInteger(OskNumericType type, const void* value, int64_t* out);
// The DataBlob.DataType number of types 0-7; fatal "Unreachable code "
// otherwise.
int32_t NumericTypeToProto(OskNumericType type);
// The name written in logs ("int8" ... "packed1010102"); fatal "Unreachable
// code " above 14.
const char* NumericTypeName(OskNumericType type);
// Log form: the type's name.
std::ostream& operator<<(std::ostream& os, OskNumericType type);

#endif  // HOST_SW_API_NUMERIC_TYPE_H_
