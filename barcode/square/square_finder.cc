/*
 * Finds five-run finder patterns in an image and returns their centres and sizes. Each row's runs
 * are scanned for the wanted proportions, and a hit is confirmed down the core's column and then
 * along the row through the refined centre. Detections that pass go to MergeOrAppend, which adds a
 * vote to a known finder or records a new one. After the last row, SelectFinders thins out a list
 * of nine or more.
 */
#include "barcode/square/square_finder.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <utility>

#include "barcode/common/finder_search.h"

namespace barcode {

namespace {

// Summed in 64 bits so that five long runs cannot overflow.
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

// The finders so far, indexed by centre y.
struct FinderIndex {
  // `bands` refers to entries of this vector by position, so it may only grow while detections are
  // being merged. Sorting and erasing must wait until the scan is over.
  std::vector<SquareFinder> finders;
  FinderBandIndex bands;
};

void MergeOrAppend(float x, float y, float size, FinderIndex* index) {
  // A finder of size 4 at (40, 30) takes the vote of a detection of size 4.5 at (41, 31). The
  // allowance of 1 in size difference helps finders smaller than one pixel per unit.
  const size_t first = index->bands.FirstMatch(y, size, [&](size_t i) {
    const SquareFinder& f = index->finders[i];
    const float size_difference = std::fabs(f.size - size);
    return std::fabs(f.x - x) <= f.size && std::fabs(f.y - y) <= size &&
           (size_difference <= f.size || size_difference <= 1);
  });
  if (first != FinderBandIndex::kNone) {
    // The first detection keeps the position; later ones only vote.
    index->finders[first].hits += 1;
    return;
  }
  index->bands.Add(y, index->finders.size());
  index->finders.push_back(SquareFinder{x, y, size, 1});
}

// Keeps finders of a common size, the most often seen first, at most 8.
void SelectFinders(std::vector<SquareFinder>* finders) {
  // Squared votes keep stray detections from shifting the common size: size 4 with 10 hits and
  // size 8 with 1 hit average 408 / 101, about 4.04.
  double weighted = 0, weights = 0;
  for (const SquareFinder& f : *finders) {
    weighted += static_cast<double>(f.size) * f.hits * f.hits;
    weights += static_cast<double>(f.hits) * f.hits;
  }
  const float g = static_cast<float>(weighted / weights);
  double variance = 0;
  for (const SquareFinder& f : *finders) variance += (f.size - g) * (f.size - g);
  const float sigma = static_cast<float>(std::sqrt(variance / finders->size()));
  // Largest deviation first, as the prefix removal below requires.
  std::stable_sort(finders->begin(), finders->end(),
                   [g](const SquareFinder& a, const SquareFinder& b) {
                     return std::fabs(a.size - g) > std::fabs(b.size - g);
                   });
  // The floor of a fifth of g keeps near-equal sizes together when sigma is tiny: for g = 4,
  // deviations up to 0.8 always stay.
  const float limit = std::max(0.2f * g, sigma);
  // Sorted by deviation, so the outliers are a prefix.
  size_t drop = 0;
  while (finders->size() - drop > 4 && std::fabs((*finders)[drop].size - g) > limit) ++drop;
  finders->erase(finders->begin(), finders->begin() + drop);
  if (finders->size() < 4) return;
  double sizes = 0;
  for (const SquareFinder& f : *finders) sizes += f.size;
  const float mean = static_cast<float>(sizes / finders->size());
  // Votes rank first, and closeness to the survivors' mean size settles ties. This order decides
  // who stays when the list is cut to eight.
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
    // `e` stays odd, on the dark runs, because a rejected pattern advances it by two. Its last
    // dark runs may begin the next finder.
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
      // The last dark run's start less the light run before it is the core's end; half the core's
      // width back is its centre. With the last run at 32, light 6 and core 6: 32 - 6 - 3 = 23.
      const int32_t column =
          static_cast<int32_t>(static_cast<float>(runs.starts[e + 4] - w[3]) - w[2] / 2.0f);
      int32_t counts[5];
      int32_t end = 0;
      const auto column_dark = [&image, column](int32_t y) { return image.Get(column, y); };
      // The column's total must differ from the row's by less than two fifths: for 28 pixels, by
      // at most 11. The column bounds are tested first because the check reads pixels there.
      if (column < 0 || column >= width ||
          !CrossCheckFiveRuns(column_dark, i, height, light_limit, outer_limit, counts, &end) ||
          std::llabs(Sum(counts) - total) * 5 >= 2 * total || !rules.ratio(counts)) {
        e += 2;
        continue;
      }
      const float y = FiveRunCoreCentre(end, counts);
      const int32_t row = static_cast<int32_t>(y);
      const auto row_dark = [&image, row](int32_t x) { return image.Get(x, row); };
      // Row i may cross the core off centre, so the pattern is measured again along the row at the
      // refined y. The tolerance is tighter here, under a fifth: at most 5 pixels for 28.
      if (!CrossCheckFiveRuns(row_dark, column, width, light_limit, outer_limit, counts, &end) ||
          std::llabs(Sum(counts) - total) * 5 >= total || !rules.ratio(counts)) {
        e += 2;
        continue;
      }
      const float x = FiveRunCoreCentre(end, counts);
      MergeOrAppend(x, y, static_cast<float>(total) / 7, &index);
      // Skips the five matched runs and the light run after them, landing on the next dark run.
      e += 6;
    }
  }
  std::vector<SquareFinder>& finders = index.finders;
  if (finders.size() >= 9) SelectFinders(&finders);
  // `finders` is a reference to a member, so without the move the vector would be copied.
  return std::move(finders);
}

}  // namespace barcode
