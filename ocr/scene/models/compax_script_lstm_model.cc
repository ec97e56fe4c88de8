#include "ocr/scene/models/compax_script_lstm_wrapper.h"
#include "ocr/scene/segmentation/internal/weights_layout.h"

namespace ocr {
namespace scene {
namespace {

constexpr internal::LstmConstants kConstants = {
    "compax_script_lstm",
    __FILE__,
    150656,
    true,
    1536,  // scratch bytes per item
    384,   // state bytes per item
    16,    // outputs per item
    2,
    // Per layer: units; cell state, activation; new cell state, new
    // activation, concatenation, gates (scratch bytes per item); weights,
    // bias (data offsets); weights zero point, accumulator multiplier and
    // left shift.
    {
        {64, 0, 128, 448, 384, 576, 1024, 0, 114688, 129, 1090750601, 0},
        {64, 192, 320, 512, 448, 640, 768, 115712, 148480, 117, 1419120206, 0},
    },
    4,
    // Heads: softmax or fully connected; inputs, outputs; from, to (scratch
    // bytes per item); weights, bias; fully connected: input, filter and
    // output zero points, multiplier, right shift; softmax: beta multiplier,
    // beta left shift, minimum difference.
    {
        {false, 64, 12, 448, 384, 149824, 150592, {128, 119, 85, 1348361131, 8}},
        {false, 64, 4, 448, 512, 149504, 149760, {128, 116, 85, 1178996992, 8}},
        {true, 12, 12, 384, 448, 0, 0, {1616928864, 23, -248, 0, 0}},
        {true, 4, 4, 512, 384, 0, 0, {1616928864, 23, -248, 0, 0}},
    },
    2,
    {{448, 12}, {384, 4}},
};
static_assert(internal::RoundUpTo64(internal::LstmDataEnd(kConstants)) == kConstants.data_size,
              "the last tensor must end at the data size");
constexpr internal::LstmBiases kBiases = internal::MakeLstmBiases(kConstants);

}  // namespace

CompaxScriptLstm::CompaxScriptLstm() : LstmModel(kConstants, kBiases) {}

}  // namespace scene
}  // namespace ocr
