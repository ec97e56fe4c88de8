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
  // malformed and fails the check.
  int64_t length() const {
    const int64_t length = int64_t{end} - start + 1;
    CHECK_GE(length, 0);
    return length;
  }
  int64_t GetLength() const { return length(); }
  bool IsEmpty() const { return length() == 0; }
  // Not empty (a malformed range fails the length check).
  bool IsValid() const { return !IsEmpty(); }

  // True when both ranges are non-empty and share at least one value; both
  // lengths are checked.
  bool Overlaps(const Range& other) const {
    if (IsEmpty() || other.IsEmpty()) return false;
    return start < other.start ? end >= other.start : other.end >= start;
  }

  // `value` moved into the range; fatal "Check failed: IsValid() " when the
  // range is empty.
  int32_t Clamp(int32_t value) const {
    CHECK(IsValid());
    return std::max(start, std::min(value, end));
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

// "(start:end)", the form of every log line that shows a range.
inline std::ostream& operator<<(std::ostream& os, const Range& r) {
  return os << "(" << r.start << ":" << r.end << ")";
}

}  // namespace base

#endif  // BASE_RANGE_H_
