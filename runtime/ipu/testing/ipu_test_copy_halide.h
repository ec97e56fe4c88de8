// A hand-written IPU pipeline in the form the generated ones take: it copies
// a uint16 image (one plane) through the copy cluster program
// "IpuTestCopyHalide_cluster0" (device hash 6), which it carries and
// registers for the start-up preload. Not a generated pipeline: it needs no
// Halide IPU target.
#ifndef RUNTIME_IPU_TESTING_IPU_TEST_COPY_HALIDE_H_
#define RUNTIME_IPU_TESTING_IPU_TEST_COPY_HALIDE_H_

#include <cstdint>

#include "HalideRuntime.h"

extern "C" {

// The cluster program, as the pipeline hands it to the runtime.
extern const unsigned char ipu_test_copy_halide_cluster0[];
extern const int32_t ipu_test_copy_halide_cluster0_size;

// Copies `input` into `output` on the IPU: both uint16 with three
// dimensions (x, y and one plane), stride 1 in x, the input covering the
// output's region. A call whose
// buffers all lack host and device is a bounds query: it fills in the
// input's required region and returns 0. On success `output` is device
// dirty (halide_copy_to_host brings the bytes); the device must be
// acquired (halide_ipu_acquire_hardware). Returns 0 or the Halide error
// code of a failed argument check or device copy.
int IpuTestCopyHalide(void* user_context, halide_buffer_t* input, halide_buffer_t* output);

}  // extern "C"

#endif  // RUNTIME_IPU_TESTING_IPU_TEST_COPY_HALIDE_H_
