/*
 * Fixes the constants of the smaller detector, with 11 hidden layers, and hands them to
 * RpnDetectorModel. The layout and biases are derived from the layer count at compile time.
 */
#include "ocr/scene/models/compax_rpn_detector_space_to_depth_mini_gray_quantized_wrapper.h"

namespace ocr {
namespace scene {
namespace {

// Eight hidden layers fewer than the 19-layer detectors shrink the data from 84352 to 63616 bytes,
// a difference of 20736.
constexpr int kHiddenLayers = 11;
constexpr internal::RpnLayout kLayout = internal::MakeRpnLayout(kHiddenLayers);

constexpr internal::RpnDetectorConstants kConstants = {
    "compax_rpn_detector_space_to_depth_mini_gray_quantized",
    __FILE__,
    63616,
    kHiddenLayers,
    // (filter offset, output multiplier, right shift) of layers 1 to 11.
    {
        {-135, 1216053848, 6},
        {-132, 2059898575, 6},
        {-119, 2138746478, 5},
        {-131, 1175966098, 6},
        {-153, 1558646736, 5},
        {-148, 1131474864, 6},
        {-114, 1483542287, 5},
        {-133, 2102751666, 7},
        {-99, 1720237437, 5},
        {-140, 1309035147, 6},
        {-145, 1745099547, 5},
    },
    {-116, 1408931543, 7},  // the final layer
    kLayout,
    internal::MakeRpnBiases(kLayout, kHiddenLayers),
};
// Ties the derived layout to the literal 63616, so neither can change alone.
static_assert(kConstants.layout.end == kConstants.data_size,
              "the last tensor must end at the data size");

}  // namespace

CompaxRpnDetectorGraySpaceToDepthMiniQuantized::CompaxRpnDetectorGraySpaceToDepthMiniQuantized()
    : RpnDetectorModel(kConstants) {}

}  // namespace scene
}  // namespace ocr
