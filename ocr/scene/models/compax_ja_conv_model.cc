#include "ocr/scene/models/compax_ja_conv_wrapper.h"

namespace ocr {
namespace scene {
namespace {

constexpr internal::LineConvLayout kLayout = internal::MakeLineConvLayout(1);

constexpr internal::LineConvConstants kConstants = {
    "compax_ja_conv",
    __FILE__,
    32640,
    true,
    // (filter zero point, output multiplier, right shift), in network order:
    // depthwise 1, pointwise 1, depthwise 2, ...
    {
        {123, 2015704328, 7},
        {122, 1395547979, 3},
        {108, 2145914382, 5},
        {162, 1558811283, 6},
        {124, 1771698296, 6},
        {116, 2014456812, 5},
        {111, 1475254553, 6},
        {129, 1206391314, 6},
        {134, 1720609635, 6},
        {122, 1895401245, 7},
        {122, 1554561090, 6},
        {115, 1575828405, 7},
        {105, 1248257960, 6},
        {148, 1901533529, 7},
    },
    0x3cc0becb,  // output scale, close to 6/255
    kLayout,
    internal::MakeLineConvBiases(kLayout),
};
static_assert(kConstants.layout.end == kConstants.data_size,
              "the last tensor must end at the data size");

}  // namespace

CompaxJaConv::CompaxJaConv() : LineConvModel(kConstants) {}

}  // namespace scene
}  // namespace ocr
