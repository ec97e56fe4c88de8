#include "ocr/scene/models/compax_latin_lstm_wrapper.h"
#include "ocr/scene/segmentation/internal/weights_layout.h"

namespace ocr {
namespace scene {
namespace {

constexpr internal::LstmConstants kConstants = {
    "compax_latin_lstm",
    __FILE__,
    1153216,
    false,
    5760,  // scratch bytes per item
    1536,  // state bytes per item
    304,   // outputs per item
    2,
    // Per layer: units; cell state, activation; new cell state, new
    // activation, concatenation, gates (scratch bytes per item); weights,
    // bias (data offsets); weights zero point, accumulator multiplier and
    // left shift.
    {
        {96, 0, 384, 1920, 1536, 2304, 4224, 0, 737280, 0, 0, 0},
        {96, 768, 1152, 2304, 1920, 2688, 3456, 738816, 1033728, 0, 0, 0},
    },
    2,
    // Heads: softmax or fully connected; inputs, outputs; from, to (scratch
    // bytes per item); weights, bias; fully connected: input, filter and
    // output zero points, multiplier, right shift; softmax: beta multiplier,
    // beta left shift, minimum difference.
    {
        {false, 96, 304, 1920, 2304, 1035264, 1152000, {0, 0, 0, 0, 0}},
        {true, 304, 304, 2304, internal::kToOutput, 0, 0, {0, 0, 0, 0, 0}},
    },
    0,
    {},
};
static_assert(internal::RoundUpTo64(internal::LstmDataEnd(kConstants)) == kConstants.data_size,
              "the last tensor must end at the data size");
constexpr internal::LstmBiases kBiases = internal::MakeLstmBiases(kConstants);

}  // namespace

CompaxLatinLstm::CompaxLatinLstm() : LstmModel(kConstants, kBiases) {}

}  // namespace scene
}  // namespace ocr
