#include "ocr/scene/models/compax_cyrillic_lstm_wrapper.h"
#include "ocr/scene/segmentation/internal/weights_layout.h"

namespace ocr {
namespace scene {
namespace {

constexpr internal::LstmConstants kConstants = {
    "compax_cyrillic_lstm",
    __FILE__,
    356544,
    true,
    2560,  // scratch bytes per item
    960,   // state bytes per item
    201,   // outputs per item
    3,
    // Per layer: units; cell state, activation; new cell state, new
    // activation, concatenation, gates (scratch bytes per item); weights,
    // bias (data offsets); weights zero point, accumulator multiplier and
    // left shift.
    {
        {96, 0, 192, 1088, 960, 1280, 1792, 0, 184320, 99, 2044304412, 0},
        {96, 320, 512, 1216, 1088, 1408, 1600, 185856, 259584, 112, 1146640055, 3},
        {96, 640, 832, 1216, 960, 1408, 1600, 261120, 334848, 201, 1693628183, 2},
    },
    2,
    // Heads: softmax or fully connected; inputs, outputs; from, to (scratch
    // bytes per item); weights, bias; fully connected: input, filter and
    // output zero points, multiplier, right shift; softmax: beta multiplier,
    // beta left shift, minimum difference.
    {
        {false, 96, 201, 960, 1088, 336384, 355712, {128, 84, 78, 1812373425, 9}},
        {true, 201, 201, 1088, internal::kToOutput, 0, 0, {1751672936, 23, -248, 0, 0}},
    },
    0,
    {},
};
static_assert(internal::RoundUpTo64(internal::LstmDataEnd(kConstants)) == kConstants.data_size,
              "the last tensor must end at the data size");
constexpr internal::LstmBiases kBiases = internal::MakeLstmBiases(kConstants);

}  // namespace

CompaxCyrillicLstm::CompaxCyrillicLstm() : LstmModel(kConstants, kBiases) {}

}  // namespace scene
}  // namespace ocr
