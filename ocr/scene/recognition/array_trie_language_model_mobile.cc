// Loading of the array-trie model from its two file forms.
#include <string>

#include "base/logging.h"
#include "ocr/scene/recognition/array_trie_language_model.h"
#include "util/files/file.h"
#include "util/timer/cycle_timer.h"

namespace ocr {
namespace scene {

template <typename CharT>
bool ArrayTrieLanguageModel<CharT>::Initialize(const std::string& filename) {
  if (filename.find(".flatarraytrie") != std::string::npos) {
    CHECK(InitializeFromFlatArrayTrieFile(filename)) << filename;
    return true;
  }
  if (filename.find(".arraytrie") != std::string::npos) {
    std::string array_trie_model_string;
    CHECK(file::GetContents(filename, &array_trie_model_string, file::Defaults()).ok()) << filename;
    ArrayTrieModel array_trie_model;
    CHECK(array_trie_model.ParseFromString(array_trie_model_string));
    CHECK(InitializeFromArrayTrieModel(&array_trie_model));
    return true;
  }
  return false;
}

template <typename CharT>
bool ArrayTrieLanguageModel<CharT>::InitializeFromFlatArrayTrieFile(const std::string& filename) {
  ScopedElapsedLogger timer("InitializeFromFlatArrayTrieFile", 0);
  std::string bytes;
  if (!file::GetContents(filename, &bytes, file::Defaults()).ok()) return false;
  const bool ok = storage_.InitializeFromBuffer(&bytes);
  // As for an accepted file; a refused one with no usable order stops here.
  ComputeBackoffCosts(GetMaxOrder());
  SetVocabularyBackoff();
  return ok;
}

template <typename CharT>
bool ArrayTrieLanguageModel<CharT>::InitializeFromArrayTrieModel(ArrayTrieModel* pb) {
  if (!storage_.InitializeFromArrayTrieModel(pb)) return false;
  ComputeBackoffCosts(GetMaxOrder());
  SetVocabularyBackoff();
  return true;
}

// The class itself is instantiated with its scoring members.
template bool ArrayTrieLanguageModel<unsigned short>::Initialize(const std::string&);
template bool ArrayTrieLanguageModel<unsigned short>::InitializeFromFlatArrayTrieFile(
    const std::string&);
template bool ArrayTrieLanguageModel<unsigned short>::InitializeFromArrayTrieModel(ArrayTrieModel*);

}  // namespace scene
}  // namespace ocr
