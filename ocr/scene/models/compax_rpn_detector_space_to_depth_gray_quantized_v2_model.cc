/*
 * Fixes the constants of a second detector with 19 hidden layers and hands them to
 * RpnDetectorModel. Its layout and data size of 84352 equal those of the model without the v2
 * suffix, while the filter offsets, multipliers and shifts differ.
 */
#include "ocr/scene/models/compax_rpn_detector_space_to_depth_gray_quantized_v2_wrapper.h"

namespace ocr {
namespace scene {
namespace {

// Changing this count also means changing the number of triples below and the data size.
constexpr int kHiddenLayers = 19;
constexpr internal::RpnLayout kLayout = internal::MakeRpnLayout(kHiddenLayers);

constexpr internal::RpnDetectorConstants kConstants = {
    "compax_rpn_detector_space_to_depth_gray_quantized_v2",
    __FILE__,
    84352,
    kHiddenLayers,
    // (filter offset, output multiplier, right shift) of layers 1 to 19.
    {
        {-129, 1162588459, 6}, {-135, 1080825976, 5}, {-133, 1741195272, 4}, {-162, 1136016990, 6},
        {-143, 1157271697, 5}, {-127, 1339447898, 6}, {-123, 2038373083, 6}, {-135, 2076485030, 7},
        {-105, 1248488171, 5}, {-147, 1768364956, 7}, {-136, 1901392434, 6}, {-118, 1210643251, 6},
        {-141, 1105430986, 4}, {-107, 1118120458, 6}, {-124, 1847382289, 5}, {-128, 2026364896, 7},
        {-100, 1970078403, 5}, {-112, 1395402471, 6}, {-100, 1619312897, 5},
    },
    {-113, 2111431652, 8},  // the final layer
    kLayout,
    internal::MakeRpnBiases(kLayout, kHiddenLayers),
};
static_assert(kConstants.layout.end == kConstants.data_size,
              "the last tensor must end at the data size");

}  // namespace

// kConstants has static storage duration, so it outlives models created and destroyed while the
// program runs.
CompaxRpnDetectorGraySpaceToDepthQuantizedV2::CompaxRpnDetectorGraySpaceToDepthQuantizedV2()
    : RpnDetectorModel(kConstants) {}

}  // namespace scene
}  // namespace ocr
