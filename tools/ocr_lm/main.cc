// ocr_lm: builds, converts and queries the character language models of the
// recognizers.
//
//   ocr_lm build --order N CORPUS OUT.arraytrie
//   ocr_lm flat IN.arraytrie OUT.flatarraytrie
//   ocr_lm query FILE CONTEXT CHARS [ALPHA [BETA]]
//   ocr_lm words WORD_LIST CORPUS OUT.dict
//
// query prints, for each character of CHARS, its code point and its natural-log
// probability after CONTEXT (both UTF-8), with stupid-backoff ALPHA and BETA
// (1.0 each when not given, as in the language-model settings). words writes
// the dictionary's word list from a word list (as /usr/share/dict/words) and
// the words of the corpus.
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "absl/strings/numbers.h"
#include "i18n/utf8/strutil.h"
#include "ocr/scene/proto/language_model.pb.h"
#include "ocr/scene/recognition/array_trie_language_model.h"
#include "tools/ocr_lm/lm_builder.h"
#include "util/files/file.h"

namespace {

int Usage() {
  fprintf(stderr,
          "usage: ocr_lm build --order N CORPUS OUT.arraytrie\n"
          "       ocr_lm flat IN.arraytrie OUT.flatarraytrie\n"
          "       ocr_lm query FILE CONTEXT CHARS [ALPHA [BETA]]\n"
          "       ocr_lm words WORD_LIST CORPUS OUT.dict\n");
  return 2;
}

int Build(int argc, char** argv) {
  int order = 0;
  if (argc != 6 || std::string(argv[2]) != "--order" || !absl::SimpleAtoi(argv[3], &order)) {
    return Usage();
  }
  std::string corpus;
  if (!file::GetContents(argv[4], &corpus, file::Defaults()).ok()) {
    fprintf(stderr, "ocr_lm: cannot read %s\n", argv[4]);
    return 1;
  }
  ocr::scene::ArrayTrieModel model;
  std::string error;
  const std::string descriptor = "ocr_lm order " + std::to_string(order) + " " + Basename(argv[4]);
  if (!ocr_lm::BuildArrayTrieModel(corpus, order, descriptor, &model, &error)) {
    fprintf(stderr, "ocr_lm: %s: %s\n", argv[4], error.c_str());
    return 1;
  }
  if (!file::SetContents(argv[5], model.SerializeAsString(), file::Defaults()).ok()) {
    fprintf(stderr, "ocr_lm: cannot write %s\n", argv[5]);
    return 1;
  }
  return 0;
}

int Flat(int argc, char** argv) {
  if (argc != 4) return Usage();
  std::string bytes;
  ocr::scene::ArrayTrieModel model;
  if (!file::GetContents(argv[2], &bytes, file::Defaults()).ok() || !model.ParseFromString(bytes)) {
    fprintf(stderr, "ocr_lm: cannot read an ArrayTrieModel from %s\n", argv[2]);
    return 1;
  }
  ocr::scene::ArrayTrieLanguageModelStorage<unsigned short> storage;
  if (!storage.InitializeFromArrayTrieModel(&model)) {
    fprintf(stderr, "ocr_lm: %s is not a usable array trie\n", argv[2]);
    return 1;
  }
  if (!file::SetContents(argv[3], storage.buffer(), file::Defaults()).ok()) {
    fprintf(stderr, "ocr_lm: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}

int Query(int argc, char** argv) {
  if (argc < 5 || argc > 7) return Usage();
  const std::string path = argv[2];
  float alpha = 1.0f, beta = 1.0f;
  if ((argc > 5 && !absl::SimpleAtof(argv[5], &alpha)) ||
      (argc > 6 && !absl::SimpleAtof(argv[6], &beta))) {
    return Usage();
  }
  if (path.find(".flatarraytrie") == std::string::npos &&
      path.find(".arraytrie") == std::string::npos) {
    fprintf(stderr, "ocr_lm: %s: the name must hold .flatarraytrie or .arraytrie\n", argv[2]);
    return 1;
  }
  ocr::scene::ArrayTrieLanguageModel<unsigned short> model;
  model.Initialize(path);  // A file that cannot be used is fatal, with its name.
  model.SetSmoothingMethod(ocr::scene::kStupidBackoff);
  model.SetStupidBackoff(alpha, beta);
  const std::string context_text = argv[3], chars_text = argv[4];
  std::vector<int32_t> context, chars;
  i18n::utf8::UTF8ToCodepoints(context_text.data(), context_text.size(), &context);
  i18n::utf8::UTF8ToCodepoints(chars_text.data(), chars_text.size(), &chars);
  std::vector<float> log_probs(chars.size());
  model.LogProbs(context.data(), static_cast<int>(context.size()), chars, &log_probs);
  for (size_t i = 0; i < chars.size(); ++i) printf("%d %.9g\n", chars[i], log_probs[i]);
  return 0;
}

int Words(int argc, char** argv) {
  if (argc != 5) return Usage();
  std::string word_list, corpus;
  for (auto [path, out] : {std::pair{argv[2], &word_list}, std::pair{argv[3], &corpus}}) {
    if (!file::GetContents(path, out, file::Defaults()).ok()) {
      fprintf(stderr, "ocr_lm: cannot read %s\n", path);
      return 1;
    }
  }
  const std::string words = ocr_lm::BuildWordList(word_list, corpus);
  if (words.empty()) {
    fprintf(stderr, "ocr_lm: no words in %s or %s\n", argv[2], argv[3]);
    return 1;
  }
  if (!file::SetContents(argv[4], words, file::Defaults()).ok()) {
    fprintf(stderr, "ocr_lm: cannot write %s\n", argv[4]);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "build") return Build(argc, argv);
  if (command == "flat") return Flat(argc, argv);
  if (command == "query") return Query(argc, argv);
  if (command == "words") return Words(argc, argv);
  return Usage();
}
