/*
 * Turns a corpus into a character n-gram trie message and, independently, into a sorted word list.
 * The model is built in stages: next characters are counted per context, the context keys are
 * linked to their parents, and the nodes are numbered breadth first. The message arrays are then
 * filled in that same node order, which is what ties labels, child links and probabilities
 * together.
 */
#include "tools/ocr_lm/lm_builder.h"

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "i18n/utf8/strutil.h"
#include "ocr/scene/recognition/array_trie_language_model.h"
#include "util/utf8/unilib.h"

namespace ocr_lm {
namespace {

// Contexts keyed newest character first, so that a key's parent in the trie
// is the key without its last (oldest) character.
using ReversedContext = std::u16string;
using Counts = std::map<char16_t, int64_t>;

}  // namespace

// *model is left untouched until the whole corpus has been counted, so a false return changes only
// *error.
bool BuildArrayTrieModel(absl::string_view corpus, int order, const std::string& descriptor,
                         ocr::scene::ArrayTrieModel* model, std::string* error) {
  if (order < 1 || order > static_cast<int>(ocr::scene::kArrayTrieMaxOrder)) {
    *error = absl::StrCat("order must be from 1 to 64, not ", order);
    return false;
  }
  std::map<ReversedContext, Counts> counts;
  int line_number = 0;
  for (absl::string_view line : absl::StrSplit(corpus, '\n')) {
    ++line_number;
    // Done before the empty test, so a CR LF blank line is skipped like any other.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (!unilib::IsStructurallyValid(line.data(), line.size())) {
      *error = absl::StrCat("line ", line_number, ": invalid UTF-8");
      return false;
    }
    std::vector<int32_t> codes;
    i18n::utf8::UTF8ToCodepoints(line.data(), line.size(), &codes);
    std::u16string text = u" ";
    for (int32_t c : codes) {
      // Keys hold 16-bit units, and the cast below would cut a larger code down to a different
      // character.
      if (c > 0xFFFF) {
        *error = absl::StrCat("line ", line_number, ": character outside the BMP");
        return false;
      }
      text.push_back(static_cast<char16_t>(c));
    }
    text.push_back(u' ');
    // Starts at 1 because the leading space serves only as context; the trailing one is counted as
    // a prediction.
    for (size_t i = 1; i < text.size(); ++i) {
      ReversedContext key;
      // k is the context length. In " ab " with order 3, the b at i = 2 is counted under the empty
      // key, "a" and "a " (newest first). Every prefix of a key is therefore counted too, so no
      // node lacks its parent.
      for (int k = 0; k < order && static_cast<size_t>(k) <= i; ++k) {
        if (k > 0) key.push_back(text[i - k]);
        ++counts[key][text[i]];
      }
    }
  }
  if (counts.empty()) {
    *error = "the corpus holds no text";
    return false;
  }

  // Children of every context, sorted by label (the oldest character).
  std::map<ReversedContext, std::vector<char16_t>> children;
  for (const auto& entry : counts) {
    const ReversedContext& key = entry.first;
    if (!key.empty()) children[key.substr(0, key.size() - 1)].push_back(key.back());
  }
  for (auto& entry : children) std::sort(entry.second.begin(), entry.second.end());

  // Breadth first: a level's nodes follow their parents' order.
  std::vector<ReversedContext> nodes = {ReversedContext()};
  std::vector<int32_t> first_child;
  // nodes grows inside the loop, hence the index and the size read afresh each round.
  for (size_t n = 0; n < nodes.size(); ++n) {
    auto it = children.find(nodes[n]);
    if (it == children.end()) {
      first_child.push_back(-1);
      continue;
    }
    // The children are appended next, so the current size is the first one's number. For "abc"
    // with order 3 the root's children are 1 to 4, and the child of "a" is 5.
    first_child.push_back(static_cast<int32_t>(nodes.size()));
    for (char16_t label : it->second) nodes.push_back(nodes[n] + label);
  }
  while (!first_child.empty() && first_child.back() == -1) first_child.pop_back();

  model->Clear();
  model->set_descriptor(descriptor);
  model->set_max_order(order);
  model->set_vocabulary_size(static_cast<double>(counts[ReversedContext()].size()));
  // Node n owns the entries from context_index n up to n + 1, so the array has one more element
  // than there are nodes.
  model->add_context_index(0);
  for (const ReversedContext& node : nodes) {
    model->add_node_label(node.empty() ? 0 : node.back());
    const Counts& next = counts[node];
    int64_t total = 0;
    for (const auto& c : next) total += c.second;
    for (const auto& c : next) {
      // The cast avoids integer division: 1 of 4 gives log 0.25, about -1.386, not log 0.
      const double lp = std::max(kLowestLogProb, log(static_cast<double>(c.second) / total));
      model->add_char_code(c.first);
      model->add_log_probability(static_cast<float>(lp));
    }
    model->add_context_index(model->char_code_size());
  }
  // Trailing leaves were dropped, so this array can be shorter than the node list; with order 1 it
  // is empty.
  for (int32_t f : first_child) model->add_first_child(f);
  return true;
}

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// `word` lower-cased when it is ASCII letters with inner apostrophes.
bool WordEntry(absl::string_view word, std::string* out) {
  // Testing both ends first refuses outer apostrophes, as in "'s". On false, *out may hold part of
  // a word.
  if (word.empty() || !IsAsciiLetter(word.front()) || !IsAsciiLetter(word.back())) return false;
  out->clear();
  for (char c : word) {
    if (c != '\'' && !IsAsciiLetter(c)) return false;
    out->push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return true;
}

}  // namespace

std::string BuildWordList(absl::string_view word_list, absl::string_view corpus) {
  std::set<std::string> words;
  std::string entry;
  for (absl::string_view line : absl::StrSplit(word_list, '\n')) {
    if (WordEntry(absl::StripAsciiWhitespace(line), &entry)) words.insert(entry);
  }
  // Corpus words: maximal runs of letters and apostrophes, outer apostrophes
  // (quotes) trimmed.
  size_t i = 0;
  while (i < corpus.size()) {
    if (!IsAsciiLetter(corpus[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < corpus.size() && (IsAsciiLetter(corpus[j]) || corpus[j] == '\'')) ++j;
    // A run starts at a letter, so leading quotes are already skipped and only trailing ones need
    // trimming: "'quote'" gives "quote".
    absl::string_view word = corpus.substr(i, j - i);
    while (!word.empty() && word.back() == '\'') word.remove_suffix(1);
    if (WordEntry(word, &entry)) words.insert(entry);
    i = j;
  }
  std::string out;
  for (const std::string& w : words) out += w + "\n";
  return out;
}

}  // namespace ocr_lm
