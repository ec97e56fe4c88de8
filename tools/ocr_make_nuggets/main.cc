// ocr_make_nuggets OUT [FONT]: writes the nugget statistics table
// (CharNuggetSignals) of FONT, DejaVu Sans by default, to OUT.
#include <stdio.h>

#include <string>

#include "ocr/scene/testing/text_render.h"
#include "tools/ocr_make_nuggets/nugget_table.h"
#include "util/files/file.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: %s OUT [FONT]\n", argv[0]);
    return 2;
  }
  const std::string font = argc == 3 ? argv[2] : ocr::scene::testing::kDejaVuSansPath;
  ocr::scene::CharNuggetSignals signals;
  if (!ocr::nuggets::BuildNuggetTable(font, 127, &signals)) {
    fprintf(stderr, "cannot open the font %s\n", font.c_str());
    return 1;
  }
  if (!file::SetContents(argv[1], signals.SerializeAsString(), file::Defaults()).ok()) {
    fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
