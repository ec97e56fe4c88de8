// A two-dimensional region with inclusive int64 bounds.
#ifndef BASE_IMAGE_REGION_H_
#define BASE_IMAGE_REGION_H_

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>

#include "base/logging.h"
#include "base/range.h"

namespace base {

struct ImageRegion;
// The short form "(left,right:top,bottom)".
inline std::ostream& operator<<(std::ostream& os, const ImageRegion& r);

struct ImageRegion {
  // The empty region (0, -1, 0, -1).
  ImageRegion() = default;
  ImageRegion(int64_t left_in, int64_t right_in, int64_t top_in, int64_t bottom_in)
      : left(left_in), right(right_in), top(top_in), bottom(bottom_in) {}

  // A region is invalid when either axis ends before it starts.
  bool IsValid() const { return right >= left && bottom >= top; }

  // (left, right) and (top, bottom) as 32-bit ranges (the low 32 bits of each
  // bound); fatal "left <= right" / "top <= bottom" when that axis is empty.
  Range XRange() const {
    CHECK_LE(left, right) << ToString();
    return Range(static_cast<int32_t>(left), static_cast<int32_t>(right));
  }
  Range YRange() const {
    CHECK_LE(top, bottom) << ToString();
    return Range(static_cast<int32_t>(top), static_cast<int32_t>(bottom));
  }

  // True when the two regions share a pixel; fatal "Check failed: IsValid() "
  // or "Check failed: other.IsValid() " (with that region's long form) when
  // either is invalid, this one checked first.
  bool DoesIntersect(const ImageRegion& other) const {
    CHECK(IsValid()) << ToString();
    CHECK(other.IsValid()) << other.ToString();
    return std::max(left, other.left) <= std::min(right, other.right) &&
           std::max(top, other.top) <= std::min(bottom, other.bottom);
  }
  // The same test on two operands.
  static bool Overlaps(const ImageRegion& a, const ImageRegion& b) { return a.DoesIntersect(b); }

  // Whether `other` lies inside this region. Both must be valid ("IsValid()"
  // for this one, "other.IsValid()" for the other, each followed by the
  // offending region).
  bool DoesInclude(const ImageRegion& other) const {
    CHECK(IsValid()) << *this;
    CHECK(other.IsValid()) << other;
    return XRange().Contains(other.XRange()) && YRange().Contains(other.YRange());
  }

  // Wholly right of `other` in x: this region starts after other's right end.
  bool IsRightOf(const ImageRegion& other) const { return left > other.right; }

  // The long form "left=0, right=63, top=0, bottom=31".
  std::string ToString() const {
    return "left=" + std::to_string(left) + ", right=" + std::to_string(right) +
           ", top=" + std::to_string(top) + ", bottom=" + std::to_string(bottom);
  }

  bool operator==(const ImageRegion& o) const {
    return left == o.left && right == o.right && top == o.top && bottom == o.bottom;
  }
  bool operator!=(const ImageRegion& o) const { return !(*this == o); }

  int64_t left = 0;
  int64_t right = -1;
  int64_t top = 0;
  int64_t bottom = -1;
};

// Per axis the overlap of the two regions' ranges; (0, -1) on an axis where
// they share nothing (an empty axis shares nothing).
inline ImageRegion Intersect(const ImageRegion& a, const ImageRegion& b) {
  ImageRegion result;
  const int64_t left = std::max(a.left, b.left), right = std::min(a.right, b.right);
  if (left <= right) result.left = left, result.right = right;
  const int64_t top = std::max(a.top, b.top), bottom = std::min(a.bottom, b.bottom);
  if (top <= bottom) result.top = top, result.bottom = bottom;
  return result;
}

// The short form "(left,right:top,bottom)" of log lines.
inline std::ostream& operator<<(std::ostream& os, const ImageRegion& r) {
  return os << "(" << r.left << "," << r.right << ":" << r.top << "," << r.bottom << ")";
}

}  // namespace base

#endif  // BASE_IMAGE_REGION_H_
