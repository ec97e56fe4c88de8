/*
 * Describes the five buffers of a band blur once, as texts, types and ranges, and drives the
 * shared twin checks with them. A caller builds the object, passes NotNull(), derives the regions
 * from the shapes it may now read, and then either answers a bounds query or calls Check(). The
 * regions passed in cover the image and the disparity; those of both accumulators come from the
 * result's own shape, and the radius table's is fixed.
 */
#include "pipelines/depth_blur/ipu_band_arguments.h"

#include <vector>

namespace depth_blur {
namespace band_twin {
namespace {

using ipu_twin::kFloat32;
using ipu_twin::kUint16;
using ipu_twin::kUint32;
using ipu_twin::kUint8;
using ipu_twin::Range;
using ipu_twin::TwinCall;

// A Range is a first coordinate and an extent, so this is entries 0 to 255, one for each value of
// an 8-bit disparity.
constexpr Range kRadiusTable{0, 256};
constexpr Range kColours{0, 3};
constexpr Range kAccumulatorPlanes{0, 4};

Range Own(const halide_buffer_t* b, int d) { return Range{b->dim[d].min, b->dim[d].extent}; }

}  // namespace

// The Arg and NamedBuffer members hold c_str() pointers into the strings built here, so the class
// must declare the strings first, and a copied object would point into the strings of its source.
// With "image_" the texts become "image_.extent.0" and so on.
BandArguments::BandArguments(const std::string& image_name, halide_buffer_t* image,
                             halide_buffer_t* disparity, halide_buffer_t* radius_lut,
                             halide_buffer_t* previous_result, halide_buffer_t* result)
    : image_name_(image_name),
      image_text_("Input buffer " + image_name),
      image_extent_0_(image_name + ".extent.0"),
      image_extent_1_(image_name + ".extent.1"),
      image_stride_0_(image_name + ".stride.0"),
      image_min_2_(image_name + ".min.2"),
      image_extent_2_(image_name + ".extent.2"),
      image_{image, image_text_.c_str(), image_name_.c_str(), kUint16, 3},
      disparity_{disparity, "Input buffer disparity", "disparity", kUint8, 2},
      radius_lut_{radius_lut, "Input buffer radius_lut", "radius_lut", kFloat32, 1},
      previous_result_{previous_result, "Input buffer previous_result", "previous_result", kUint32,
                       3},
      result_{result, "Output buffer result", "result", kUint32, 3},
      null_checks_{{{result, "result"},
                    {radius_lut, "radius_lut"},
                    {previous_result, "previous_result"},
                    {image, image_name_.c_str()},
                    {disparity, "disparity"}}} {}

int BandArguments::NotNull(TwinCall& call) const { return call.NotNull(null_checks_); }

bool BandArguments::IsBoundsQuery() const { return TwinCall::AnyBoundsQuery(null_checks_); }

void BandArguments::AnswerBoundsQuery(const BandRegions& regions) const {
  // Both ranges are read before the first fill, since the result may itself be a query and may be
  // the same buffer as previous_result. Its x and y ranges are handed back unchanged.
  const Range result_x = Own(result_.buffer, 0), result_y = Own(result_.buffer, 1);
  TwinCall::FillBoundsQuery(image_.buffer, kUint16, {regions.image_x, regions.image_y, kColours});
  TwinCall::FillBoundsQuery(disparity_.buffer, kUint8, {regions.disparity_x, regions.disparity_y});
  TwinCall::FillBoundsQuery(radius_lut_.buffer, kFloat32, {kRadiusTable});
  TwinCall::FillBoundsQuery(previous_result_.buffer, kUint32,
                            {result_x, result_y, kAccumulatorPlanes});
  TwinCall::FillBoundsQuery(result_.buffer, kUint32, {result_x, result_y, kAccumulatorPlanes});
}

int BandArguments::Check(TwinCall& call, const BandRegions& regions,
                         bool whole_radius_table) const {
  const halide_buffer_t* result = result_.buffer;
  // The result is asked for its own x and y ranges, so its region check can fail only in the
  // planes: planes 0 to 2 are refused for plane 3. previous_result has to cover that same area.
  const Range result_x = Own(result, 0), result_y = Own(result, 1);
  // The constraints read the third dimension of three buffers: only once
  // the dimension counts have passed.
  auto rules = [&] {
    const halide_dimension_t* image = image_.buffer->dim;
    const halide_dimension_t* disparity = disparity_.buffer->dim;
    const halide_dimension_t* lut = radius_lut_.buffer->dim;
    // When several constraints are broken, the order of this list decides which is reported.
    std::vector<ipu_twin::Rule> out = {
        {"disparity.stride.0", disparity[0].stride, "1", 1},
        {"disparity.extent.0", disparity[0].extent, image_extent_0_.c_str(), image[0].extent},
        {"disparity.extent.1", disparity[1].extent, image_extent_1_.c_str(), image[1].extent},
        {image_stride_0_.c_str(), image[0].stride, "1", 1},
        {image_min_2_.c_str(), image[2].min, "0", 0},
        {image_extent_2_.c_str(), image[2].extent, "3", 3},
        {"previous_result.stride.0", previous_result_.buffer->dim[0].stride, "1", 1},
        {"previous_result.min.2", previous_result_.buffer->dim[2].min, "0", 0},
        {"radius_lut.stride.0", lut[0].stride, "1", 1}};
    // A table of 300 entries from 0 covers entries 0 to 255 and passes without these two rules;
    // with them it is refused, as extent 300 against 256.
    if (whole_radius_table) {
      out.push_back({"radius_lut.min.0", lut[0].min, "0", 0});
      out.push_back({"radius_lut.extent.0", lut[0].extent, "256", 256});
    }
    out.push_back({"result.stride.0", result->dim[0].stride, "1", 1});
    out.push_back({"result.min.2", result->dim[2].min, "0", 0});
    return out;
  };
  // By name, "disparity" before either name of the image.
  return ipu_twin::CheckArguments(call,
                                  {disparity_, image_, previous_result_, radius_lut_, result_},
                                  {{&disparity_, 0, regions.disparity_x},
                                   {&disparity_, 1, regions.disparity_y},
                                   {&image_, 0, regions.image_x},
                                   {&image_, 1, regions.image_y},
                                   {&image_, 2, kColours},
                                   {&previous_result_, 0, result_x},
                                   {&previous_result_, 1, result_y},
                                   {&previous_result_, 2, kAccumulatorPlanes},
                                   {&radius_lut_, 0, kRadiusTable},
                                   {&result_, 0, result_x},
                                   {&result_, 1, result_y},
                                   {&result_, 2, kAccumulatorPlanes}},
                                  rules);
}

}  // namespace band_twin
}  // namespace depth_blur
