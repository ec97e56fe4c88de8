// The element-wise part of the eight-bit LSTM client's cell: gate
// activations, cell update, clipping and output, in one pass over each row
// and without temporaries on the heap.
//
// The values are bit for bit those of the Eigen array expressions the cell
// was first written with: each exponential is Eigen's packet exponential,
// except for the last (rows * units) % lanes values in column-major order,
// which Eigen's evaluation leaves to the scalar std::exp.
#ifndef OCR_SCENE_SEGMENTATION_INTERNAL_EIGHT_BIT_LSTM_CELL_H_
#define OCR_SCENE_SEGMENTATION_INTERNAL_EIGHT_BIT_LSTM_CELL_H_

#include <stdint.h>

namespace ocr {
namespace scene {
namespace internal {

// gates: rows x 4 * units, row-major, the pre-activations (i, f, c, o) with
// the biases and both products already added. c_prev: rows x units, the
// previous cell state; peep_i, peep_f, peep_o: units each. clip <= 0: no
// clipping. Writes the new cell state to c_out and the output to m_out (both
// rows x units); c_out may be c_prev. None of the other buffers may overlap.
void EightBitLstmCell(const float* gates, const float* c_prev, const float* peep_i,
                      const float* peep_f, const float* peep_o, float clip, int32_t rows,
                      int32_t units, float* c_out, float* m_out);

}  // namespace internal
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_SEGMENTATION_INTERNAL_EIGHT_BIT_LSTM_CELL_H_
