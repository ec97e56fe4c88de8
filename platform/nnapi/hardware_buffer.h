// The platform's native hardware buffers as the OCR library's co-processor
// path uses them, with the platform's layouts and signatures. The library
// resolves the functions at run time from "libnativewindow.so" (on this
// machine the stand-in built beside this header).
#ifndef PLATFORM_NNAPI_HARDWARE_BUFFER_H_
#define PLATFORM_NNAPI_HARDWARE_BUFFER_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  AHARDWAREBUFFER_FORMAT_BLOB = 33,
};

enum {
  AHARDWAREBUFFER_USAGE_CPU_READ_RARELY = 2,
  AHARDWAREBUFFER_USAGE_CPU_READ_OFTEN = 3,
  AHARDWAREBUFFER_USAGE_CPU_WRITE_RARELY = 0x20,
  AHARDWAREBUFFER_USAGE_CPU_WRITE_OFTEN = 0x30,
};

typedef struct AHardwareBuffer AHardwareBuffer;

typedef struct AHardwareBuffer_Desc {
  uint32_t width;
  uint32_t height;
  uint32_t layers;
  uint32_t format;
  uint64_t usage;
  uint32_t stride;
  uint32_t rfu0;
  uint64_t rfu1;
} AHardwareBuffer_Desc;

typedef struct ARect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} ARect;

// numFds descriptors, then numInts integers, in data.
typedef struct native_handle {
  int version;
  int numFds;
  int numInts;
  int data[0];
} native_handle_t;

int AHardwareBuffer_allocate(const AHardwareBuffer_Desc* desc, AHardwareBuffer** outBuffer);
void AHardwareBuffer_acquire(AHardwareBuffer* buffer);
void AHardwareBuffer_release(AHardwareBuffer* buffer);
void AHardwareBuffer_describe(const AHardwareBuffer* buffer, AHardwareBuffer_Desc* outDesc);
int AHardwareBuffer_lock(AHardwareBuffer* buffer, uint64_t usage, int32_t fence, const ARect* rect,
                         void** outVirtualAddress);
int AHardwareBuffer_unlock(AHardwareBuffer* buffer, int32_t* fence);
int AHardwareBuffer_sendHandleToUnixSocket(const AHardwareBuffer* buffer, int socketFd);
int AHardwareBuffer_recvHandleFromUnixSocket(int socketFd, AHardwareBuffer** outBuffer);
const native_handle_t* AHardwareBuffer_getNativeHandle(const AHardwareBuffer* buffer);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // PLATFORM_NNAPI_HARDWARE_BUFFER_H_
