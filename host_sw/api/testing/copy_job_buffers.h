// The device buffers of a copy job for tests: an input and an output image
// of 16-bit values bound to the job's first two nodes.
#ifndef HOST_SW_API_TESTING_COPY_JOB_BUFFERS_H_
#define HOST_SW_API_TESTING_COPY_JOB_BUFFERS_H_

#include <algorithm>
#include <cstdint>
#include <vector>

#include "gtest/gtest.h"
#include "host_sw/api/osk_api.h"

namespace osk_testing {

// Creates two device buffers of `bytes`, appends them to `buffers` (the
// caller deletes them), fills the input with a pattern of no short period
// and the output with 0xee, and finalizes them as `nodes[0]` and `nodes[1]`
// of `job`, images `width` values wide. `views` point at their host memory,
// which stays valid while the buffers live. Use under
// ASSERT_NO_FATAL_FAILURE.
inline void BindCopyJobBuffers(OskJobHandle job, const OskNodeHandle* nodes, uint64_t width,
                               uint64_t bytes, std::vector<OskDeviceBufferHandle>* buffers,
                               uint8_t* views[2]) {
  OskFinalizeBufferInfo infos[2] = {};
  std::vector<OskDeviceBufferHandle> made;
  for (int i = 0; i < 2; ++i) {
    OskDeviceBufferHandle buffer = nullptr;
    ASSERT_EQ(OskCreateDeviceBufferSimple(bytes, 0, &buffer), OSK_SUCCESS);
    buffers->push_back(buffer);
    made.push_back(buffer);
    void* host = nullptr;
    ASSERT_EQ(OskLockDeviceBuffer(buffer, &host), OSK_SUCCESS);
    views[i] = static_cast<uint8_t*>(host);
    infos[i].node_handle = nodes[i];
    infos[i].config.buffer_type = OSK_DEVICE_BUFFER;
    infos[i].config.buffer_handle = buffer;
    const uint64_t strides[4] = {2, width * 2, 0, 2};
    std::copy(strides, strides + 4, infos[i].config.strides);
  }
  for (uint64_t i = 0; i < bytes; ++i) views[0][i] = static_cast<uint8_t>(i * 131 + (i >> 7));
  std::fill(views[1], views[1] + bytes, 0xee);
  for (OskDeviceBufferHandle buffer : made) ASSERT_EQ(OskUnlockDeviceBuffer(buffer), OSK_SUCCESS);
  ASSERT_EQ(OskFinalizeBuffers(job, infos, 2), OSK_SUCCESS);
}

}  // namespace osk_testing

#endif  // HOST_SW_API_TESTING_COPY_JOB_BUFFERS_H_
