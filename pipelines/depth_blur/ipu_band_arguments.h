// The buffer arguments of the two band-blur twins, which take the same five
// buffers (the band-blur generators share them, band_blur_arguments.h) and
// check them alike; only the image's name and the regions read differ.
#ifndef PIPELINES_DEPTH_BLUR_IPU_BAND_ARGUMENTS_H_
#define PIPELINES_DEPTH_BLUR_IPU_BAND_ARGUMENTS_H_

#include <array>
#include <string>

#include "HalideRuntime.h"
#include "pipelines/ipu_twin/argument_checks.h"
#include "pipelines/ipu_twin/twin_call.h"

namespace depth_blur {
namespace band_twin {

// What a band blur reads of its image and of its disparity; the rest of its
// regions follow from the result's.
struct BandRegions {
  ipu_twin::Range image_x, image_y;
  ipu_twin::Range disparity_x, disparity_y;
};

// The five buffers under the name the pipeline gives its image ("image" or
// "image_": every report and constraint text names it so). The buffers must
// outlive the object; only NotNull() may be called before they are known to
// be non-null.
class BandArguments {
 public:
  BandArguments(const std::string& image_name, halide_buffer_t* image, halide_buffer_t* disparity,
                halide_buffer_t* radius_lut, halide_buffer_t* previous_result,
                halide_buffer_t* result);
  BandArguments(const BandArguments&) = delete;
  BandArguments& operator=(const BandArguments&) = delete;

  // The null checks, in the generated order: the first null buffer's code,
  // or 0.
  int NotNull(ipu_twin::TwinCall& call) const;
  // Whether any of them asks for its region.
  bool IsBoundsQuery() const;

  // Gives each bounds-query buffer among them the shape the pipeline reads
  // or writes: the result's region (four planes) for both accumulators.
  void AnswerBoundsQuery(const BandRegions& regions) const;

  // The checks of every twin in the generated order, constraints after the
  // regions: the first failure's code, or 0. `whole_radius_table`: the
  // pipeline also requires the radius table to be exactly entries 0 to 255.
  int Check(ipu_twin::TwinCall& call, const BandRegions& regions, bool whole_radius_table) const;

 private:
  const std::string image_name_, image_text_, image_extent_0_, image_extent_1_, image_stride_0_,
      image_min_2_, image_extent_2_;
  const ipu_twin::Arg image_, disparity_, radius_lut_, previous_result_, result_;
  const std::array<ipu_twin::NamedBuffer, 5> null_checks_;
};

}  // namespace band_twin
}  // namespace depth_blur

#endif  // PIPELINES_DEPTH_BLUR_IPU_BAND_ARGUMENTS_H_
