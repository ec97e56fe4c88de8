// The fake driver's adapter: the twins' cluster runs handed over as the fake
// hands them (DRAM images from the first pixel bound, late values and
// tables by name, one call per STP) give the CPU pipelines' results.
#include "pipelines/depth_blur/ipu_depth_blur_fake_models.h"

#include <string>
#include <vector>

#include "DepthBlurBandAcceleratedHalideFxp.h"
#include "DepthBlurBandBruteForceHalideFxp.h"
#include "HalideBuffer.h"
#include "gtest/gtest.h"
#include "pipelines/depth_blur/depth_blur_reference.h"
#include "pipelines/depth_blur/ipu_depth_blur.h"
#include "pipelines/depth_blur/ipu_depth_blur_test_models.h"
#include "pipelines/depth_blur/test_buffers.h"
#include "pipelines/ipu_twin/testing/recording_twin_runtime.h"

namespace depth_blur {
namespace {

using Halide::Runtime::Buffer;
using testing::FillRandom;
using testing::SameValues;

// A planar or interleaved Halide buffer as the DRAM image of its transfer.
platform::ClusterImage ImageOf(const halide_buffer_t* b) {
  platform::ClusterImage image;
  const int bytes = b->type.bytes();
  image.first_byte = b->host;
  image.width = b->dim[0].extent;
  image.height = b->dim[1].extent;
  image.bits = b->type.bits;
  // Halide strides count elements, while the adapter divides byte strides by the element size. A
  // dense planar 45x27x4 buffer of 32-bit values has strides 1, 45 and 1215, which become a row
  // stride of 180 bytes and a plane stride of 4860.
  image.row_stride = int64_t{b->dim[1].stride} * bytes;
  // A third dimension holds either components or planes. The x stride tells which: it exceeds 1
  // only where the components of a pixel lie side by side.
  const bool interleaved = b->dimensions > 2 && b->dim[0].stride > 1;
  image.components = interleaved ? b->dim[2].extent : 1;
  image.planes = b->dimensions > 2 && !interleaved ? b->dim[2].extent : 1;
  image.plane_stride = b->dimensions > 2 ? int64_t{b->dim[2].stride} * bytes : 0;
  return image;
}

// Every run is handed to the adapter once per STP of its two instances and
// two kernels, as the fake ends one launch per STP.
void InstallAdapter(ipu_twin::RecordingTwinRuntime& runtime) {
  for (const char* cluster : {"ipu_DepthBlurBandAcceleratedHalideFxp_cluster0",
                              "ipu_DepthBlurBandAcceleratedHalideFxp_cluster1",
                              "ipu_DepthBlurBandBruteForceHalideFxp_cluster0"}) {
    const ipu_twin::RecordingTwinRuntime* r = &runtime;
    // The model keeps a pointer to the runtime it is installed in, so that runtime must stay alive
    // and in place while its clusters run.
    runtime.SetModel(cluster, [r](const ipu_twin::ModelCall& m) {
      platform::ClusterCall call;
      call.cluster = m.cluster;
      call.values = DataOf(*r, m).values;
      for (const auto& [name, buffer] : m.buffers) {
        // The entries are read as signed 16-bit values, so a one-dimensional buffer that arrives
        // here must hold elements of that width.
        if (buffer->dimensions == 1) {  // a small const table, by value on the IPU
          std::vector<int64_t>& entries = call.values[name];
          for (int i = 0; i < buffer->dim[0].extent; ++i) {
            entries.push_back(reinterpret_cast<const int16_t*>(buffer->host)[i]);
          }
          continue;
        }
        // The intermediates change sides between the clusters: cluster0 writes
        // __premultiplied_image and __radius_at_xy, cluster1 reads them. __result is listed as an
        // input here and again as an output below, because the band updates it in place.
        const bool output =
            name == "__result" || name == "__premultiplied_image" || name == "__radius_at_xy";
        (output && m.cluster.find("cluster0") != std::string::npos && name != "__result"
             ? call.outputs
             : call.inputs)[name] = ImageOf(buffer);
        if (name == "__result") call.outputs[name] = ImageOf(buffer);
      }
      // Only STP 1 makes the adapter run the model; the other seven calls must return without
      // effect. Running an in-place band again would start from its own output instead of the
      // previous result.
      for (int32_t stp : {1, 2, 3, 4, 5, 6, 7, 8}) {
        call.stp_id = stp;
        RunDepthBlurFakeModel(call);
      }
    });
  }
}

using BandPipeline = int (*)(const void*, halide_buffer_t*, halide_buffer_t*, halide_buffer_t*,
                             bool, uint32_t, uint8_t, uint8_t, uint8_t, uint8_t, int16_t,
                             halide_buffer_t*, halide_buffer_t*);

// Runs each band on the CPU and through the twin with equal arguments, passing one buffer as both
// the previous result and the result.
TEST(DepthBlurFakeModelsTest, BandsInPlaceEqualTheCpuPipelines) {
  const struct {
    const char* name;
    BandPipeline cpu, ipu;
    float step;
  } kinds[] = {
      {"accelerated", &DepthBlurBandAcceleratedHalideFxp, &ipu_DepthBlurBandAcceleratedHalideFxp,
       0.1f},
      {"brute force", &DepthBlurBandBruteForceHalideFxp, &ipu_DepthBlurBandBruteForceHalideFxp,
       0.02f},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    Buffer<uint16_t> image(45, 27, 3);
    Buffer<uint8_t> disparity(45, 27);
    Buffer<float> radius_lut(256);
    FillRandom(image, 5, 0, 4095);
    FillRandom(disparity, 6, 0, 255);
    // The radii are signed around disparity 128: a step of 0.1 spans -12.8 to 12.7, and 0.02 spans
    // -2.56 to 2.54.
    for (int d = 0; d < 256; ++d) radius_lut(d) = (d - 128) * kind.step;
    Buffer<uint32_t> cpu(45, 27, 4), ipu(45, 27, 4);
    FillRandom(cpu, 7, 0, 1 << 20);
    // Both runs must start from the same nonzero accumulators, since the band reads them before it
    // writes them.
    ipu.copy_from(cpu);
    ASSERT_EQ(kind.cpu(nullptr, image.raw_buffer(), disparity.raw_buffer(), radius_lut.raw_buffer(),
                       false, 0, 40, 90, 200, 230, 15, cpu.raw_buffer(), cpu.raw_buffer()),
              0);
    {
      ipu_twin::RecordingTwinRuntime runtime;
      InstallAdapter(runtime);
      ASSERT_EQ(
          kind.ipu(nullptr, image.raw_buffer(), disparity.raw_buffer(), radius_lut.raw_buffer(),
                   false, 0, 40, 90, 200, 230, 15, ipu.raw_buffer(), ipu.raw_buffer()),
          0);
    }
    // The runtime is gone by now, so device handles left in these buffers would refer to nothing
    // when they are compared or destroyed. The cpu buffer never went through the twin and needs no
    // reset.
    for (halide_buffer_t* b :
         {image.raw_buffer(), disparity.raw_buffer(), radius_lut.raw_buffer(), ipu.raw_buffer()}) {
      b->device = 0;
      b->device_interface = nullptr;
      b->flags = 0;
    }
    std::string where;
    EXPECT_TRUE(SameValues(cpu, ipu, &where)) << where;
  }
}

}  // namespace
}  // namespace depth_blur
