// Small recurrent line models of the inference library for the tests and
// benchmarks of the Tessel LSTM client and segmenter (no trained model
// exists). Every model reads one column of `height` pixels per step ("input")
// and names its parameters as the client expects: one LSTM layer "lstm" with
// gates lstm_w_*, lstm_wm_*, lstm_b_* and an output head softmax_w,
// softmax_b.
#ifndef OCR_SCENE_SEGMENTATION_TESTING_TESSEL_TEST_MODELS_H_
#define OCR_SCENE_SEGMENTATION_TESTING_TESSEL_TEST_MODELS_H_

#include <stdint.h>

#include "nn/proto/model.pb.h"

namespace ocr {
namespace scene {
namespace testing {

// A column-local gap detector over light background and dark ink: zero
// recurrent weights and gate biases of +-10 make the layer feed-forward, the
// cell input reads the column's ink, and the two-class head puts class 0
// (the break class) high on blank columns.
norvane::tessel::ComputeGraphProto GapDetectorModel(int32_t height, int32_t cells = 32);

// An LSTM of `cells` cells with random weights (fixed seed) and an output
// projection to `outputs` values (lstm_w_proj, lstm_b_proj), then the
// softmax head over the projected output. With outputs == cells the
// projection is the identity plus small noise; `singular` makes it zero.
norvane::tessel::ComputeGraphProto ProjectionModel(int32_t height, int32_t cells, int32_t outputs,
                                                   bool singular = false);

// The gap detector whose head reads the LSTM output of the previous column:
// its scores lag the input by one column.
norvane::tessel::ComputeGraphProto DelayedGapDetectorModel(int32_t height);

// A random LSTM of `inputs` x `cells` for speed and eight-bit tests, with
// the LSTMParam extension the eight-bit cell needs.
norvane::tessel::ComputeGraphProto RandomLstmModel(int32_t inputs, int32_t cells, int32_t classes,
                                                   uint32_t seed);

// Two random layers "lstm0" (reading the input) and "lstm1" of `cells`
// cells each.
norvane::tessel::ComputeGraphProto TwoLayerLstmModel(int32_t inputs, int32_t cells, int32_t classes,
                                                     uint32_t seed);

// One cell that counts columns: every step adds about `step` to the cell
// whatever the input (`height` pixels per column), so the output grows with
// the column index. Its head of `buckets` classes puts class k highest where
// the output is nearest k / 10.
norvane::tessel::ComputeGraphProto ColumnCounterModel(int32_t height, int32_t buckets, float step);

}  // namespace testing
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_SEGMENTATION_TESTING_TESSEL_TEST_MODELS_H_
