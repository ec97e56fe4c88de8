/*
 * Scores how well a text fits a line's nuggets by laying both out as segments in the same units
 * and summing the area where they differ. A constructor hands its table to Load, which sets the
 * members only after all its checks pass; nothing changes them later. Distance walks the text word
 * by word: FindWordEnd claims one nugget per character, ExpectedSegments and NuggetSegments build
 * the two layouts, and SegmentDistance compares them. Words are placed greedily from left to
 * right, and a word that does not fit ends the whole computation.
 */
#include "ocr/scene/recognition/nugget_matcher.h"

#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/logging.h"
#include "util/files/file.h"

namespace ocr {
namespace scene {
namespace {

// Returned in place of a sum when a word cannot be placed. It is not a ceiling for ordinary
// results: 63 leftovers at 16129 each already come to 1016127.
constexpr float kNoFit = 1000000.0f;

// Reads the code as little-endian whatever the host's byte order: bytes 01 03 00 00 give 0x301.
// Going through unsigned types avoids sign extension and keeps the shift by 24 well defined. The
// record must lie inside the table.
int32_t RecordCode(const std::string& table, size_t record) {
  const unsigned char* p =
      reinterpret_cast<const unsigned char*>(table.data()) + record * kNuggetRecordSize;
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}

// With y0 equal to y1 a gap covers no height, so against a glyph it costs the glyph's full height
// and against another gap nothing.
LayoutSegment Gap(int32_t x) { return {x, 0, 0, 1.0f}; }

// v x 127 / H, truncated toward zero; 0 for a line of height 0.
int32_t ToUnits(int64_t v, int32_t height) {
  if (height == 0) return 0;
  // Multiplies before dividing, in 64 bits: 20 pixels on a line of 254 give 2540 / 254 = 10 units,
  // where dividing first would give 0.
  return static_cast<int32_t>(v * kNuggetUnitsPerLineHeight / height);
}

// Factor that brings the expected length to the observed one, held within 0.7 and 1.3: 120
// observed against 60 expected gives 1.3, not 2. An expected length of 0 cannot be divided by, so
// the sign of the observed length picks the limit, or 1 when both are 0.
float Stretch(int32_t observed, int32_t expected) {
  if (expected == 0) return observed > 0 ? 1.3f : (observed < 0 ? 0.7f : 1.0f);
  return std::min(1.3f, std::max(0.7f, static_cast<float>(observed) / expected));
}

}  // namespace

float IntervalMismatch(int32_t a0, int32_t a1, int32_t b0, int32_t b1) {
  // Without the clamp disjoint intervals would be overcharged: 0 to 10 and 20 to 30 have an
  // overlap of -10, which would make 40 of the correct 20.
  const int64_t overlap = std::max<int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
  return static_cast<float>(static_cast<int64_t>(a1) - a0 + static_cast<int64_t>(b1) - b0 -
                            2 * overlap);
}

NuggetMatcher::NuggetMatcher(const std::string& path) {
  std::string contents;
  if (!file::GetContents(path, &contents, file::Defaults()).ok()) {
    LOG(ERROR) << "Failed to load: " << path;
    return;
  }
  CharNuggetSignals signals;
  if (!signals.ParseFromString(contents)) {
    LOG(ERROR) << "Failed to parse.";
    return;
  }
  Load(signals);
}

NuggetMatcher::NuggetMatcher(const CharNuggetSignals& signals) { Load(signals); }

// Works on locals until the table has passed, so a refused table leaves no records behind and
// GetCharStats then answers with the defaults for every code.
void NuggetMatcher::Load(const CharNuggetSignals& signals) {
  const std::string& table = signals.table();
  if (table.size() % kNuggetRecordSize != 0) {
    LOG(ERROR) << "Bad table size: " << table.size() << ", should be a multiple of "
               << kNuggetRecordSize;
    return;
  }
  // Starting at 0 and demanding a strict increase refuses zero, negative and duplicate codes as
  // well as wrong order. The binary search in GetCharStats depends on this.
  int32_t previous = 0;
  int32_t space_width = 0;
  for (size_t i = 0; i < table.size() / kNuggetRecordSize; ++i) {
    const int32_t code = RecordCode(table, i);
    if (code <= previous) {
      LOG(ERROR) << "Bad table order, record at: " << i << " has charcode " << code
                 << " but last charcode was " << previous;
      return;
    }
    // Byte 5 is the width: four bytes of code, one of height, then the width.
    if (code == ' ') space_width = static_cast<unsigned char>(table[i * kNuggetRecordSize + 5]);
    previous = code;
  }
  // Covers an empty table, a table without a space record and a space of width 0. FindWordEnd
  // derives its word gap from this width.
  if (space_width == 0) {
    LOG(ERROR) << "No stats for the space character in stats file.";
    return;
  }
  space_width_ = space_width;
  signals_ = signals;
  loaded_ = true;
}

CharStats NuggetMatcher::GetCharStats(int32_t code) const {
  const std::string& table = signals_.table();
  CHECK_AS(table.size() % kNuggetRecordSize == 0, "table.size() % record_size == 0");
  const size_t records = table.size() / kNuggetRecordSize;
  if (records == 0) return default_stats_;
  // Narrows to the last record whose code is not above the wanted one, or to record 0 if all are
  // above. With codes 32 and 65, a search for 66 ends on 65, and the comparison after the loop
  // turns that into the defaults.
  size_t lo = 0, hi = records;
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    if (code < RecordCode(table, mid)) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  if (RecordCode(table, lo) != code) return default_stats_;
  // Entry i is byte 4 + i of the record, so the indexes used below are 0 height, 1 width, 2 top, 3
  // bearing, 6 advance and 8 weight.
  CharStats stats;
  for (int i = 0; i < 9; ++i)
    stats[i] = static_cast<uint8_t>(table[lo * kNuggetRecordSize + 4 + i]);
  return stats;
}

// Moves a pen along the word by each advance, while end tracks the right edge of the last glyph.
// For two glyphs of width 40, bearing -5 and advance 60 the pen starts at 5, the glyphs cover 0 to
// 40 and 60 to 100, and gaps open at 40 and 100.
std::vector<LayoutSegment> NuggetMatcher::ExpectedSegments(const std::vector<int32_t>& word) const {
  std::vector<LayoutSegment> out;
  int32_t pen = 0, end = 0;
  for (int32_t code : word) {
    // Tests the pen before the bearing is added. When the advance does not pass the glyph's edge
    // no gap is added, and the glyph's segment runs on to the next one.
    if (pen > end) out.push_back(Gap(end));
    const CharStats s = GetCharStats(code);
    // The bearing is the one signed byte used here: 251 means -5.
    const int32_t bearing = static_cast<int8_t>(s[3]);
    if (pen == 0 && out.empty()) pen = -bearing;  // the first glyph starts at 0
    out.push_back({pen + bearing, s[2], s[0] + s[2], s[8] / 127.0f});
    end = pen + bearing + s[1];
    pen += s[6];
  }
  // The closing gap ends the last glyph, and its x is the length of the word, which Distance reads
  // through back(). An empty word gives just this gap at 0.
  out.push_back(Gap(end));
  return out;
}

std::vector<LayoutSegment> NuggetMatcher::NuggetSegments(const std::vector<BoundingBox>& nuggets,
                                                         int32_t line_top, int32_t line_height) {
  CHECK(nuggets.size() > 0);
  std::vector<LayoutSegment> out;
  const int32_t origin = ToUnits(nuggets[0].left(), line_height);
  int32_t end = origin;
  for (const BoundingBox& n : nuggets) {
    const int32_t x0 = ToUnits(n.left(), line_height) - origin;
    // Converts the right edge as a whole instead of adding a converted width, so it is rounded the
    // same way as a left edge at that pixel.
    const int32_t x1 = ToUnits(static_cast<int64_t>(n.left()) + n.width(), line_height) - origin;
    if (x0 > end) out.push_back(Gap(end));
    // Heights are measured from the top of the line, as in the statistics table, so both layouts
    // share one vertical scale.
    const int64_t top = static_cast<int64_t>(n.top()) - line_top;
    out.push_back({x0, ToUnits(top, line_height), ToUnits(top + n.height(), line_height), 1.0f});
    end = x1;
  }
  out.push_back(Gap(end));
  return out;
}

int NuggetMatcher::FindWordEnd(const std::vector<BoundingBox>& nuggets, int start,
                               int32_t line_height, int length, bool space_follows) const {
  const int count = static_cast<int>(nuggets.size());
  if (start >= count) return count;
  if (static_cast<int64_t>(start) + length > count) return -1;
  const int64_t threshold =
      static_cast<int64_t>(space_width_ / 3) * line_height / kNuggetUnitsPerLineHeight;
  auto gap = [&](int a, int b) {
    return static_cast<int64_t>(nuggets[b].left()) - nuggets[a].left() - nuggets[a].width();
  };
  // A gap inside the word may equal the threshold but not exceed it.
  for (int k = 1; k < length; ++k) {
    if (gap(start + k - 1, start + k) > threshold) return -1;
  }
  // The word uses up the last nugget, so there is no following gap to test.
  if (start + length >= count) return count;
  // A gap before a space must reach the threshold; one exactly equal to it passes both here and
  // inside a word. Without a following space the rest of the nuggets is left for Distance to
  // charge.
  if (space_follows && length > 0 && gap(start + length - 1, start + length) < threshold) {
    return -1;
  }
  return start + length;
}

// Sweeps both layouts from left to right, stopping at each segment start of either one. Between
// two stops the active pair is constant, so its cost is width x both weights x height mismatch. A
// glyph 120 wide and 60 high against one of 60 stretched by 1.3 differs from 78 to 120, which
// costs about 42 x 60 = 2520 at full weight.
float NuggetMatcher::SegmentDistance(const std::vector<LayoutSegment>& a,
                                     const std::vector<LayoutSegment>& b, float stretch) {
  size_t ia = 0, ib = 0;
  // Until a layout's first segment starts it counts as a gap.
  LayoutSegment ca = {0, 0, 0, 1.0f}, cb = {0, 0, 0, 1.0f};
  double sum = 0;
  bool started = false;
  double previous = 0;
  while (ia < a.size() || ib < b.size()) {
    const double xa = ia < a.size() ? a[ia].x : 0;
    const double xb = ib < b.size() ? static_cast<double>(b[ib].x) * stretch : 0;
    double x;
    if (ia >= a.size()) {
      x = xb;
    } else if (ib >= b.size()) {
      x = xa;
    } else {
      x = std::min(xa, xb);
    }
    if (started) {
      // The weights multiply, so a character of weight 0 costs nothing whatever lies under it.
      sum += (x - previous) * ca.weight * cb.weight * IntervalMismatch(ca.y0, ca.y1, cb.y0, cb.y1);
    }
    // When both layouts have a boundary at x both move on in the same step. The exact comparison
    // holds because x was copied from xa or xb. A list that has run out keeps its last segment
    // active, which is the closing gap in the layouts built above.
    if (ia < a.size() && xa == x) ca = a[ia++];
    if (ib < b.size() && xb == x) cb = b[ib++];
    previous = x;
    started = true;
  }
  return static_cast<float>(sum);
}

float NuggetMatcher::Distance(const DetectionBox& detection,
                              const std::vector<int32_t>& codes) const {
  return Distance(detection, 0, detection.nuggets_size(), codes);
}

float NuggetMatcher::Distance(const DetectionBox& detection, int begin, int end,
                              const std::vector<int32_t>& codes) const {
  CHECK_AS(begin <= detection.nuggets_size(), "nugget_begin <= detect.nuggets_size()");
  CHECK_AS(end <= detection.nuggets_size(), "nugget_end <= detect.nuggets_size()");
  std::vector<BoundingBox> nuggets;
  // A negative begin counts as 0, and a range with end at or before begin yields no nuggets.
  for (int i = std::max(0, begin); i < end; ++i) nuggets.push_back(detection.nuggets(i));
  const int32_t height = detection.box().height();
  const int32_t top = detection.box().top();
  const int count = static_cast<int>(nuggets.size());
  const int m = static_cast<int>(codes.size());
  int next = 0;
  double sum = 0;
  int position = 0;  // the first character not yet placed
  while (position < m) {
    if (codes[position] == ' ') {
      ++position;
      continue;
    }
    // The position stays at the start of the unplaced word, so everything from there on is charged
    // below, spaces included. This applies only when no nugget is left: "a aa" on one nugget costs
    // two characters, while "aa" on one nugget does not fit at all.
    if (next >= count) break;
    int word_end = position;
    while (word_end < m && codes[word_end] != ' ') ++word_end;
    const std::vector<int32_t> word(codes.begin() + position, codes.begin() + word_end);
    const std::vector<LayoutSegment> expected = ExpectedSegments(word);
    const int k = FindWordEnd(nuggets, next, height, static_cast<int>(word.size()), word_end < m);
    if (k == -1) return kNoFit;
    const std::vector<BoundingBox> used(nuggets.begin() + next, nuggets.begin() + k);
    const std::vector<LayoutSegment> observed = NuggetSegments(used, top, height);
    const int32_t observed_end = observed.back().x;
    float d = SegmentDistance(observed, expected, Stretch(observed_end, expected.back().x));
    // Tries a second stretch that matches the observed length to an earlier boundary, and keeps
    // the cheaper result. With boundaries at 0, 40, 60 and 100 and an observed end of 50, the
    // first stretch is 0.5 raised to 0.7 and the second is 50 / 40 = 1.25. Fewer than four
    // segments offer no such boundary.
    if (expected.size() >= 4) {
      d = std::min(d, SegmentDistance(observed, expected,
                                      Stretch(observed_end, expected[expected.size() - 3].x)));
    }
    sum += d;
    next = k;
    position = word_end;
  }
  // At most one of the two counts is above 0: the loop ends either with the text used up or with
  // the nuggets used up.
  const int unused_nuggets = count - next;
  const int unused_chars = std::max(0, m - position);
  VLOG(2) << "penalty: " << unused_nuggets << ", " << unused_chars;
  return static_cast<float>(sum + static_cast<double>(unused_nuggets + unused_chars) *
                                      kNuggetUnitsPerLineHeight * kNuggetUnitsPerLineHeight);
}

}  // namespace scene
}  // namespace ocr
