// A two-dimensional region with inclusive int64 bounds.
#ifndef BASE_IMAGE_REGION_H_
#define BASE_IMAGE_REGION_H_

#include <cstdint>
#include <ostream>

namespace base {

struct ImageRegion {
  // The empty region (0, -1, 0, -1).
  ImageRegion() = default;
  ImageRegion(int64_t left_in, int64_t right_in, int64_t top_in, int64_t bottom_in)
      : left(left_in), right(right_in), top(top_in), bottom(bottom_in) {}

  // A region is invalid when either axis ends before it starts.
  bool IsValid() const { return right >= left && bottom >= top; }

  bool operator==(const ImageRegion& o) const {
    return left == o.left && right == o.right && top == o.top && bottom == o.bottom;
  }
  bool operator!=(const ImageRegion& o) const { return !(*this == o); }

  int64_t left = 0;
  int64_t right = -1;
  int64_t top = 0;
  int64_t bottom = -1;
};

inline std::ostream& operator<<(std::ostream& os, const ImageRegion& r) {
  return os << "(" << r.left << "," << r.right << ":" << r.top << "," << r.bottom << ")";
}

}  // namespace base

#endif  // BASE_IMAGE_REGION_H_
