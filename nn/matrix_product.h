// The matrix product behind every fully connected layer and convolution, in
// float or on eight-bit operands, split over worker threads when large.
//
// Operands are column-major: column j of a descriptor with `rows` rows starts
// at j*rows. A product takes a left operand L (K rows, N columns), a right
// operand R (K rows, M columns) and a result C, and computes
//   C[n*M + m] = sum over k < K of L[k + K*n] * R[k + K*m]
// (into C.data, or C.bytes in the eight-bit modes): one result row per left
// column. Only L.rows is read as K.
#ifndef NN_MATRIX_PRODUCT_H_
#define NN_MATRIX_PRODUCT_H_

#include <stdint.h>

#include <functional>
#include <vector>

namespace norvane {
namespace tessel {

struct MatrixDescriptor {
  int32_t rows = 0;
  int32_t cols = 0;
  float* data = nullptr;
  bool has_range = false;
  float min = 0.0f;
  float max = 0.0f;
  uint8_t* bytes = nullptr;
  std::vector<float> column_mins;  // per-column ranges; empty when none
  std::vector<float> column_maxs;
  // A float right operand may come with its copy packed by
  // PackFloatProductWeights (nn/float_gemm.h), `packed_stride` its column
  // count, when the caller keeps one (a graph's constant weights): the
  // float modes 0 and 3 then read it instead of packing `data` again. It
  // must hold exactly `data`'s values; the result bits are the same.
  const float* packed = nullptr;
  int32_t packed_stride = 0;
};

// Product modes:
//   0, 3  float through Eigen (the default)
//   1, 2  plain float loops with fused multiply-adds
//   4     eight-bit simulated in float (operands and result fake-quantised
//         over their own data ranges)
//   5     dynamic eight-bit: ranges measured from the data, then the
//         on-the-fly eight-bit product
//   6, 7  eight-bit with the descriptors' ranges (7: gemmlowp's reduced
//         bit-depth setting)
//   other nothing is computed.
// Process-wide and unguarded by design: a context changes it temporarily
// around a calibration run, which must not overlap runs on other threads.
int32_t matrix_product_mode();
void set_matrix_product_mode(int32_t mode);

// True while a range calibration run records operator ranges.
bool range_calibration_active();
void set_range_calibration_active(bool active);

// True in the modes (6, 7) whose operands are byte buffers.
bool PreferEightBitBuffers();

// While it lives, the calling thread sees `mode` as matrix_product_mode() and
// `calibrating` as range_calibration_active(); other threads keep seeing the
// process-wide values. A compute context calibrates and overrides modes
// through it, so its run never changes the mode of another context's run on
// another thread. Scopes nest; each restores what it found.
class ScopedThreadProductMode {
 public:
  ScopedThreadProductMode(int32_t mode, bool calibrating);
  ~ScopedThreadProductMode();
  ScopedThreadProductMode(const ScopedThreadProductMode&) = delete;
  ScopedThreadProductMode& operator=(const ScopedThreadProductMode&) = delete;

 private:
  bool saved_active_;
  int32_t saved_mode_;
  bool saved_calibrating_;
};

// Computes the product of the current mode. Float products of two or more
// worker threads and at least 100000 multiply-adds are split over at most two
// worker threads (the caller waits), and so are eight-bit ones of 1600000 on
// x86-64 (elsewhere gemmlowp's own threads serve them); everything else runs
// on the calling thread. The descriptors must be consistent (K, columns, buffer sizes), and
// eight-bit modes need non-empty ranges; products trust them.
void MatrixProduct(const MatrixDescriptor& left, const MatrixDescriptor& right,
                   MatrixDescriptor* result);

// Writes the left columns [first, first + count) of a product's left operand.
using LeftColumnFill = std::function<void(int32_t first, int32_t count)>;

// MatrixProduct over a left operand that is written while the product runs:
// each slice's thread calls `fill` for its own left columns just before it
// multiplies them, so that building the operand (a convolution's patches)
// is split as the product is. The slices, and so the result bits, are
// MatrixProduct's. `fill` runs once for every left column, on disjoint
// ranges that may run at once; a product that splits its right columns
// fills all left columns on the caller first.
void MatrixProductFillingLeft(const MatrixDescriptor& left, const MatrixDescriptor& right,
                              MatrixDescriptor* result, const LeftColumnFill& fill);

// The float product of a left operand of mostly zeros (a glyph crop's ink, a
// layer of rectified units), visiting only its non-zero entries: C (N rows,
// ldc values apart) gets, for each left column n, the sum over the non-zero
// L[k + K*n] of L[k + K*n] times row k of `by_row` (K rows of M values: row k
// holds R[k + K*m] over m). Its cost follows the non-zero count rather than
// K, so a sparse left operand costs a fraction of MatrixProduct; the sums
// differ from it only by rounding. Runs on the calling thread.
void SparseLeftProduct(const float* left, int32_t k, int32_t n, const float* by_row, int32_t m,
                       float* c, int32_t ldc);

// `rows` rows of `cols` values into `cols` rows of `rows` (out[c*rows + r] =
// in[r*cols + c]), eight columns at a time so that reads and writes both run
// in order.
void TransposeRows(const float* in, int32_t rows, int32_t cols, float* out);

// The share of `count` values that are not zero (0 for none).
double NonZeroShare(const float* data, int64_t count);

namespace internal {

// The product of `mode` on the calling thread, with result rows `ldc` values
// apart (at least right.cols).
void ModeProduct(int32_t mode, const MatrixDescriptor& left, const MatrixDescriptor& right,
                 MatrixDescriptor* result, int32_t ldc);

// How a product is split: the dimension cut (false: left columns, true: right
// columns) and into how many slices (1: not split).
struct SplitPlan {
  bool split_right = false;
  int32_t slices = 1;
};
// The plan for operands of these sizes with `workers` worker threads.
SplitPlan PlanSplit(int32_t depth, int32_t left_cols, int32_t right_cols, int32_t workers);

// The kernels of the eight-bit product over sums that fit int32: gemmlowp's,
// which every processor runs, and our own AVX2 and AVX-512 VNNI ones of
// x86-64, which the CPU must have (elsewhere gemmlowp's runs for them). All
// give the same bytes.
enum class ByteKernel { kGemmlowp, kAvx2, kAvx512Vnni };

// The eight-bit product of modes 6 and 7 (reduced_depth: 7) with `kernel`,
// result rows ldc bytes apart.
void EightBitProductOn(ByteKernel kernel, bool reduced_depth, const MatrixDescriptor& left,
                       const MatrixDescriptor& right, MatrixDescriptor* result, int32_t ldc);

// The kernels of SparseLeftProduct: the four-lane loop every CPU runs, the
// AVX2 and AVX-512 ones of x86-64, which the CPU must have, and the Advanced
// SIMD one of aarch64 (elsewhere the four-lane loop). All give the same bits.
enum class SparseKernel { kFourLanes, kAvx2, kAvx512, kNeon };

// SparseLeftProduct with `kernel`.
void SparseLeftProductOn(SparseKernel kernel, const float* left, int32_t k, int32_t n,
                         const float* by_row, int32_t m, float* c, int32_t ldc);

}  // namespace internal
}  // namespace tessel
}  // namespace norvane

#endif  // NN_MATRIX_PRODUCT_H_
