#include "ocr/scene/models/compax_cyrillic_conv_wrapper.h"

namespace ocr {
namespace scene {
namespace {

constexpr internal::LineConvLayout kLayout = internal::MakeLineConvLayout(1);

constexpr internal::LineConvConstants kConstants = {
    "compax_cyrillic_conv",
    __FILE__,
    32640,
    true,
    // (filter zero point, output multiplier, right shift), in network order:
    // depthwise 1, pointwise 1, depthwise 2, ...
    {
        {114, 2117681239, 7},
        {142, 1114302601, 3},
        {126, 1816648732, 4},
        {140, 1133888548, 6},
        {130, 1422141737, 6},
        {124, 1228690452, 6},
        {128, 1850667056, 6},
        {126, 1688648379, 7},
        {111, 1360362877, 6},
        {132, 1711278859, 7},
        {132, 1132460859, 6},
        {127, 1972077315, 7},
        {115, 1113664042, 6},
        {139, 1590499352, 7},
    },
    0x3cc0becb,  // output scale, close to 6/255
    kLayout,
    internal::MakeLineConvBiases(kLayout),
};
static_assert(kConstants.layout.end == kConstants.data_size,
              "the last tensor must end at the data size");

}  // namespace

CompaxCyrillicConv::CompaxCyrillicConv() : LineConvModel(kConstants) {}

}  // namespace scene
}  // namespace ocr
