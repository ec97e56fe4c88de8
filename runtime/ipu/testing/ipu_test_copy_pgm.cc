// Runs IpuTestCopyHalide as the server would, on an 8-bit PGM file widened
// to uint16, and writes the result as a PGM again:
//   ipu_test_copy_pgm IN.pgm OUT.pgm
//   ipu_test_copy_pgm --pattern OUT.pgm WIDTH HEIGHT   (a test image)
// The IPU is whatever "/dev/mosaro" is: under the preload shim, the fake IPU
// driver and its copy model from CALYRA_FAKE_DRIVERS.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "HalideBuffer.h"
#include "host_sw/api/precompiled_graph_loader.h"
#include "image/tavik/t_image.h"
#include "image_io/image_helper.h"
#include "runtime/ipu/ipu.h"
#include "runtime/ipu/ipu_internal.h"
#include "runtime/ipu/testing/ipu_test_copy_halide.h"

namespace {

int Pattern(const char* path, int width, int height) {
  tavik::TImage<uint8_t> image(width, height, 1);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.at(x, y) = static_cast<uint8_t>(x * 7 + y * 13 + x * y);
  }
  return tavik::WritePpm(path, image) ? 0 : 1;
}

int Copy(const char* in_path, const char* out_path) {
  std::ifstream in(in_path, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  tavik::InterleavedReadViewU8 view = tavik::ReadPpmFromMemory(file.data(), file.size());
  if (view.base() == nullptr || view.num_channels() != 1) {
    fprintf(stderr, "%s: not an 8-bit PGM file\n", in_path);
    return 1;
  }
  const int width = view.width(), height = view.height();
  Halide::Runtime::Buffer<uint16_t> input(width, height, 1), output(width, height, 1);
  input.for_each_element([&](int x, int y, int) { input(x, y, 0) = view.at(x, y); });
  input.set_host_dirty();

  // The server's start-up.
  halide_ipu_set_default_timeout_ms(2000);
  halide_ipu_set_async_execution(0);
  halide_ipu_preload_precompiled_graphs();
  if (*get_precompiled_graphs_handle() == nullptr) {
    fprintf(stderr, "no prepared graphs (HL_IPU_SAVE_LOAD_PRECOMPILED_GRAPH=load?)\n");
    return 1;
  }
  halide_ipu_acquire_hardware();

  // The request.
  int result = IpuTestCopyHalide(nullptr, input.raw_buffer(), output.raw_buffer());
  halide_ipu_wait_for_job_queue_empty(nullptr);
  if (result == 0) result = output.copy_to_host();
  halide_ipu_release_hardware();
  if (result != 0) {
    fprintf(stderr, "IpuTestCopyHalide: %d\n", result);
    return 1;
  }

  tavik::TImage<uint8_t> image(width, height, 1);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.at(x, y) = static_cast<uint8_t>(output(x, y, 0));
  }
  const bool written = tavik::WritePpm(out_path, image);
  halide_ipu_free_precompiled_graphs();
  return written ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "--pattern") == 0) {
    return Pattern(argv[2], atoi(argv[3]), atoi(argv[4]));
  }
  if (argc == 3) return Copy(argv[1], argv[2]);
  fprintf(stderr, "usage: %s IN.pgm OUT.pgm | --pattern OUT.pgm WIDTH HEIGHT\n", argv[0]);
  return 2;
}
