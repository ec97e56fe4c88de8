/*
 * Splits the disparity codes into overlapping bands around the in-focus range. The index searches
 * turn radius thresholds into codes; MakeBandList cuts the middle range, extends it down and up,
 * drops the surplus and stretches the ends to 0 and 255.
 */
#include "finish_raw/portrait_mode/rendering/ipu/band_list.h"

#include <algorithm>

namespace lumiform {
namespace depth_blur {
namespace {

constexpr int kMaxBands = 5;

int ClampCode(int v) { return std::min(std::max(v, 0), 255); }

}  // namespace

int LowerIndex(const float radii[256], float t) {
  if (radii[0] > t) return 0;
  if (radii[255] < t) return 256;
  int u = 0;
  while (u < 256 && radii[u] <= t) ++u;
  // For radii d - 100 the scan for -3 stops at 98 and steps back to the exact match 97; for -2.5
  // it also stops at 98, which is then the answer.
  return radii[u - 1] == t ? u - 1 : u;
}

int UpperIndex(const float radii[256], float t) {
  if (radii[0] > t) return -1;
  if (radii[255] < t) return 255;
  int l = 0;
  while (l < 256 && radii[l] < t) ++l;
  return radii[l] == t ? l : l - 1;
}

BandList MakeBandList(const float radii[256]) {
  const int a = LowerIndex(radii, -3.0f), b = LowerIndex(radii, -2.75f);
  const int c = UpperIndex(radii, 2.75f), d = UpperIndex(radii, 3.0f);
  BandList list;
  std::vector<Band>& bands = list.bands;

  const int span = c - b;
  int n = static_cast<int>(span / 51.0);
  if (n < 0) ++n;
  // An odd count gives the split a centre band at n / 2: a span of 69 gives 1 band, 255 gives 5.
  n |= 1;
  const int falloff = d - c;
  for (int j = 0; j < n; ++j) {
    const int lo = static_cast<int>(static_cast<float>(span) * j / n + b);
    const int hi = static_cast<int>(static_cast<float>(span) * (j + 1) / n + b);
    bands.push_back(
        {ClampCode(lo - falloff), ClampCode(lo), ClampCode(hi), ClampCode(hi + falloff)});
  }
  bands.front().hard_min = a;
  bands.front().soft_min = b;
  bands.back().soft_max = c;
  bands.back().hard_max = d;
  list.background_count = n / 2;

  for (int s = b; s >= 1; s -= 51) {
    const Band first = bands.front();
    // The new band fades out over the codes where its neighbour fades in. With b = 93 the first
    // one starts at 29, 42 and the next at 0, 0.
    bands.insert(bands.begin(), {ClampCode(static_cast<int>(s - 63.75f)), ClampCode(s - 51),
                                 ClampCode(first.hard_min), ClampCode(first.soft_min)});
    ++list.background_count;
  }
  while (bands.back().soft_max <= 254) {
    const Band last = bands.back();
    const int s = last.soft_max;
    bands.push_back({ClampCode(last.soft_max), ClampCode(last.hard_max), ClampCode(s + 51),
                     ClampCode(static_cast<int>(s + 63.75f))});
  }

  // Removing a front band shifts the indices, so background_count drops with it. With at most one
  // band beyond that index the front goes; otherwise the two ends alternate.
  for (int excess = static_cast<int>(bands.size()) - kMaxBands; excess >= 1; --excess) {
    const int count = static_cast<int>(bands.size());
    if (list.background_count == 0) {
      bands.pop_back();
    } else if (count - 2 <= list.background_count || excess % 2 == 1) {
      bands.erase(bands.begin());
      --list.background_count;
    } else {
      bands.pop_back();
    }
  }
  bands.front().hard_min = 0;
  bands.front().soft_min = 0;
  bands.back().soft_max = 255;
  bands.back().hard_max = 255;
  return list;
}

}  // namespace depth_blur
}  // namespace lumiform
