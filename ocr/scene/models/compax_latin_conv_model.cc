/*
 * Supplies the compile-time constants of a float convolutional model to LineConvModel, after
 * checking that the tensor layout ends exactly at the declared data size.
 */
#include "ocr/scene/models/compax_latin_conv_wrapper.h"

namespace ocr {
namespace scene {
namespace {

// The eight-bit line models pass 1 here instead of 4.
constexpr internal::LineConvLayout kLayout = internal::MakeLineConvLayout(4);

constexpr internal::LineConvConstants kConstants = {
    "compax_latin_conv",
    __FILE__,
    120192,
    false,
    {},  // float: no quantisation
    0,
    kLayout,
    internal::MakeLineConvBiases(kLayout),
};
static_assert(kConstants.layout.end == kConstants.data_size,
              "the last tensor must end at the data size");

}  // namespace

CompaxLatinConv::CompaxLatinConv() : LineConvModel(kConstants) {}

}  // namespace scene
}  // namespace ocr
