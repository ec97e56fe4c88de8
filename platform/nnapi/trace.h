// The platform's system trace, resolved at run time from "libandroid.so".
#ifndef PLATFORM_NNAPI_TRACE_H_
#define PLATFORM_NNAPI_TRACE_H_

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

void ATrace_beginSection(const char* sectionName);
void ATrace_endSection(void);
bool ATrace_isEnabled(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // PLATFORM_NNAPI_TRACE_H_
