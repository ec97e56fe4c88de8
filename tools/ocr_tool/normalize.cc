// ocr_tool normalize TEXT
#include <cstdio>
#include <string>

#include "tools/ocr_tool/subcommands.h"
#include "vision/common/util/string_util.h"

namespace ocr_tool {

int NormalizeMain(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: ocr_tool normalize TEXT\n");
    return 2;
  }
  // A temporary string returned here lives until the full expression ends, so c_str() stays valid
  // throughout the printf call.
  std::printf("%s\n", NormalizeUtf8(argv[0]).c_str());
  return 0;
}

}  // namespace ocr_tool
