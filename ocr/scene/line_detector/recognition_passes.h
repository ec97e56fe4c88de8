// Steps of the recognition modes (2 to 4) that need no engine state: glyph
// acceptance, line removal, the word spacing helpers, strip bounds, and the
// frame measures of mode 4. The passes that read the engine's images and
// grids are OCRMain members (ocr_main.h).
#ifndef OCR_SCENE_LINE_DETECTOR_RECOGNITION_PASSES_H_
#define OCR_SCENE_LINE_DETECTOR_RECOGNITION_PASSES_H_

#include <cstdint>

#include "ocr/scene/line_detector/frame_records.h"
#include "ocr/scene/line_detector/geometry.h"
#include "ocr/scene/line_detector/glyph.h"
#include "ocr/scene/line_detector/image_buffer.h"
#include "ocr/scene/line_detector/mem_stack.h"

namespace kyro {

// Pass statuses besides those of line finding (a full glyph pool).
constexpr int32_t kSplitPoolFull = 5;
constexpr int32_t kMergePoolFull = 6;
constexpr int32_t kPunctuationPoolFull = 7;
constexpr int32_t kWordSpacePoolFull = 8;
constexpr int32_t kDiacriticPoolFull = 10;
constexpr int32_t kTrailingSpacePoolFull = 11;
constexpr int32_t kLeadingSpacePoolFull = 12;
constexpr int32_t kSplitPointListFull = 14;
constexpr int32_t kSplitGlyphTooLarge = 18;

// Sets a glyph's quad with its half axes and centre.
void SetGlyphQuad(Glyph* glyph, const Quad& quad);

// Marks the strong glyphs of every line as accepted (accept_count + 1):
// shape score above 0.985 and first candidate score above 0.96484375; in
// scripts other than CJK a dash, long vowel mark, ideograph one or
// parenthesis is never accepted. A line with more than two accepted glyphs
// sets text_present.
void MarkAcceptedGlyphs(OCRResult* result, bool is_cjk);

// result->mean_glyph_height: the dominant height of the accepted glyphs
// when more than three follow each other within 2 pixels, else the mean
// glyph height.
void ComputeMeanGlyphHeight(OCRResult* result);

// Moves contrast_threshold by 8 from the pass counters: up (to at most
// 184) on enough pairs and merges, down (to at least 96) on many splits,
// else one step toward 128.
void AdaptContrastThreshold(OCRResult* result);

// Removes the lines with fewer glyphs than 1 (CJK) or 2 (other scripts),
// together with those already marked `remove`, keeping the reading chains
// joined across them.
void RemoveMarkedLines(ArenaVector<TextLine*>* lines, bool is_cjk);

// Accepted glyphs give every candidate that is not a space their first
// candidate.
void CollapseAcceptedCandidates(ArenaVector<TextLine*>* lines);

// glyph_vector = glyphs for each line; false when the arena is full.
bool FreezeGlyphLists(ArenaVector<TextLine*>* lines);

// The frame quality of the found segments: accepted glyphs times
// clamp(1 - cost / 2048, 0, 1) times width + height of their boxes.
void ComputeFrameQuality(OCRResult* result);

}  // namespace kyro

#endif  // OCR_SCENE_LINE_DETECTOR_RECOGNITION_PASSES_H_
