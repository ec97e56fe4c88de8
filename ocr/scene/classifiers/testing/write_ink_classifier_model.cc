// write_ink_classifier_model OUT: writes the ink text classifier
// (testing::InkClassifierModel, 36 x 24 windows) as a serialised compute
// graph, for tool tests.
#include <cstdio>
#include <fstream>
#include <string>

#include "ocr/scene/classifiers/testing/classifier_test_models.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_ink_classifier_model OUT\n");
    return 2;
  }
  std::string bytes;
  if (!ocr::scene::testing::InkClassifierModel().SerializeToString(&bytes)) return 1;
  std::ofstream out(argv[1], std::ios::binary);
  out << bytes;
  return out ? 0 : 1;
}
