// ocr_tool ascii TEXT
#include <cstdio>
#include <string>

#include "tools/ocr_tool/subcommands.h"
#include "vision/common/util/string_util.h"

namespace ocr_tool {

// argv[0] is the first argument after the subcommand's name, so a TEXT with spaces must be quoted
// in the shell to arrive as one argument.
int AsciiMain(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: ocr_tool ascii TEXT\n");
    return 2;
  }
  AsciiRewriter rewriter;
  rewriter.Init();
  std::string out;
  rewriter.RewriteToAscii(argv[0], /*replace_unknown=*/true, /*normalize=*/false,
                          /*first_char_only=*/true, &out);
  std::printf("%s\n", out.c_str());
  return 0;
}

}  // namespace ocr_tool
