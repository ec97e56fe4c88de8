// Reads whole pages through the main OCR road a given number of times, so
// that an instruction counter sees the same work on every run and on every
// architecture (Google Benchmark picks its iteration count by time):
//
//   ocr_page_count_bench DATA_DIR REPEAT PAGE...
//
// DATA_DIR holds the engine's files (upstroke_engine_0.3.bincfg and what it
// names, as the host build's ocr/testdata/latin does: one file format for
// every target); each PAGE is an image leptonica reads. Every page is read
// REPEAT times, and its text is printed after the first reading, so that two
// builds' texts can be compared byte for byte. The engine's parallel steps
// take as many threads as the process may run on: run it on one processor
// (taskset -c N) for one thread. Exits 2 on bad arguments, 1 when the engine
// or a page cannot be read.
#include <leptonica/allheaders.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "ocr/scene/engine/ocr_engine.h"
#include "ocr/scene/utils/data_dirs.h"
#include "util/files/file.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: ocr_page_count_bench DATA_DIR REPEAT PAGE...\n");
    return 2;
  }
  const std::string dir = argv[1];
  char* end = nullptr;
  const long repeat = strtol(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0' || repeat < 0 || repeat > 1000000) {
    fprintf(stderr, "ocr_page_count_bench: bad REPEAT %s\n", argv[2]);
    return 2;
  }
  FLAGS_word_segmenter_data_dir = dir;
  FLAGS_text_detector_data_dir = dir;
  assist_data_dir = dir;
  std::string config;
  if (!file::GetContents(dir + "/upstroke_engine_0.3.bincfg", &config, file::Defaults()).ok()) {
    fprintf(stderr, "ocr_page_count_bench: no engine configuration in %s\n", dir.c_str());
    return 1;
  }
  std::unique_ptr<ocr::scene::OcrEngine> engine =
      ocr::scene::OcrEngine::Create("LexigramEngine", config);
  if (engine == nullptr || !engine->IsInitialized()) {
    fprintf(stderr, "ocr_page_count_bench: the engine did not start\n");
    return 1;
  }
  for (int i = 3; i < argc; ++i) {
    Pix* read = pixRead(argv[i]);
    if (read == nullptr) {
      fprintf(stderr, "ocr_page_count_bench: cannot read %s\n", argv[i]);
      return 1;
    }
    // 32 bits, as the native methods hand pages to the engine.
    Pix* page = pixConvertTo32(read);
    pixDestroy(&read);
    for (long r = 0; r < repeat; ++r) {
      std::vector<ocr::scene::LineBox> lines;
      engine->OcrBoxedPix(page, nullptr, nullptr, nullptr, {}, {}, {}, &lines, nullptr, nullptr);
      if (r > 0) continue;
      printf("== %s\n", argv[i]);
      for (const ocr::scene::LineBox& l : lines) printf("%s\n", l.utf8_string().c_str());
    }
    pixDestroy(&page);
  }
  return 0;
}
