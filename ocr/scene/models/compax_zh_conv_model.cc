#include "ocr/scene/models/compax_zh_conv_wrapper.h"

namespace ocr {
namespace scene {
namespace {

constexpr internal::LineConvLayout kLayout = internal::MakeLineConvLayout(1);

constexpr internal::LineConvConstants kConstants = {
    "compax_zh_conv",
    __FILE__,
    32640,
    true,
    // (filter zero point, output multiplier, right shift), in network order:
    // depthwise 1, pointwise 1, depthwise 2, ...
    {
        {126, 2017739397, 7},
        {139, 1826071236, 3},
        {125, 1624908385, 4},
        {119, 1811302567, 6},
        {134, 1410263739, 6},
        {153, 1199542833, 5},
        {96, 1938348442, 6},
        {105, 1597377034, 6},
        {118, 1540191027, 6},
        {117, 1670985848, 7},
        {140, 1528631762, 6},
        {116, 1687844984, 7},
        {111, 2064565509, 7},
        {161, 1510182864, 6},
    },
    0x3cc0becb,  // output scale, close to 6/255
    kLayout,
    internal::MakeLineConvBiases(kLayout),
};
static_assert(kConstants.layout.end == kConstants.data_size,
              "the last tensor must end at the data size");

}  // namespace

CompaxZhConv::CompaxZhConv() : LineConvModel(kConstants) {}

}  // namespace scene
}  // namespace ocr
