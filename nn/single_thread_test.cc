// Runs with TESSEL_NUM_THREADS=1 in its environment (see CMakeLists.txt).
#include <vector>

#include "gtest/gtest.h"
#include "nn/matrix_product.h"
#include "nn/worker_threads.h"

namespace norvane {
namespace tessel {
namespace {

TEST(SingleThreadTest, EveryProductStaysOnTheCallingThread) {
  ASSERT_EQ(GetWorkerThreadCount(), 1);
  const int32_t k = 200, n = 50, m = 50;  // 500000 multiply-adds: large enough to split
  std::vector<float> l(k * n, 1.0f), r(k * m, 0.5f), c(n * m);
  MatrixDescriptor left, right, result;
  left.rows = right.rows = k;
  left.cols = n;
  right.cols = m;
  left.data = l.data();
  right.data = r.data();
  result.data = c.data();
  MatrixProduct(left, right, &result);
  EXPECT_EQ(c, std::vector<float>(n * m, 100.0f));
  EXPECT_EQ(internal::SplitWorkerCount(), 0);
}

}  // namespace
}  // namespace tessel
}  // namespace norvane
