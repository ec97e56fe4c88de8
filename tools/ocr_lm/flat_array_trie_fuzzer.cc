// Flat array-trie files as the recognizers load them: the storage checks
// every input; an accepted one is loaded as a model and queried with
// contexts and characters taken from the input, sorted and unsorted. An
// accepted file must never read outside its arrays nor stop at a check.
#include <stdint.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ocr/scene/recognition/array_trie_language_model.h"
#include "util/files/file.h"
#include "util/testing/scratch_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using ocr::scene::ArrayTrieLanguageModel;
  using ocr::scene::ArrayTrieLanguageModelStorage;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string copy = bytes;
  ArrayTrieLanguageModelStorage<unsigned short> storage;
  if (!storage.InitializeFromBuffer(&copy)) return 0;

  // The model loads from a path; the load reads the whole file, so it goes
  // right after, and the directory at exit.
  static const util::ScratchDir dir("flat_array_trie_fuzzer_");
  const std::string path = dir.File("input.flatarraytrie");
  if (!file::SetContents(path, bytes, file::Defaults()).ok()) return 0;
  ArrayTrieLanguageModel<unsigned short> model;
  model.Initialize(path);
  unlink(path.c_str());
  model.SetStupidBackoff(0.4f, 0.9f);

  // Characters: the root's, then 16-bit values from the input's tail.
  std::vector<int> root;
  model.GetChars(&root);
  std::vector<int32_t> chars(root.begin(), root.end());
  for (size_t i = 0; i + 1 < size && chars.size() < 300; i += 97) {
    chars.push_back(data[i] | (data[i + 1] << 8));
  }
  chars.push_back(-1);
  chars.push_back(0x10000);
  std::vector<int32_t> sorted = chars;
  std::sort(sorted.begin(), sorted.end());
  std::vector<float> out(chars.size());
  for (size_t start = 0; start < chars.size(); start += 3) {
    const int length = static_cast<int>(std::min<size_t>(chars.size() - start, 70));
    model.LogProbs(chars.data() + start, length, chars, &out);
    model.LogProbsOfSortedChars(chars.data() + start, length, sorted, &out);
  }
  return 0;
}
