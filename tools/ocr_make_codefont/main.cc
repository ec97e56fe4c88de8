// ocr_make_codefont OUT_DIR [TEXT PNG]: writes the code-font line model
// (codefont.graph) and its labels (codefont.labels) into OUT_DIR; with TEXT
// and PNG also the rendering of TEXT (glyph characters and spaces) as PNG.
#include <stdio.h>

#include <string>

#include "leptonica/allheaders.h"
#include "tools/ocr_make_codefont/codefont.h"
#include "util/files/file.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    fprintf(stderr, "usage: %s OUT_DIR [TEXT PNG]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::string graph;
  if (!ocr::codefont::BuildModel().SerializeToString(&graph)) return 1;
  for (const auto& [name, contents] : {std::pair<std::string, std::string>{"codefont.graph", graph},
                                       {"codefont.labels", ocr::codefont::LabelsFile()}}) {
    util::Status s = file::SetContents(dir + "/" + name, contents, file::Defaults());
    if (!s.ok()) {
      fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name.c_str());
      return 1;
    }
  }
  if (argc == 4) {
    Pix* pix = ocr::codefont::RenderLine(argv[2], nullptr);
    if (pix == nullptr) {
      fprintf(stderr, "text has characters outside the code font: %s\n", argv[2]);
      return 1;
    }
    const int rc = pixWrite(argv[3], pix, IFF_PNG);
    pixDestroy(&pix);
    if (rc != 0) return 1;
  }
  return 0;
}
