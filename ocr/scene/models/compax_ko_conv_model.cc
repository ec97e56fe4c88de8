#include "ocr/scene/models/compax_ko_conv_wrapper.h"

namespace ocr {
namespace scene {
namespace {

constexpr internal::LineConvLayout kLayout = internal::MakeLineConvLayout(1);

constexpr internal::LineConvConstants kConstants = {
    "compax_ko_conv",
    __FILE__,
    32640,
    true,
    // (filter zero point, output multiplier, right shift), in network order:
    // depthwise 1, pointwise 1, depthwise 2, ...
    {
        {119, 1203848198, 6},
        {123, 1612223058, 4},
        {115, 1854509329, 5},
        {70, 1406268083, 5},
        {134, 1839207830, 6},
        {131, 1585539176, 6},
        {123, 1779064671, 6},
        {127, 1930799016, 7},
        {130, 1335399380, 6},
        {116, 1826751235, 7},
        {121, 1541160896, 6},
        {96, 1588062762, 7},
        {145, 1264023801, 6},
        {108, 2066758973, 7},
    },
    0x3cc0becb,  // output scale, close to 6/255
    kLayout,
    internal::MakeLineConvBiases(kLayout),
};
static_assert(kConstants.layout.end == kConstants.data_size,
              "the last tensor must end at the data size");

}  // namespace

CompaxKoConv::CompaxKoConv() : LineConvModel(kConstants) {}

}  // namespace scene
}  // namespace ocr
