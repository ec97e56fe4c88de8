#include "ocr/scene/models/compax_latin_conv_quant_wrapper.h"

namespace ocr {
namespace scene {
namespace {

constexpr internal::LineConvLayout kLayout = internal::MakeLineConvLayout(1);

constexpr internal::LineConvConstants kConstants = {
    "compax_latin_conv_quant",
    __FILE__,
    32640,
    true,
    // (filter zero point, output multiplier, right shift), in network order:
    // depthwise 1, pointwise 1, depthwise 2, ...
    {
        {126, 2045672818, 7},
        {107, 1825348829, 4},
        {126, 1494743032, 5},
        {113, 1571869266, 6},
        {119, 1299041999, 6},
        {141, 1385547463, 6},
        {122, 1958467929, 6},
        {126, 1161160230, 6},
        {113, 1616025496, 6},
        {122, 1968398497, 7},
        {95, 1558661642, 6},
        {119, 1785858377, 7},
        {158, 1732013743, 6},
        {159, 1344879194, 6},
    },
    0x3cc0becb,  // output scale, close to 6/255
    kLayout,
    internal::MakeLineConvBiases(kLayout),
};
static_assert(kConstants.layout.end == kConstants.data_size,
              "the last tensor must end at the data size");

}  // namespace

CompaxLatinConvQuant::CompaxLatinConvQuant() : LineConvModel(kConstants) {}

}  // namespace scene
}  // namespace ocr
