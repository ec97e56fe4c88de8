// NuggetMatcher: how well a text fits the nuggets (the character-like boxes
// a text detector reports) of a detected line. A table of per-character
// layout statistics (13-byte records sorted by code: code, height, width,
// top below the line top, bearing, two unused bytes, advance, one unused
// byte, weight x 127; lengths in 1/127 of the line height) gives the
// expected layout of each word; the nuggets give the observed one; the
// distance sums their weighted mismatch plus 127^2 per nugget or character
// left over.
//
// Immutable after construction; Distance may be called from any thread.
#ifndef OCR_SCENE_RECOGNITION_NUGGET_MATCHER_H_
#define OCR_SCENE_RECOGNITION_NUGGET_MATCHER_H_

#include <stdint.h>

#include <array>
#include <string>
#include <vector>

#include "ocr/scene/proto/feature_portable.pb.h"
#include "ocr/scene/proto/image_portable.pb.h"

namespace ocr {
namespace scene {

constexpr int kNuggetRecordSize = 13;
constexpr int kNuggetUnitsPerLineHeight = 127;

// From x up to the next segment's x the layout covers [y0, y1] with
// `weight`; a gap is (x, 0, 0, 1.0).
struct LayoutSegment {
  int32_t x = 0;
  int32_t y0 = 0;
  int32_t y1 = 0;
  float weight = 1.0f;
};

using CharStats = std::array<uint8_t, 9>;

// (a1 - a0) + (b1 - b0) - 2 x their overlap.
float IntervalMismatch(int32_t a0, int32_t a1, int32_t b0, int32_t b1);

class NuggetMatcher {
 public:
  // Loads a CharNuggetSignals file. Failures leave the matcher not loaded
  // with an ERROR line: "Failed to load: " path, "Failed to parse.", "Bad
  // table size: " n ", should be a multiple of 13", "Bad table order, record
  // at: " i " has charcode " c " but last charcode was " p, "No stats for
  // the space character in stats file.".
  explicit NuggetMatcher(const std::string& path);
  // The same over a table already in memory (for tests and tools).
  explicit NuggetMatcher(const CharNuggetSignals& signals);

  bool IsLoaded() const { return loaded_; }

  // The distance of the text (code points) to all nuggets of `detection`,
  // or to nuggets [begin, end) (fatal beyond the detection's nuggets).
  // 1000000.0 when a word of the text cannot be placed on the nuggets.
  float Distance(const DetectionBox& detection, const std::vector<int32_t>& codes) const;
  float Distance(const DetectionBox& detection, int begin, int end,
                 const std::vector<int32_t>& codes) const;

  // ---- Building blocks ----
  // The statistics of `code`, or the defaults (weight 0) without a record.
  CharStats GetCharStats(int32_t code) const;
  std::vector<LayoutSegment> ExpectedSegments(const std::vector<int32_t>& word) const;
  // Fatal for an empty list.
  static std::vector<LayoutSegment> NuggetSegments(const std::vector<BoundingBox>& nuggets,
                                                   int32_t line_top, int32_t line_height);
  // The end of the word of `length` characters starting at nugget `start`,
  // -1 when the nuggets' gaps do not fit it.
  int FindWordEnd(const std::vector<BoundingBox>& nuggets, int start, int32_t line_height,
                  int length, bool space_follows) const;
  // Sweep distance of two layouts, b's x stretched by `stretch`.
  static float SegmentDistance(const std::vector<LayoutSegment>& a,
                               const std::vector<LayoutSegment>& b, float stretch);

 private:
  void Load(const CharNuggetSignals& signals);

  bool loaded_ = false;
  int32_t space_width_ = 0;
  CharNuggetSignals signals_;
  CharStats default_stats_ = {127, 127, 0, 0, 127, 127, 150, 0, 0};
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_RECOGNITION_NUGGET_MATCHER_H_
