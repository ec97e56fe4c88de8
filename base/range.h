// A one-dimensional interval of int32 coordinates with inclusive bounds.
#ifndef BASE_RANGE_H_
#define BASE_RANGE_H_

#include <algorithm>
#include <cstdint>
#include <ostream>

#include "base/logging.h"

namespace base {

struct Range {
  // The empty range: start 0, end -1.
  Range() { CHECK(IsEmpty()); }
  Range(int32_t start_in, int32_t end_in) : start(start_in), end(end_in) {}

  // end - start + 1; a range whose end lies more than one below its start is
  // malformed and fails the check "length >= 0".
  int64_t GetLength() const {
    const int64_t length = int64_t{end} - start + 1;
    CHECK_GE(length, 0);
    return length;
  }
  int64_t length() const { return GetLength(); }
  bool IsEmpty() const { return GetLength() == 0; }

  // Whether the two closed intervals share at least one integer; an empty
  // range overlaps nothing. Both lengths are checked.
  bool Overlaps(const Range& other) const {
    if (IsEmpty()) return false;
    if (other.IsEmpty()) return false;
    if (start < other.start) return end >= other.start;
    return other.end >= start;
  }

  // Whether `other` lies inside this range. Both lengths are checked; an
  // empty range contains nothing (not even an empty range), and a non-empty
  // range contains every empty range.
  bool Contains(const Range& other) const {
    const bool this_empty = IsEmpty();
    const bool other_empty = other.IsEmpty();
    if (this_empty) return false;
    if (other_empty) return true;
    return other.start >= start && other.end <= end;
  }

  // Makes this range the hull of itself and `other`; an empty side takes the
  // other side unchanged.
  void Union(const Range& other) {
    const bool this_empty = IsEmpty();
    const bool other_empty = other.IsEmpty();
    if (this_empty) {
      *this = other;
    } else if (!other_empty) {
      start = std::min(start, other.start);
      end = std::max(end, other.end);
    }
  }

  bool operator==(const Range& o) const { return start == o.start && end == o.end; }
  bool operator!=(const Range& o) const { return !(*this == o); }

  int32_t start = 0;
  int32_t end = -1;
};

inline std::ostream& operator<<(std::ostream& os, const Range& r) {
  return os << "[" << r.start << ", " << r.end << "]";
}

}  // namespace base

#endif  // BASE_RANGE_H_
