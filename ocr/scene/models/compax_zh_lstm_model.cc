#include "ocr/scene/models/compax_zh_lstm_wrapper.h"
#include "ocr/scene/segmentation/internal/weights_layout.h"

namespace ocr {
namespace scene {
namespace {

constexpr internal::LstmConstants kConstants = {
    "compax_zh_lstm",
    __FILE__,
    887424,
    true,
    7936,  // scratch bytes per item
    768,   // state bytes per item
    7083,  // outputs per item
    2,
    // Per layer: units; cell state, activation; new cell state, new
    // activation, concatenation, gates (scratch bytes per item); weights,
    // bias (data offsets); weights zero point, accumulator multiplier and
    // left shift.
    {
        {128, 0, 256, 896, 768, 1152, 1664, 0, 262144, 97, 1123849140, 2},
        {128, 384, 640, 1024, 896, 1280, 1536, 264192, 395264, 118, 1596058283, 2},
    },
    3,
    // Heads: softmax or fully connected; inputs, outputs; from, to (scratch
    // bytes per item); weights, bias; fully connected: input, filter and
    // output zero points, multiplier, right shift; softmax: beta multiplier,
    // beta left shift, minimum difference.
    {
        {false, 128, 64, 896, 768, 879232, 878976, {128, 114, 85, 1565745067, 8}},
        {false, 64, 7083, 768, 832, 397312, 850624, {85, 120, 85, 1096486575, 7}},
        {true, 7083, 7083, 832, internal::kToOutput, 0, 0, {1616928864, 23, -248, 0, 0}},
    },
    0,
    {},
};
static_assert(internal::RoundUpTo64(internal::LstmDataEnd(kConstants)) == kConstants.data_size,
              "the last tensor must end at the data size");
constexpr internal::LstmBiases kBiases = internal::MakeLstmBiases(kConstants);

}  // namespace

CompaxZhLstm::CompaxZhLstm() : LstmModel(kConstants, kBiases) {}

}  // namespace scene
}  // namespace ocr
