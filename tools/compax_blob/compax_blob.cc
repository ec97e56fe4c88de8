// compax_blob CLASS SEED OUT: writes a synthetic weights file for a
// compiled-model class (right header, seeded tensors), for loader tests.
#include "ocr/scene/segmentation/testing/compax_blob.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "ocr/scene/segmentation/testing/compax_test_models.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s CLASS SEED OUT\n", argv[0]);
    return 1;
  }
  const std::string class_name = argv[1];
  bool known = false;
  for (const auto& model : ocr::scene::testing::TestModels())
    known |= model.class_name == class_name;
  char* end = nullptr;
  const unsigned long seed = strtoul(argv[2], &end, 10);
  // An argument with no digits leaves end at its start, and "12x" leaves end at the x; both are
  // refused. The upper bound is tested before the seed is narrowed to 32 bits below.
  if (!known || end == argv[2] || *end != '\0' || seed > 0xffffffffUL) {
    fprintf(stderr, "%s: unknown class or bad seed\n", argv[0]);
    return 1;
  }
  const ocr::scene::testing::CompaxBlob blob =
      ocr::scene::testing::MakeCompaxBlob(class_name, static_cast<uint32_t>(seed));
  FILE* out = fopen(argv[3], "wb");
  if (out == nullptr) {
    perror(argv[3]);
    return 1;
  }
  // The result is kept rather than acted on at once, so that fclose runs even after a short write.
  // fclose also flushes buffered bytes, so its failure counts as a failed write.
  const bool written = fwrite(blob.data(), 1, blob.length, out) == blob.length;
  if (fclose(out) != 0 || !written) {
    perror(argv[3]);
    return 1;
  }
  return 0;
}
