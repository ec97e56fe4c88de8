/* A C caller of the host API: the public header must compile as C, and its
 * entries must link from C. */
#include <string.h>

#include "host_sw/api/osk_api.h"

/* Returns -1 when the file name constant does not match, otherwise one total of enumerators and of
   fields set above. A changed enumerator value changes the total unless another change offsets it. */
int OskCUserConstants(void) {
  OskDeviceDescription description;
  /* Only description is cleared. shape and value stay uninitialised apart from the fields assigned
     below, so the sum may read just those. */
  memset(&description, 0, sizeof(description));
  description.core_resource_description_mode = OSK_NUMBER_OF_RESOURCES_DESCRIPTION;
  description.num_resources.num_stps = 2;
  description.io_resource_description_mode = OSK_NO_RESOURCES_DESCRIPTION;
  description.specific_mipi_resources.specific_mipi_in_streams_count = 0;
  OskShape shape;
  shape.dimensions = OSK_DIM_MAX;
  /* With OSK_DIM_MAX at 4 this is dim[3], the element the sum reads back. */
  shape.dim[OSK_DIM_MAX - 1].kind = OSK_UNKNOWN_SIZE;
  OskOptionValue value;
  value.type = OSK_OPTION_VALUE_TYPE_INT64;
  value.i = 7;
  if (strcmp(OSK_kPcgFileName, "halide_program.pcg") != 0) return -1;
  return OSK_IN_USE + OSK_PACKED_UINT_10_10_10_2 + OSK_PCG_HAS_LARGER_DIMENSIONS +
         OSK_MEMORY_ALLOCATOR_REMOTE + description.num_resources.num_stps + (int)value.i +
         (int)shape.dim[3].kind;
}

/* 0 when a buffer is made, locked at one address, unlocked and deleted. */
int OskCUserBufferRoundTrip(uint64_t size) {
  /* Each step has its own failure number, 1 to 7 in call order, so the result names the first step
     that failed. */
  OskDeviceBufferHandle buffer = NULL;
  void* address = NULL;
  void* again = NULL;
  OskCopyDeviceBufferInfo info;
  if (OskCreateDeviceBufferSimple(size, 0, &buffer) != OSK_SUCCESS) return 1;
  /* Before the lock the call must succeed and still give a null address. */
  if (OskGetDeviceBufferHostAddress(buffer, &address) != OSK_SUCCESS || address != NULL) return 2;
  if (OskLockDeviceBuffer(buffer, &address) != OSK_SUCCESS || address == NULL) return 3;
  if (OskGetDeviceBufferHostAddress(buffer, &again) != OSK_SUCCESS || again != address) return 4;
  if (OskUnlockDeviceBuffer(buffer) != OSK_SUCCESS) return 5;
  info.access_pattern_type = (OskDeviceBufferAccessPatternType)5;
  if (OskDefaultCopyDeviceBufferInfo(&info) != OSK_SUCCESS ||
      info.access_pattern_type != OSK_DEVICE_BUFFER_ACCESS_PATTERN_DEFAULT) {
    return 6;
  }
  return OskDeleteDeviceBuffer(buffer) == OSK_SUCCESS ? 0 : 7;
}
