// ocr_tool: development commands of the OCR library.
#include <cstdio>
#include <cstring>

#include "tools/ocr_tool/subcommands.h"

namespace {

// One row of the command table: main compares name exactly, calls the function, and Usage prints
// the usage text. A new subcommand needs a row here and a declaration in subcommands.h.
struct Subcommand {
  const char* name;
  int (*main)(int argc, char** argv);
  const char* usage;
};

const Subcommand kSubcommands[] = {
    {"langid", ocr_tool::LangIdMain,
     "langid [--line] TEXT  languages of TEXT, most probable first (--line: the line's code)"},
    {"normalize", ocr_tool::NormalizeMain, "normalize TEXT        TEXT normalised for matching"},
    {"ascii", ocr_tool::AsciiMain, "ascii TEXT            ASCII rewrite of TEXT"},
    {"segment", ocr_tool::SegmentMain,
     "segment --segmenter=NAME [--settings=FILE] [--data_dir=DIR] [--box=X,Y,W,H] [--draw=OUT.png] "
     "IMAGE"},
    {"classify-text", ocr_tool::ClassifyTextMain,
     "classify-text --classifier=NAME --settings=FILE [--data_dir=DIR] IMAGE BOXES  one score per "
     "box"},
    {"classify-chars", ocr_tool::ClassifyCharsMain,
     "classify-chars --settings=FILE [--data_dir=DIR] [--top=N] IMAGE BOXES  best classes per box"},
};

// Returns the status for a wrong command line, so that main can return the call directly.
int Usage() {
  std::fprintf(stderr, "usage: ocr_tool SUBCOMMAND ARGS...\n");
  for (const Subcommand& s : kSubcommands) std::fprintf(stderr, "  %s\n", s.usage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  // Drops the program and subcommand names: "ocr_tool ascii hi" has argc 3, and AsciiMain gets
  // argc 1 with argv[0] "hi".
  for (const Subcommand& s : kSubcommands) {
    if (std::strcmp(argv[1], s.name) == 0) return s.main(argc - 2, argv + 2);
  }
  std::fprintf(stderr, "ocr_tool: unknown subcommand '%s'\n", argv[1]);
  return Usage();
}
