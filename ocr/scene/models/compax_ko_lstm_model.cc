#include "ocr/scene/models/compax_ko_lstm_wrapper.h"
#include "ocr/scene/segmentation/internal/weights_layout.h"

namespace ocr {
namespace scene {
namespace {

constexpr internal::LstmConstants kConstants = {
    "compax_ko_lstm",
    __FILE__,
    790592,
    true,
    4032,  // scratch bytes per item
    768,   // state bytes per item
    2979,  // outputs per item
    2,
    // Per layer: units; cell state, activation; new cell state, new
    // activation, concatenation, gates (scratch bytes per item); weights,
    // bias (data offsets); weights zero point, accumulator multiplier and
    // left shift.
    {
        {128, 0, 256, 896, 768, 1152, 1664, 0, 262144, 85, 2012636710, 1},
        {128, 384, 640, 1024, 896, 1280, 1536, 264192, 395264, 157, 2082032716, 1},
    },
    2,
    // Heads: softmax or fully connected; inputs, outputs; from, to (scratch
    // bytes per item); weights, bias; fully connected: input, filter and
    // output zero points, multiplier, right shift; softmax: beta multiplier,
    // beta left shift, minimum difference.
    {
        {false, 128, 2979, 896, 1024, 397312, 778624, {128, 133, 78, 1179853509, 8}},
        {true, 2979, 2979, 1024, internal::kToOutput, 0, 0, {1751672936, 23, -248, 0, 0}},
    },
    0,
    {},
};
static_assert(internal::RoundUpTo64(internal::LstmDataEnd(kConstants)) == kConstants.data_size,
              "the last tensor must end at the data size");
constexpr internal::LstmBiases kBiases = internal::MakeLstmBiases(kConstants);

}  // namespace

CompaxKoLstm::CompaxKoLstm() : LstmModel(kConstants, kBiases) {}

}  // namespace scene
}  // namespace ocr
