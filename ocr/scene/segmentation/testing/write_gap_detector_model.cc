// write_gap_detector_model OUT HEIGHT: writes the gap-detector test model
// (testing::GapDetectorModel) as a serialised compute graph, for tool tests.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ocr/scene/segmentation/testing/tessel_test_models.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::atoi(argv[2]) <= 0) {
    std::fprintf(stderr, "usage: write_gap_detector_model OUT HEIGHT\n");
    return 2;
  }
  std::string bytes;
  if (!ocr::scene::testing::GapDetectorModel(std::atoi(argv[2])).SerializeToString(&bytes))
    return 1;
  std::ofstream out(argv[1], std::ios::binary);
  out << bytes;
  return out ? 0 : 1;
}
