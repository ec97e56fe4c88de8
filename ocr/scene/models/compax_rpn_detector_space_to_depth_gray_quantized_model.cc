/*
 * Fixes the constants of the detector with 19 hidden layers and hands them to RpnDetectorModel.
 * The layer count yields the layout, and the layout yields the biases, all at compile time.
 */
#include "ocr/scene/models/compax_rpn_detector_space_to_depth_gray_quantized_wrapper.h"

namespace ocr {
namespace scene {
namespace {

// Feeds the layout, the biases and the count field alike, so the three cannot disagree. The list
// of triples must be kept at this length by hand.
constexpr int kHiddenLayers = 19;
constexpr internal::RpnLayout kLayout = internal::MakeRpnLayout(kHiddenLayers);

constexpr internal::RpnDetectorConstants kConstants = {
    "compax_rpn_detector_space_to_depth_gray_quantized",
    __FILE__,
    84352,
    kHiddenLayers,
    // (filter offset, output multiplier, right shift) of layers 1 to 19.
    {
        {-137, 1577061559, 6}, {-141, 1477532122, 6}, {-116, 1304746779, 4}, {-105, 1952322709, 7},
        {-132, 1252322348, 5}, {-109, 1946142985, 7}, {-106, 1163084194, 5}, {-141, 1880929332, 7},
        {-129, 1929294772, 6}, {-128, 1569842726, 7}, {-108, 1121122489, 5}, {-112, 1366688387, 7},
        {-121, 1252861542, 5}, {-122, 1492371336, 7}, {-119, 1224016515, 5}, {-140, 1815388256, 7},
        {-125, 1235826680, 5}, {-135, 1990570867, 7}, {-121, 1883686470, 5},
    },
    {-120, 1179079507, 7},  // the final layer
    kLayout,
    internal::MakeRpnBiases(kLayout, kHiddenLayers),
};
// A layer count that moves the end away from 84352 stops the build here.
static_assert(kConstants.layout.end == kConstants.data_size,
              "the last tensor must end at the data size");

}  // namespace

CompaxRpnDetectorGraySpaceToDepthQuantized::CompaxRpnDetectorGraySpaceToDepthQuantized()
    : RpnDetectorModel(kConstants) {}

}  // namespace scene
}  // namespace ocr
