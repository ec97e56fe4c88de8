// Buffers with deterministic contents for the depth-blur pipeline tests.
#ifndef PIPELINES_DEPTH_BLUR_TEST_BUFFERS_H_
#define PIPELINES_DEPTH_BLUR_TEST_BUFFERS_H_

#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "HalideBuffer.h"
#include "HalideRuntime.h"

namespace depth_blur {
namespace testing {

// Fills `b` with uniform values in [lo, hi] from a fixed seed.
template <typename T>
void FillRandom(Halide::Runtime::Buffer<T>& b, uint32_t seed, int64_t lo, int64_t hi) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int64_t> dist(lo, hi);
  b.for_each_value([&](T& v) { v = static_cast<T>(dist(rng)); });
}

// Whether two buffers hold the same values over a's region; on the first
// difference `where` names the position and both values.
template <typename T>
bool SameValues(const Halide::Runtime::Buffer<T>& a, const Halide::Runtime::Buffer<T>& b,
                std::string* where) {
  bool same = true;
  a.for_each_element([&](const int* pos) {
    if (!same) return;
    if (a(pos) != b(pos)) {
      same = false;
      *where = "at (";
      for (int i = 0; i < a.dimensions(); ++i) {
        *where += (i ? ", " : "") + std::to_string(pos[i]);
      }
      *where += "): " + std::to_string(+a(pos)) + " vs " + std::to_string(+b(pos));
    }
  });
  return same;
}

// An interleaved x, y, c buffer.
template <typename T>
Halide::Runtime::Buffer<T> Interleaved(int width, int height, int channels) {
  return Halide::Runtime::Buffer<T>::make_interleaved(width, height, channels);
}

// Collects what the pipelines print through the Halide print hook while alive.
class PrintCapture {
 public:
  PrintCapture() {
    previous_ = halide_set_custom_print(&Print);
    Lines().clear();
  }
  ~PrintCapture() { halide_set_custom_print(previous_); }
  // Read only once the pipeline has returned.
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }

 private:
  // Parallel tasks print concurrently.
  static void Print(void*, const char* text) {
    static std::mutex mu;
    std::lock_guard<std::mutex> lock(mu);
    Lines().push_back(text);
  }
  halide_print_t previous_;
};

}  // namespace testing
}  // namespace depth_blur

#endif  // PIPELINES_DEPTH_BLUR_TEST_BUFFERS_H_
