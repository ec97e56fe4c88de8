#include "barcode/square/square_finder.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <map>
#include <utility>

namespace barcode {

namespace {

// Counts the five runs through position `centre` of a line of `length`
// pixels whose darkness `dark(p)` gives: from `centre` backwards the core,
// the inner light run and the outer dark run; from centre + 1 onwards the
// core again, the other light run and the other dark run. Fails when a run
// before the outer ones reaches an end of the line or a run grows beyond its
// limit. On success `end` is the position after the last outer dark pixel.
template <typename Dark>
bool CrossCheck(const Dark& dark, int32_t centre, int32_t length, int32_t light_limit,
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

int64_t Sum(const int32_t counts[5]) {
  int64_t total = 0;
  for (int32_t k = 0; k < 5; ++k) total += counts[k];
  return total;
}

// factor * width, saturated: the scans never count past a line's length.
int32_t Limit(int32_t factor, int32_t width) {
  return static_cast<int32_t>(
      std::min<int64_t>(std::numeric_limits<int32_t>::max(), int64_t{factor} * width));
}

// The centre of the core in continuous coordinates, from the position after
// the run set.
float CoreCentre(int32_t end, const int32_t counts[5]) {
  return static_cast<float>(end - counts[4] - counts[3]) - counts[2] / 2.0f;
}

// The finders so far, with their indexes ordered by centre y: a detection
// can only merge into one within its own size of it vertically, so each
// looks at that band rather than at every finder (an image tiled with
// finder-like blobs holds hundreds of thousands).
struct FinderIndex {
  std::vector<SquareFinder> finders;
  std::multimap<float, size_t> by_y;
};

void MergeOrAppend(float x, float y, float size, FinderIndex* index) {
  // A little wider than the band, so rounding cannot drop a finder the
  // exact test below accepts.
  const float margin = size + 1 + std::fabs(y) * 1e-5f;
  size_t first = index->finders.size();
  for (auto it = index->by_y.lower_bound(y - margin);
       it != index->by_y.end() && it->first <= y + margin; ++it) {
    const SquareFinder& f = index->finders[it->second];
    const float size_difference = std::fabs(f.size - size);
    if (it->second < first && std::fabs(f.x - x) <= f.size && std::fabs(f.y - y) <= size &&
        (size_difference <= f.size || size_difference <= 1)) {
      first = it->second;
    }
  }
  if (first < index->finders.size()) {
    // The first detection keeps the position; later ones only vote.
    index->finders[first].hits += 1;
    return;
  }
  index->by_y.emplace(y, index->finders.size());
  index->finders.push_back(SquareFinder{x, y, size, 1});
}

// Keeps finders of a common size, the most often seen first, at most 8.
void SelectFinders(std::vector<SquareFinder>* finders) {
  double weighted = 0, weights = 0;
  for (const SquareFinder& f : *finders) {
    weighted += static_cast<double>(f.size) * f.hits * f.hits;
    weights += static_cast<double>(f.hits) * f.hits;
  }
  const float g = static_cast<float>(weighted / weights);
  double variance = 0;
  for (const SquareFinder& f : *finders) variance += (f.size - g) * (f.size - g);
  const float sigma = static_cast<float>(std::sqrt(variance / finders->size()));
  std::stable_sort(finders->begin(), finders->end(),
                   [g](const SquareFinder& a, const SquareFinder& b) {
                     return std::fabs(a.size - g) > std::fabs(b.size - g);
                   });
  const float limit = std::max(0.2f * g, sigma);
  // Sorted by deviation, so the outliers are a prefix.
  size_t drop = 0;
  while (finders->size() - drop > 4 && std::fabs((*finders)[drop].size - g) > limit) ++drop;
  finders->erase(finders->begin(), finders->begin() + drop);
  if (finders->size() < 4) return;
  double sizes = 0;
  for (const SquareFinder& f : *finders) sizes += f.size;
  const float mean = static_cast<float>(sizes / finders->size());
  std::stable_sort(finders->begin(), finders->end(),
                   [mean](const SquareFinder& a, const SquareFinder& b) {
                     if (a.hits != b.hits) return a.hits > b.hits;
                     return std::fabs(a.size - mean) < std::fabs(b.size - mean);
                   });
  if (finders->size() > 8) finders->resize(8);
}

}  // namespace

std::vector<SquareFinder> FindSquareFinders(const RunLengthImage& image,
                                            const SquareFinderRules& rules) {
  FinderIndex index;
  const int32_t width = image.width, height = image.height;
  if (width <= 0 || height <= 0 || image.row_runs.size() < static_cast<size_t>(height) ||
      image.bits.size() < static_cast<size_t>(height) * image.stride) {
    return {};
  }
  for (int32_t i = 0; i < height; ++i) {
    const RunList& runs = image.row_runs[i];
    if (runs.index < 0) continue;
    const int32_t n = static_cast<int32_t>(std::min(runs.lengths.size(), runs.starts.size()));
    int32_t e = 1;
    while (e + 4 < n) {
      const int32_t* w = &runs.lengths[e];
      if (!rules.ratio(w)) {
        e += 2;
        continue;
      }
      const int64_t total = Sum(w);
      const int32_t c = w[2];
      const int32_t light_limit = Limit(rules.light_limit_factor, c);
      const int32_t outer_limit = Limit(rules.outer_limit_factor, c);
      const int32_t column =
          static_cast<int32_t>(static_cast<float>(runs.starts[e + 4] - w[3]) - w[2] / 2.0f);
      int32_t counts[5];
      int32_t end = 0;
      const auto column_dark = [&image, column](int32_t y) { return image.Get(column, y); };
      if (column < 0 || column >= width ||
          !CrossCheck(column_dark, i, height, light_limit, outer_limit, counts, &end) ||
          std::llabs(Sum(counts) - total) * 5 >= 2 * total || !rules.ratio(counts)) {
        e += 2;
        continue;
      }
      const float y = CoreCentre(end, counts);
      const int32_t row = static_cast<int32_t>(y);
      const auto row_dark = [&image, row](int32_t x) { return image.Get(x, row); };
      if (!CrossCheck(row_dark, column, width, light_limit, outer_limit, counts, &end) ||
          std::llabs(Sum(counts) - total) * 5 >= total || !rules.ratio(counts)) {
        e += 2;
        continue;
      }
      const float x = CoreCentre(end, counts);
      MergeOrAppend(x, y, static_cast<float>(total) / 7, &index);
      e += 6;
    }
  }
  std::vector<SquareFinder>& finders = index.finders;
  if (finders.size() >= 9) SelectFinders(&finders);
  return std::move(finders);
}

}  // namespace barcode
