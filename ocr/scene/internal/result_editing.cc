/*
 * Reworks recognition results: words are ordered, merged, filtered or split, and the line is
 * brought back into agreement with them. MergeLines compares two readings of a line by overlap and
 * score and passes the survivors to RebuildLineFromWords, which sorts them, may let
 * MergeOverlappingWords join neighbours, and derives the line's text and confidence anew.
 * FilterWords instead regenerates texts from the symbols. The splitting functions go the other
 * way, from text to words, symbols or characters. No state is kept between calls; results are
 * written into the caller's messages and lists.
 */
#include "ocr/scene/internal/result_editing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "i18n/utf8/strutil.h"
#include "ocr/scene/internal/box_util.h"
#include "ocr/scene/internal/image_analysis.h"
#include "ocr/scene/internal/leptonica_util.h"

namespace ocr {
namespace scene {

namespace {

// Boxes of symbols and words, read from messages that may lack them.
BoundingBox PresentBox(const BoundingBox& box, bool present) {
  // A missing box becomes an explicit zero rectangle; the angle is left as copied.
  BoundingBox b = box;
  if (!present) {
    b.set_left(0);
    b.set_top(0);
    b.set_width(0);
    b.set_height(0);
  }
  return b;
}

bool SimilarBoxes(const BoundingBox& p, const BoundingBox& q) {
  // An angle other than 0 rules out a match; the comparison below looks only at left and width.
  if (p.angle() != 0 || q.angle() != 0) return false;
  if (BoundingBoxContains(p, q) || BoundingBoxContains(q, p)) return true;
  // A quarter of the lower height, but at least one pixel. Heights 20 and 24 allow 5, so lefts 100
  // and 104 with widths 12 and 15 match, while lefts 100 and 106 do not. The 64-bit differences
  // cannot overflow.
  const float t = std::max(0.25f * static_cast<float>(std::min(p.height(), q.height())), 1.0f);
  return static_cast<float>(std::llabs(int64_t{p.left()} - q.left())) <= t &&
         static_cast<float>(std::llabs(int64_t{p.width()} - q.width())) <= t;
}

// The union of the boxes of symbols k and k + 1.
BoundingBox PairUnion(const WordBox& w, int k) {
  BoundingBox u = w.symbols(k).box();
  UnionBoundingBoxes(w.symbols(k + 1).box(), &u);
  return u;
}

float PairConfidence(const WordBox& w, int k) {
  return (w.symbols(k).confidence() + w.symbols(k + 1).confidence()) / 2;
}

// Keeps the symbols not in `drop`, with the word box their union and the
// word text their texts; a word left without symbols is cleared.
void DropSymbols(const std::vector<bool>& drop, WordBox* word) {
  // Survivors are gathered in a scratch word and only the symbol lists are swapped, so the word's
  // confidence and other fields stay. drop needs a flag for each symbol.
  WordBox kept_symbols;
  for (int k = 0; k < word->symbols_size(); ++k) {
    if (!drop[k]) *kept_symbols.add_symbols() = word->symbols(k);
  }
  if (kept_symbols.symbols_size() == 0) {
    word->Clear();
    return;
  }
  word->mutable_symbols()->Swap(kept_symbols.mutable_symbols());
  UnionSymbolBoxesIntoWordBox(word);
  std::string text;
  for (const SymbolBox& s : word->symbols()) text += s.utf8_string();
  word->set_utf8_string(text);
}

// With symbol_weight 0.1, three symbols at confidence 0.7 score 1.0 and five at 0.6 score 1.1: a
// longer reading can beat a surer one.
float WordScore(const WordBox& w, float symbol_weight) {
  return w.confidence() + symbol_weight * static_cast<float>(w.symbols_size());
}

// The share-of-either overlap of two optional hulls (0 when one is missing).
float HullOverlap(const Box* a, const Box* b) {
  if (a == nullptr || b == nullptr) return 0;
  return MaxBoxOverlapFraction(a, b);
}

// Length of the character starting at text[pos]: a lead byte 0xC2-0xF4 and
// the continuation bytes after it, up to the length it announces; any other
// byte alone. This is the splitter's rule for ill-formed text, which differs
// from the strict well-formedness of i18n::utf8::ByUtf8CharLength.
size_t CharacterLength(const std::string& text, size_t pos) {
  const unsigned char lead = static_cast<unsigned char>(text[pos]);
  size_t need = 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
  }
  size_t n = 1;
  // A sequence cut short ends early: E2 82 41 announces three bytes but yields E2 82, and 41 then
  // stands alone.
  while (n < need && pos + n < text.size() &&
         (static_cast<unsigned char>(text[pos + n]) & 0xC0) == 0x80) {
    ++n;
  }
  return n;
}

}  // namespace

// The strict comparisons make this a valid ordering for std::stable_sort, with words at the same
// position counting as equal. LOG(FATAL) does not return, so the default case needs no value.
bool ResultEditing::WordOrderLess(int orientation, const WordBox& a, const WordBox& b) {
  switch (orientation) {
    case 0:
      return a.box().left() < b.box().left();
    case 1:
      return a.box().top() < b.box().top();
    case 2:
      return a.box().left() > b.box().left();
    case 3:
      return a.box().top() > b.box().top();
    default:
      LOG(FATAL) << "Unknown orientation " << orientation;
  }
}

bool ResultEditing::MergeOverlappingWords(WordBox* a, WordBox* b) {
  // The scan only marks symbols; removal waits until it is done, because the indices and the box
  // references into a and b must stay valid meanwhile.
  std::vector<bool> drop_a(a->symbols_size(), false), drop_b(b->symbols_size(), false);
  bool any = false;
  const int na = a->symbols_size(), nb = b->symbols_size();
  for (int k = 0; k < na;) {
    const BoundingBox& c = a->symbols(k).box();
    const float ca = a->symbols(k).confidence();
    const bool has_d = k + 1 < na;
    const BoundingBox d = has_d ? PairUnion(*a, k) : BoundingBox();
    const float da = has_d ? PairConfidence(*a, k) : 0;
    int next_k = k + 1;
    for (int i = 0; i < nb; ++i) {
      const BoundingBox& f = b->symbols(i).box();
      const float fb = b->symbols(i).confidence();
      const bool has_g = i + 1 < nb;
      const BoundingBox g = has_g ? PairUnion(*b, i) : BoundingBox();
      const float gb = has_g ? PairConfidence(*b, i) : 0;
      // Which symbols overlap, and whether a's side wins (ties go to b).
      int a_count = 0, b_count = 0;
      bool a_wins = false;
      // Single symbols are tried before adjacent pairs. A pair counts as one box with its mean
      // confidence: r at 0.6 and n at 0.8 against one m at 0.9 is 0.7 to 0.9, so a loses both r
      // and n.
      if (SimilarBoxes(c, f)) {
        a_count = 1, b_count = 1, a_wins = ca > fb;
      } else if (has_d && has_g && SimilarBoxes(d, g)) {
        a_count = 2, b_count = 2, a_wins = da > gb;
        next_k = k + 2;
      } else if (has_d && SimilarBoxes(d, f)) {
        a_count = 2, b_count = 1, a_wins = da > fb;
      } else if (has_g && SimilarBoxes(c, g)) {
        a_count = 1, b_count = 2, a_wins = ca > gb;
      } else {
        continue;
      }
      any = true;
      if (a_wins) {
        for (int n = 0; n < b_count; ++n) drop_b[i + n] = true;
      } else {
        for (int n = 0; n < a_count; ++n) drop_a[k + n] = true;
      }
      break;
    }
    k = next_k;
  }
  if (!any) return false;

  if (std::find(drop_a.begin(), drop_a.end(), true) != drop_a.end()) DropSymbols(drop_a, a);
  if (std::find(drop_b.begin(), drop_b.end(), true) != drop_b.end()) DropSymbols(drop_b, b);
  // If a reads "ab", b reads "bc" and a's second symbol was dropped, the result is "a" + "bc" =
  // "abc", joined without a blank. When a lost all its symbols, b replaces it whole.
  if (a->symbols_size() > 0 && b->symbols_size() > 0) {
    for (const SymbolBox& s : b->symbols()) *a->add_symbols() = s;
    a->set_utf8_string(a->utf8_string() + b->utf8_string());
    UnionBoundingBoxes(b->box(), a->mutable_box());
  } else if (b->symbols_size() > 0) {
    *a = *b;
  }
  return true;
}

void ResultEditing::RebuildLineFromWords(const std::vector<WordBox>& words, bool recompute_boxes,
                                         bool merge_words, LineBox* line) {
  // The explicit copy is a temporary and so selects the rvalue overload, leaving the caller's
  // words intact.
  RebuildLineFromWords(std::vector<WordBox>(words), recompute_boxes, merge_words, line);
}

void ResultEditing::RebuildLineFromWords(std::vector<WordBox>&& words, bool recompute_boxes,
                                         bool merge_words, LineBox* line) {
  if (words.empty()) return;
  std::vector<WordBox> list(std::move(words));
  // The given words go in front, so list[0] below is the first of them and sets the reading
  // direction. On equal positions the stable sort keeps them before the line's own words.
  list.insert(list.end(), line->words().begin(), line->words().end());
  const int orientation = ImageAnalysis::QuarterTurnIndex(list[0].box().angle());
  std::stable_sort(list.begin(), list.end(), [orientation](const WordBox& x, const WordBox& y) {
    return WordOrderLess(orientation, x, y);
  });
  if (merge_words) {
    for (size_t i = 1; i < list.size();) {
      // After a merge i stays put: the grown word at i - 1 meets its next neighbour, so a run of
      // overlapping words can collapse into one.
      if (MergeOverlappingWords(&list[i - 1], &list[i])) {
        list.erase(list.begin() + i);
      } else {
        ++i;
      }
    }
  }

  line->clear_words();
  std::string text;
  float confidence_sum = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    // Read from the line, not from list: the previous word was moved into the line at the end of
    // its round.
    if (i > 0 && line->words(static_cast<int>(i) - 1).space_after()) text += ' ';
    text += list[i].utf8_string();
    confidence_sum += list[i].confidence();
    if (line->language().empty() && !list[i].language().empty()) {
      line->set_language(list[i].language());
    }
    *line->add_words() = std::move(list[i]);
  }
  line->set_utf8_string(text);
  line->set_confidence(confidence_sum / static_cast<float>(line->words_size()));

  if (recompute_boxes) {
    BoundingBox box = PresentBox(BoundingBox(), false), orig = box;
    box.set_angle(0);
    orig.set_angle(0);
    // The frame is that of the first word after sorting, which need not be the first given one.
    const WordBox& first = line->words(0);
    const BoundingBox frame = PresentBox(first.box(), first.has_box());
    const BoundingBox orig_frame = PresentBox(first.orig_image_box(), first.has_orig_image_box());
    for (const WordBox& w : line->words()) {
      UnionBoundingBoxesInFrame(frame, PresentBox(w.box(), w.has_box()), &box);
      UnionBoundingBoxesInFrame(orig_frame, PresentBox(w.orig_image_box(), w.has_orig_image_box()),
                                &orig);
    }
    *line->mutable_box() = box;
    *line->mutable_orig_image_box() = orig;
  }
}

bool ResultEditing::MergeLines(const LineBox& a, bool merge_words, bool use_text_containment,
                               LineBox* b, float overlap_threshold, float symbol_weight) {
  LineBox result;
  result.set_language(a.confidence() > b->confidence() && !a.language().empty() ? a.language()
                                                                                : b->language());
  result.set_aux_score(std::max(a.aux_score(), b->aux_score()));

  std::vector<WordBox> merged;
  std::vector<BoxPtr> hulls;
  // merge_mark tells a's words from b's later on. hulls[j] belongs to merged[j] for every j below
  // hulls.size(): words of b that overlap nothing are appended to merged alone, behind that range,
  // so later words of b are not tested against them.
  for (const WordBox& w : a.words()) {
    merged.push_back(w);
    merged.back().set_merge_mark(true);
    hulls.emplace_back(BoundingBoxToBox(w.box()));
  }
  const int nb = b->words_size();
  std::vector<BoxPtr> b_hulls;
  for (const WordBox& w : b->words()) b_hulls.emplace_back(BoundingBoxToBox(w.box()));

  for (int i = 0; i < nb; ++i) {
    const WordBox& w = b->words(i);
    // A negative confidence also marks words that already lost together with an earlier word of b,
    // set at the end of this loop.
    if (w.confidence() < 0) continue;
    const Box* r = b_hulls[i].get();
    std::vector<size_t> m;
    for (size_t j = 0; j < hulls.size(); ++j) {
      if (HullOverlap(r, hulls[j].get()) > overlap_threshold) m.push_back(j);
    }
    if (m.empty()) {
      merged.push_back(w);
      continue;
    }
    // u collects w and the later words of b that lie on the same words, so that one long word can
    // be weighed against several short ones by mean score.
    std::vector<int> u = {i};
    for (int later = i + 1; later < nb; ++later) {
      float best = 0;
      for (size_t j : m) best = std::max(best, HullOverlap(b_hulls[later].get(), hulls[j].get()));
      if (best > overlap_threshold) u.push_back(later);
    }
    float x = 0, y = 0;
    for (size_t j : m) x += WordScore(merged[j], symbol_weight);
    x /= static_cast<float>(m.size());
    for (int k : u) y += WordScore(b->words(k), symbol_weight);
    y /= static_cast<float>(u.size());

    bool b_wins = y > x;
    if (m.size() == 1) {
      const WordBox& old_word = merged[m[0]];
      // With equal symbol counts, box height shifts b's score by one symbol_weight in favour of
      // the lower box. Old 44 and new 40 give ratio 0.1 and a gain; old 40 and new 44 give about
      // -0.09 and a loss. Within 5 percent nothing changes.
      if (old_word.symbols_size() == w.symbols_size()) {
        const float ratio =
            static_cast<float>(old_word.box().height()) / static_cast<float>(w.box().height()) - 1;
        if (std::fabs(ratio) > 0.05f) y += ratio > 0 ? symbol_weight : -symbol_weight;
        b_wins = y > x;
      } else if (use_text_containment) {
        // A new text that contains the old one wins whatever the scores. In the reverse case the
        // shorter new text needs at least 1.25 times x: with x = 1.0, y = 1.2 gives 0.96 and
        // loses, while y = 1.3 gives 1.04 and keeps its win.
        if (w.utf8_string().find(old_word.utf8_string()) != std::string::npos) {
          b_wins = true;
        } else if (old_word.utf8_string().find(w.utf8_string()) != std::string::npos &&
                   0.8f * y < x) {
          b_wins = false;
        }
      }
    }
    if (b_wins) {
      merged[m[0]] = w;
      hulls[m[0]] = BoxPtr(BoundingBoxToBox(w.box()));
      // Erased from the back, since m ascends and each erase shifts the words behind it. The loop
      // stops at 1 because slot m[0] now holds w.
      for (size_t k = m.size() - 1; k >= 1; --k) {
        merged.erase(merged.begin() + m[k]);
        hulls.erase(hulls.begin() + m[k]);
      }
    } else {
      for (int k : u) b->mutable_words(k)->set_confidence(-1.0f);
    }
  }

  bool a_survived = false;
  for (WordBox& w : merged) {
    // Marks are read and cleared before the rebuild copies the words. A word of b arriving with
    // its mark set would count as one of a's.
    a_survived = a_survived || w.merge_mark();
    w.set_merge_mark(false);
  }
  RebuildLineFromWords(merged, /*recompute_boxes=*/true, merge_words, &result);
  // The swap replaces the whole message: fields of the old *b that neither this method nor the
  // rebuild sets, such as no_descender_box, do not carry over.
  b->Swap(&result);
  return a_survived;
}

bool ResultEditing::FilterWords(const std::vector<bool>& keep, LineBox* line) {
  LineBox kept;
  for (int i = 0; i < line->words_size(); ++i) {
    if (static_cast<size_t>(i) >= keep.size() || keep[i]) {
      // Swap moves the word out without copying it; the dropped words leave with the old list
      // below.
      kept.add_words()->Swap(line->mutable_words(i));
    }
  }
  line->mutable_words()->Swap(kept.mutable_words());
  RebuildLineText(line);
  return RecomputeLineBoxes(line);
}

void ResultEditing::RebuildLineText(LineBox* line) {
  std::string text;
  for (int i = 0; i < line->words_size(); ++i) {
    // This overwrites the stored word text, so a word without symbols ends up with an empty one.
    RebuildWordText(line->mutable_words(i));
    if (i > 0 && line->words(i - 1).space_after()) text += ' ';
    text += line->words(i).utf8_string();
  }
  line->set_utf8_string(text);
}

void ResultEditing::RebuildWordText(WordBox* word) {
  std::string text;
  for (SymbolBox& s : *word->mutable_symbols()) {
    std::string symbol_text;
    if (s.code() >= 1) {
      const int32_t code = s.code();
      symbol_text = i18n::utf8::CodepointsToUTF8(&code, 1);
    } else {
      symbol_text = i18n::utf8::CodepointsToUTF8(s.aux_values().data(),
                                                 static_cast<size_t>(s.aux_values_size()));
    }
    text += symbol_text;
    s.set_utf8_string(std::move(symbol_text));
  }
  word->set_utf8_string(text);
}

void ResultEditing::SplitLineIntoWordsAndSymbols(LineBox* line, float confidence) {
  // Cleared before the test, so a line with empty text ends without words.
  line->clear_words();
  if (line->utf8_string().empty()) return;
  std::vector<std::string> pieces;
  SplitGroundTruthWords(line->utf8_string(), &pieces);
  const BoundingBox box = PresentBox(line->box(), line->has_box());
  for (const std::string& piece : pieces) {
    WordBox* word = line->add_words();
    *word->mutable_box() = box;
    if (line->has_orig_image_box()) *word->mutable_orig_image_box() = line->orig_image_box();
    word->set_confidence(confidence);
    word->set_utf8_string(piece);
    // The pieces are well-formed: the whitespace normalisation replaced
    // every ill-formed byte.
    std::vector<int32_t> codes;
    i18n::utf8::UTF8ToCodepoints(piece.data(), piece.size(), &codes);
    for (int32_t code : codes) {
      SymbolBox* symbol = word->add_symbols();
      symbol->set_code(code);
      symbol->set_utf8_string(i18n::utf8::CodepointsToUTF8(&code, 1));
      symbol->set_confidence(confidence);
      *symbol->mutable_box() = box;
      if (line->has_orig_image_box()) *symbol->mutable_orig_image_box() = line->orig_image_box();
    }
  }
}

void ResultEditing::SplitGroundTruthWords(const std::string& text,
                                          std::vector<std::string>* gt_words) {
  CHECK(gt_words != nullptr);
  gt_words->clear();
  if (text.empty()) return;
  // CollapseWhitespace edits in place, so it works on a copy. The copy must outlive the loop, as
  // the pieces are views into it until emplace_back copies them.
  std::string normalized = text;
  i18n::utf8::CollapseWhitespace(&normalized);
  for (absl::string_view piece : absl::StrSplit(normalized, ' ')) {
    piece = absl::StripAsciiWhitespace(piece);
    if (!piece.empty()) gt_words->emplace_back(piece);
  }
}

bool ResultEditing::SegmentUTF8StringIntoCharacters(const std::string& text,
                                                    std::vector<std::string>* characters) {
  characters->clear();
  for (size_t pos = 0; pos < text.size();) {
    // At least 1, so the loop always advances; the pieces joined give back the text byte for byte.
    const size_t n = CharacterLength(text, pos);
    characters->push_back(text.substr(pos, n));
    pos += n;
  }
  return true;
}

void ResultEditing::CollectWords(const TextImage& text_image, std::vector<const WordBox*>* words) {
  for (const LineBox& line : text_image.lines()) {
    // The list is not cleared first, so calls for several images accumulate.
    for (const WordBox& w : line.words()) words->push_back(&w);
  }
}

void ResultEditing::CollectWordsWithLineIndex(const TextImage& text_image,
                                              std::vector<std::pair<const WordBox*, int>>* words) {
  for (int i = 0; i < text_image.lines_size(); ++i) {
    // The index counts from 0 within this image; lines without words leave gaps in the sequence.
    for (const WordBox& w : text_image.lines(i).words()) words->emplace_back(&w, i);
  }
}

}  // namespace scene
}  // namespace ocr
