// The pieces of the five-run finder search (dark, light, dark core, light,
// dark) that the QR reader and the in-house symbologies share: the cross-check
// of a detection along a line through its core, and an index of the
// candidates found so far by centre y.
#ifndef BARCODE_COMMON_FINDER_SEARCH_H_
#define BARCODE_COMMON_FINDER_SEARCH_H_

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>

namespace barcode {

// Whether five run widths (dark, light, dark core, light, dark) have the
// proportions of a finder `modules` modules across whose core is 3 modules
// wide: core, outer pair and light pair each agree within a tenth of the
// total, which must be at least `modules` pixels.
inline bool HasFinderProportions(const int32_t widths[5], int32_t modules) {
  const int32_t total = widths[0] + widths[1] + widths[2] + widths[3] + widths[4];
  if (total < modules) return false;
  const int32_t core = static_cast<int32_t>(static_cast<float>(total) / modules * 3 + 0.5f);
  const int32_t tolerance = total / 10;
  return std::abs(core - widths[2]) <= tolerance && std::abs(widths[0] - widths[4]) <= tolerance &&
         std::abs(widths[1] - widths[3]) <= tolerance;
}

// Counts the five runs through position `centre` of a line of `length`
// pixels whose darkness `dark(p)` gives: from `centre` backwards the core,
// the inner light run and the outer dark run; from centre + 1 onwards the
// core again, the other light run and the other dark run. Fails when a run
// before the outer ones reaches an end of the line, when a light run grows
// beyond `light_limit` (before the core) or reaches it (after), or an outer
// dark run likewise beyond or to `outer_limit`. On success `end` is the
// position after the last outer dark pixel.
template <typename Dark>
bool CrossCheckFiveRuns(const Dark& dark, int32_t centre, int32_t length, int32_t light_limit,
                        int32_t outer_limit, int32_t counts[5], int32_t* end) {
  for (int32_t k = 0; k < 5; ++k) counts[k] = 0;
  int32_t p = centre;
  while (p >= 0 && dark(p)) {
    ++counts[2];
    --p;
  }
  if (p < 0) return false;
  while (p >= 0 && !dark(p)) {
    if (++counts[1] > light_limit) return false;
    --p;
  }
  if (p < 0) return false;
  while (p >= 0 && dark(p)) {
    if (++counts[0] > outer_limit) return false;
    --p;
  }
  p = centre + 1;
  while (p < length && dark(p)) {
    ++counts[2];
    ++p;
  }
  if (p >= length) return false;
  while (p < length && !dark(p)) {
    if (++counts[3] >= light_limit) return false;
    ++p;
  }
  if (p >= length) return false;
  while (p < length && dark(p)) {
    if (++counts[4] >= outer_limit) return false;
    ++p;
  }
  *end = p;
  return true;
}

// The centre of the core in continuous coordinates (pixel i covers
// [i, i + 1)), from the position after a counted run set.
inline float FiveRunCoreCentre(int32_t end, const int32_t counts[5]) {
  return static_cast<float>(end - counts[4] - counts[3]) - counts[2] / 2.0f;
}

// Candidate indexes ordered by centre y. A detection can merge only into a
// candidate within its own size of it vertically, so it looks at that band
// instead of at every candidate: an image tiled with finder-like blobs holds
// hundreds of thousands of them, and comparing each detection with all
// would take time growing with the square of their number.
class FinderBandIndex {
 public:
  static constexpr size_t kNone = ~size_t{0};

  // The smallest index, among those added with a centre y within `reach` of
  // `y`, for which `matches(index)` holds; kNone when there is none. The
  // band is a little wider than `reach`, so rounding cannot drop a candidate
  // that an exact test in `matches` accepts.
  template <typename Matches>
  size_t FirstMatch(float y, float reach, const Matches& matches) const {
    const float margin = reach + 1 + std::fabs(y) * 1e-5f;
    size_t first = kNone;
    for (auto it = by_y_.lower_bound(y - margin); it != by_y_.end() && it->first <= y + margin;
         ++it) {
      if (it->second < first && matches(it->second)) first = it->second;
    }
    return first;
  }

  void Add(float y, size_t index) { by_y_.emplace(y, index); }

 private:
  std::multimap<float, size_t> by_y_;
};

}  // namespace barcode

#endif  // BARCODE_COMMON_FINDER_SEARCH_H_
