/*
 * Turns the glyph lists of lines into result words in two steps that must run in order.
 * LookUpWords cuts each line at space glyphs and leaves, for every segment, a buffer in the arena
 * with the dictionary's answer. BuildResultWords then reads those buffers from left to right,
 * joins two neighbouring segments when FindPhraseEntry knows them as a phrase, and copies the
 * chosen texts. Both steps append to the vectors of the line and stop with false when room runs
 * out, keeping what was already added.
 */
#include "ocr/scene/line_detector/word_lookup.h"

#include <cstring>
#include <new>

#include "ocr/scene/line_detector/arena_room.h"
#include "ocr/scene/line_detector/glyph.h"

namespace kyro {
namespace {

// A copy of `src` in storage of its own from `alloc`.
bool CopyText(const TextView& src, MemStackRef alloc, EncodedText* out) {
  EncodedText t;
  t.arena = alloc;
  t.encoding = src.encoding;
  const uint64_t unit = static_cast<uint64_t>(GetTextCodec(src.encoding)->unit_size);
  // Room for one extra code unit, which is zeroed below as a terminator and not counted in size: 3
  // bytes in a one-byte encoding reserve 4.
  if (!t.Reserve(src.size + unit)) return false;
  if (src.size > 0) std::memcpy(t.data, src.data, src.size);
  t.size = src.size;
  std::memset(t.data + t.size, 0, unit);
  *out = t;
  return true;
}

// Null covers an empty candidate list as well, since the default selection 0 is then already out
// of range.
const DictionaryCandidate* Selected(const WordLookupBuffer& b) {
  if (b.selected < 0 || static_cast<uint64_t>(b.selected) >= b.candidates.size()) return nullptr;
  return &b.candidates[b.selected];
}

}  // namespace

bool LookUpWords(ArenaVector<TextLine*>* lines, MemStackRef alloc, Renderer* renderer,
                 GlyphClassifier* classifier) {
  for (TextLine* line : *lines) {
    int32_t index = 0;
    auto it = line->glyphs.begin();
    const auto end = line->glyphs.end();
    while (it != end) {
      if ((*it)->code[0] == 32) {
        ++it;
        // Spaces are counted too, so segment bounds are positions in the line's whole glyph list:
        // "ab c" gives 0 to 2 and 3 to 4, ends exclusive.
        ++index;
        continue;
      }
      // Room is checked before anything is taken, both for the segment's place in the vector and
      // for its buffer.
      if (!VectorCanGrow(line->segments) ||
          !ArenaHasRoom(alloc, sizeof(WordLookupBuffer) + 16)) {
        return false;
      }
      void* mem = alloc.AllocAligned(sizeof(WordLookupBuffer));
      if (mem == nullptr) return false;
      WordLookupBuffer* buffer = new (mem) WordLookupBuffer(alloc);
      WordSegment seg;
      seg.box.SetEmpty();
      seg.index = -1;
      seg.first_glyph = index;
      seg.start_normal = (*it)->normal;
      seg.text.encoding = kEncodingNone;
      seg.text.arena = alloc;
      seg.arena = alloc;
      seg.lookup = buffer;
      int32_t n = 0;
      // A longer word is cut here; its rest starts the next segment.
      while (it != end && (*it)->code[0] != 32 && n < kMaxWordGlyphs) {
        for (int k = 0; k < 5; ++k) buffer->planes[k][n] = static_cast<uint8_t>((*it)->code[k]);
        seg.end_normal = (*it)->normal;
        ++n;
        ++it;
        ++index;
      }
      // n is at most 255 here, so the terminator fits in the last of the 256 bytes.
      for (int k = 0; k < 5; ++k) buffer->planes[k][n] = 0;
      seg.end_glyph = seg.first_glyph + n;
      // Without a renderer the segments are still cut but stay unfound. The dictionary's shifts
      // move the glyph range only when the word was found.
      if (renderer != nullptr && renderer->LookUpWord(classifier, buffer->planes[0], buffer)) {
        seg.found = 1;
        seg.first_glyph += buffer->first_glyph_shift;
        seg.end_glyph += buffer->end_glyph_shift;
      }
      line->segments.push_back(seg);
    }
  }
  return true;
}

const PhraseEntry* FindPhraseEntry(const WordLookupBuffer& first, const WordLookupBuffer& second,
                                   MemStackRef arena) {
  const DictionaryCandidate* c1 = Selected(first);
  const DictionaryCandidate* c2 = Selected(second);
  if (c1 == nullptr || c2 == nullptr || c1->phrase_count == 0 || c1->phrases == nullptr) {
    return nullptr;
  }
  // The key takes the encoding of the first word; "new" and "york" become "new york". Only the
  // phrases of the first word's candidate are searched.
  EncodedText key;
  key.arena = arena;
  key.encoding = c1->source.encoding;
  static const uint8_t kSpace[] = " ";
  TextView space;
  space.Set(kSpace, kEncodingAscii, 1);
  if (key.Append(c1->source) != kTextOk || key.Append(space) != kTextOk ||
      key.Append(c2->source) != kTextOk) {
    return nullptr;
  }
  int32_t lo = 0, hi = c1->phrase_count - 1;
  while (lo <= hi) {
    // A binary search that relies on the phrases being sorted by source. With three entries the
    // first probe is index 1, which is what comes back if the encodings differ.
    int32_t mid = lo + (hi - lo) / 2;
    TextOrder o = CompareText(key.View(), c1->phrases[mid].source);
    if (o.order > 0) {
      lo = mid + 1;
    } else if (o.order < 0) {
      hi = mid - 1;
    } else {
      return &c1->phrases[mid];
    }
  }
  return nullptr;
}

bool BuildResultWords(ArenaVector<TextLine*>* lines, MemStackRef alloc,
                      const WordOptions& options) {
  for (TextLine* line : *lines) {
    const size_t n = line->segments.size();
    for (size_t j = 0; j < n;) {
      const WordSegment& seg = line->segments[j];
      if (!VectorCanGrow(line->words)) return false;
      ResultWord word;
      word.source.arena = word.display.arena = alloc;
      bool has_display = false;
      const PhraseEntry* phrase = nullptr;
      // Pairing is greedy: once segments 0 and 1 are joined, j moves to 2, and 1 with 2 is never
      // tried.
      if (options.pairs && j + 1 < n && seg.found && line->segments[j + 1].found &&
          seg.lookup != nullptr && line->segments[j + 1].lookup != nullptr &&
          !seg.lookup->candidates.empty()) {
        phrase = FindPhraseEntry(*seg.lookup, *line->segments[j + 1].lookup, alloc);
      }
      if (phrase != nullptr) {
        word.found = 1;
        word.first_segment = static_cast<int32_t>(j);
        word.segment_count = 2;
        word.start_normal = seg.start_normal;
        word.end_normal = line->segments[j + 1].end_normal;
        if (!CopyText(phrase->source, alloc, &word.source) ||
            !CopyText(options.display_source ? phrase->source : phrase->target, alloc,
                      &word.display)) {
          return false;
        }
        has_display = true;
        j += 2;
      } else {
        word.first_segment = static_cast<int32_t>(j);
        word.segment_count = 1;
        word.found = seg.found;
        word.start_normal = seg.start_normal;
        word.end_normal = seg.end_normal;
        // A single word needs a non-zero answer and a valid selection to get texts. Without them
        // it is still appended, with empty texts, so no segment is lost.
        const DictionaryCandidate* c =
            seg.lookup != nullptr && seg.lookup->answer != 0 ? Selected(*seg.lookup) : nullptr;
        if (c != nullptr) {
          if (!CopyText(c->source, alloc, &word.source) ||
              !CopyText(options.display_source ? c->source : c->target, alloc, &word.display)) {
            return false;
          }
          has_display = true;
        }
        j += 1;
      }
      // Only the display copy changes case; the source keeps the dictionary's spelling.
      if (has_display && !UppercaseText(options.turkish, options.uppercase, &word.display)) {
        return false;
      }
      line->words.push_back(word);
    }
  }
  return true;
}

}  // namespace kyro
