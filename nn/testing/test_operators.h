// Two small operators for tests, benchmarks and the model tools, registered
// as "TestMatMul" and "TestAdd". They exercise the graph machinery and the
// matrix product without standing in for any model operator.
//
//   TestMatMul  x (N, h, w, d), weights (J, h', w', d') with h'w'd' = hwd:
//               output (N, 1, 1, J), out[n][j] = sum_k x[n][k] * weights[j][k]
//               through MatrixProduct.
//   TestAdd     a, b with a.count() a multiple of b.count() > 0: output of a's
//               shape, out[i] = a[i] + b[i mod b.count()].
#ifndef NN_TESTING_TEST_OPERATORS_H_
#define NN_TESTING_TEST_OPERATORS_H_

namespace norvane {
namespace tessel {
namespace testing {

// Makes sure the registrations are linked in; call it anywhere.
void LinkTestOperators();

}  // namespace testing
}  // namespace tessel
}  // namespace norvane

#endif  // NN_TESTING_TEST_OPERATORS_H_
