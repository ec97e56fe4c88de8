#include "ocr/scene/models/compax_latin_lstm_quant_wrapper.h"
#include "ocr/scene/segmentation/internal/weights_layout.h"

namespace ocr {
namespace scene {
namespace {

constexpr internal::LstmConstants kConstants = {
    "compax_latin_lstm_quant",
    __FILE__,
    291520,
    true,
    2240,  // scratch bytes per item
    640,   // state bytes per item
    304,   // outputs per item
    2,
    // Per layer: units; cell state, activation; new cell state, new
    // activation, concatenation, gates (scratch bytes per item); weights,
    // bias (data offsets); weights zero point, accumulator multiplier and
    // left shift.
    {
        {96, 0, 192, 768, 640, 960, 1472, 0, 184320, 138, 1166077261, 2},
        {96, 320, 512, 896, 768, 1088, 1280, 185856, 259584, 161, 1192696346, 2},
    },
    2,
    // Heads: softmax or fully connected; inputs, outputs; from, to (scratch
    // bytes per item); weights, bias; fully connected: input, filter and
    // output zero points, multiplier, right shift; softmax: beta multiplier,
    // beta left shift, minimum difference.
    {
        {false, 96, 304, 768, 896, 261120, 290304, {128, 108, 78, 1187726966, 8}},
        {true, 304, 304, 896, internal::kToOutput, 0, 0, {1751672936, 23, -248, 0, 0}},
    },
    0,
    {},
};
static_assert(internal::RoundUpTo64(internal::LstmDataEnd(kConstants)) == kConstants.data_size,
              "the last tensor must end at the data size");
constexpr internal::LstmBiases kBiases = internal::MakeLstmBiases(kConstants);

}  // namespace

CompaxLatinLstmQuant::CompaxLatinLstmQuant() : LstmModel(kConstants, kBiases) {}

}  // namespace scene
}  // namespace ocr
