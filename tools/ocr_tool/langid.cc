// ocr_tool langid [--line] TEXT
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "nlp/vetch/components/lang_id/mobile/compiled-model.h"
#include "ocr/calyra_ocr/langid/mobile_langid.h"
#include "tools/ocr_tool/subcommands.h"

namespace ocr_tool {

namespace {

// The code the OCR results would carry for the line.
int LineCode(const char* text) {
  // Uses its own identifier, separate from the model that LangIdMain queries for the list of
  // languages.
  calyra_ocr::MobileLangId langid;
  auto code = langid.IdentifyLineLanguageWithVetch(text, std::strlen(text));
  if (!code.ok()) {
    std::fprintf(stderr, "ocr_tool: %s\n", code.status().ToString().c_str());
    return 1;
  }
  std::printf("%s\n", code.value().c_str());
  return 0;
}

}  // namespace

int LangIdMain(int argc, char** argv) {
  // The flag counts only as the first of two arguments. A lone "--line" passes on to the code
  // below and is itself taken as TEXT.
  if (argc == 2 && std::strcmp(argv[0], "--line") == 0) return LineCode(argv[1]);
  if (argc != 1) {
    std::fprintf(stderr, "usage: ocr_tool langid [--line] TEXT\n");
    return 2;
  }
  using nlp_vetch::mobile::lang_id::GetLangIdFromCompiledModel;
  auto lang_id = GetLangIdFromCompiledModel();
  // Tests both a missing model and one that reports itself unusable before any query.
  if (lang_id == nullptr || !lang_id->is_valid()) {
    std::fprintf(stderr, "ocr_tool: the compiled-in language model did not load\n");
    return 1;
  }
  std::vector<std::pair<std::string, float>> result;
  lang_id->FindLanguages(argv[0], std::strlen(argv[0]), &result);
  // Stopping at the first small value relies on the results coming in falling order: 0.9, 0.09,
  // 0.0005 prints two lines. An empty result prints nothing and still returns 0.
  for (size_t i = 0; i < result.size(); ++i) {
    // The first always; then those that carry any weight.
    if (i > 0 && result[i].second < 0.001f) break;
    std::printf("%s %.4f\n", result[i].first.c_str(), result[i].second);
  }
  return 0;
}

}  // namespace ocr_tool
