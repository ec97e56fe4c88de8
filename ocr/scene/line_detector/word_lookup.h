// Words of the full recognition mode: each line's glyph list is cut into
// word segments at space glyphs, every segment is looked up in the
// renderer's dictionary, and the result words are made from the answers,
// joining two neighbours that the dictionary knows as a phrase.
#ifndef OCR_SCENE_LINE_DETECTOR_WORD_LOOKUP_H_
#define OCR_SCENE_LINE_DETECTOR_WORD_LOOKUP_H_

#include <cstdint>

#include "ocr/scene/line_detector/encoded_text.h"
#include "ocr/scene/line_detector/frame_records.h"
#include "ocr/scene/line_detector/mem_stack.h"
#include "ocr/scene/line_detector/word_records.h"

namespace kyro {

struct GlyphClassifier;

// A two-word phrase of a dictionary candidate.
struct PhraseEntry {
  TextView source;  // two words separated by one space
  TextView target;
  const void* extra = nullptr;  // the dictionary's own
};

struct DictionaryCandidate {
  TextView source;  // the dictionary form of the word
  TextView target;  // its other form
  uint16_t phrase_count = 0;
  const PhraseEntry* phrases = nullptr;  // sorted by source under CompareText
  int32_t cost = 0;  // the dictionary's cost of the reading; weights the frame quality
};

// Longest word handed to the dictionary: the planes keep a terminator.
constexpr int32_t kMaxWordGlyphs = 255;

// One looked-up word, in the arena of its segment.
struct WordLookupBuffer {
  explicit WordLookupBuffer(MemStackRef alloc)
      : candidates(MemStackAllocator<DictionaryCandidate>(alloc)) {}

  // Plane k holds the low byte of each glyph's candidate code k, then 0.
  uint8_t planes[5][256] = {};
  uint64_t answer = 0;  // the dictionary's; words take texts only when non-zero
  ArenaVector<DictionaryCandidate> candidates;
  int32_t selected = 0;
  int32_t first_glyph_shift = 0;
  int32_t end_glyph_shift = 0;
};

// The renderer of mode 4, which owns the dictionary.
class Renderer {
 public:
  virtual ~Renderer() = default;
  // Looks up the word whose first code plane is `plane0` (the other planes
  // follow it in `answer`), fills the answer area; true when found. The
  // candidates vector takes its storage from the segment's arena.
  virtual bool LookUpWord(GlyphClassifier* classifier, const uint8_t* plane0,
                          WordLookupBuffer* answer) = 0;

  int32_t setting = 0;  // upper-cases the display texts when non-zero
  uint8_t turkish = 0;  // upper-casing follows Turkish rules
};

// How the engine's configuration reaches the word steps.
struct WordOptions {
  bool pairs = true;             // join known two-word phrases
  bool display_source = true;    // display = the dictionary form, else its target
  bool uppercase = false;        // upper-case the display texts
  bool turkish = false;
};

// Cuts every line's glyph list into segments at space glyphs (first code
// 32) and looks each up. A word longer than kMaxWordGlyphs glyphs is cut
// there and the rest starts the next segment. False when the arena is full
// (the lines keep the segments made so far).
bool LookUpWords(ArenaVector<TextLine*>* lines, MemStackRef alloc, Renderer* renderer,
                 GlyphClassifier* classifier);

// The phrase of the selected candidate of `first` whose source is the
// selected sources of both joined by one space; null when there is none or
// the key does not fit in the arena. Texts of another encoding compare
// equal: the first probed phrase is then taken.
const PhraseEntry* FindPhraseEntry(const WordLookupBuffer& first, const WordLookupBuffer& second,
                                   MemStackRef arena);

// Fills every line's words from its segments. False when the arena is full.
bool BuildResultWords(ArenaVector<TextLine*>* lines, MemStackRef alloc, const WordOptions& options);

}  // namespace kyro

#endif  // OCR_SCENE_LINE_DETECTOR_WORD_LOOKUP_H_
