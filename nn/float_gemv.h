// A row-major float matrix times a vector with the bits of Eigen's row-major
// matrix-vector product as this library builds it (four-float SSE packets, no
// fused multiply-add): every row is summed in four lanes over whole groups of
// four columns, the lanes reduced as (0 + 2) + (1 + 3), the remaining columns
// added one by one. Rows are independent, so the order in which they are
// taken (and the vector width that takes them) does not change a bit; wider
// processors take eight rows per pass.
#ifndef NN_FLOAT_GEMV_H_
#define NN_FLOAT_GEMV_H_

#include <stdint.h>

#include <vector>

namespace norvane {
namespace tessel {

// True where those are the sums of this build's Eigen (x86-64, whose Eigen
// packets are four-float SSE without fused multiply-add). Elsewhere Eigen
// sums in other packets, so callers that must keep Eigen's bits keep its own
// product there.
#if defined(__x86_64__) && defined(__GNUC__)
inline constexpr bool kGemvSumsAsEigen = true;
#else
inline constexpr bool kGemvSumsAsEigen = false;
#endif

// y[i] += sum_j a[i * stride + j] * x[j] for i in [0, rows), j in [0, cols),
// summed as above: the value `Eigen::Map<RowMatrix>(y, 1, rows) += x^T *
// A^T` leaves when Eigen takes its matrix-vector path (rows >= 2 and
// rows + cols + 1 >= 20). Needs stride >= cols; a, x and y must not overlap.
void AddRowMajorGemv(const float* a, int64_t rows, int64_t cols, int64_t stride, const float* x,
                     float* y);

// AddRowMajorGemv's contract and sums with AVX-512 for a matrix of
// kWideColumns or more columns, returning true: sixteen columns of a row in
// one load, eight rows a pass. Where the processor lacks AVX-512, or for
// fewer columns (whose rows' ends cost more than the loads save), writes
// nothing and returns false.
inline constexpr int64_t kWideColumns = 64;
bool AddWideRowMajorGemv(const float* a, int64_t rows, int64_t cols, int64_t stride, const float* x,
                         float* y);

// On 64-bit ARM, where Eigen's packets fuse each multiply and add:
// AddRowMajorGemv's contract with those sums (each row's whole groups of
// four columns in four fused lanes, reduced as above; the last row, when
// the row count is odd, then a pair of columns in two fused lanes added; the
// remaining columns one product and one sum at a time), returning true.
// Elsewhere writes nothing and returns false.
bool AddRowMajorGemvFused(const float* a, int64_t rows, int64_t cols, int64_t stride,
                          const float* x, float* y);

// The whole blocks of four rows by four columns of a row-major (rows x cols)
// matrix with row stride `cols`, each block's sixteen values together (row
// by row): (rows / 4) * (cols / 4) * 16 values. Block rows come in runs of
// eight (then one of four, then single ones, as many as are left), and a
// run's blocks of one group of columns lie together, group after group, so
// that a product reads the form from start to end in one stream. Made once
// for a matrix that many products read.
std::vector<float> PackGemvBlocks(const float* a, int64_t rows, int64_t cols);

// AddRowMajorGemv(a, rows, cols, cols, x, y), bit for bit, reading the whole
// blocks from `packed` (PackGemvBlocks of the same a, rows and cols) in one
// load each, and the rows and columns past them from a.
void AddPackedGemv(const float* packed, const float* a, int64_t rows, int64_t cols, const float* x,
                   float* y);

// AddPackedGemv with vectors of at most `bits` (512, 256 or 128) even where
// the processor has wider ones, for tests of each form.
void AddPackedGemvAtWidth(int bits, const float* packed, const float* a, int64_t rows, int64_t cols,
                          const float* x, float* y);

}  // namespace tessel
}  // namespace norvane

#endif  // NN_FLOAT_GEMV_H_
