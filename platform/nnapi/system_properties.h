// The platform's system-property reader, resolved at run time from
// "libc.so".
#ifndef PLATFORM_NNAPI_SYSTEM_PROPERTIES_H_
#define PLATFORM_NNAPI_SYSTEM_PROPERTIES_H_

// The largest property value, with its terminating zero.
#define PROP_VALUE_MAX 92

#ifdef __cplusplus
extern "C" {
#endif

// Copies the value of `name` (at most PROP_VALUE_MAX bytes with the zero)
// into `value`; returns its length, 0 when the property is not set.
int __system_property_get(const char* name, char* value);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // PLATFORM_NNAPI_SYSTEM_PROPERTIES_H_
