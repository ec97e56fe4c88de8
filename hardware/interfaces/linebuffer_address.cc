#include "hardware/interfaces/linebuffer_address.h"

#include <algorithm>
#include <limits>

#include "base/logging.h"

namespace hardware {
namespace {

constexpr int32_t kUnbounded = std::numeric_limits<int32_t>::max();

// One axis of the padding region with the slice fields in force on it.
struct Axis {
  int32_t min;
  int32_t max;
  int32_t width;
  int32_t lsb;
  bool is_x;
};

Axis GetAxis(const LinebufferAddress& address, int axis) {
  const base::ImageRegion& r = address.padding.padding_region;
  if (axis == 0) {
    // The slice id must fit the coordinate; wider fields would make the
    // shifts below undefined.
    CHECK_GE(address.slice_id_width, 0);
    CHECK_GE(address.slice_id_lsb, 0);
    CHECK_LE(address.slice_id_width + address.slice_id_lsb, 31);
    return {static_cast<int32_t>(r.left), static_cast<int32_t>(r.right), address.slice_id_width,
            address.slice_id_lsb, true};
  }
  return {static_cast<int32_t>(r.top), static_cast<int32_t>(r.bottom), 0, 0, false};
}

int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(
      std::min<int64_t>(std::max<int64_t>(v, std::numeric_limits<int32_t>::min()), kUnbounded));
}

// Slice id of a coordinate inside the region.
int32_t SliceBits(const Axis& a, int32_t c) { return (c >> a.lsb) & ((1 << a.width) - 1); }

// Local coordinate of a coordinate inside the region: its slice bits removed.
int32_t LocalBits(const Axis& a, int32_t b) {
  if (!a.is_x) return b;
  // The high part shifts back in unsigned arithmetic: padded regions start
  // at negative coordinates, and a negative value must not be shifted left.
  const uint32_t high = static_cast<uint32_t>(b >> (a.width + a.lsb)) << a.lsb;
  return (b & ((1 << a.lsb) - 1)) | static_cast<int32_t>(high);
}

}  // namespace

const char* PaddingMethodName(int32_t method) {
  static const char* const kNames[] = {"no_pad",      "constant",     "periodic",
                                       "symmetric",   "mirror_image", "mirror_interior",
                                       "repeat_image"};
  if (method < DO_NOT_PAD || method > REPEAT_IMAGE) {
    LOG(FATAL) << "Unreachable code ";
  }
  return kNames[method];
}

std::ostream& operator<<(std::ostream& os, const PaddingParameter& padding) {
  const base::ImageRegion& r = padding.padding_region;
  return os << PaddingMethodName(padding.method) << "(" << padding.value_or_period
            << ") padding_region (" << r.left << "," << r.right << ":" << r.top << "," << r.bottom
            << ")";
}

std::ostream& operator<<(std::ostream& os, const LinebufferAddress& address) {
  os << "[" << address.pool_id << ":" << address.lb_id << ":" << address.ptr_id;
  if (address.slice_id_width != 0) {
    os << ":" << address.slice_id_width << ":" << address.slice_id_lsb;
  }
  return os << "]";
}

std::ostream& operator<<(std::ostream& os, const AddressRun& run) {
  return os << "(" << run.coordinate << (run.reversed ? ", reversed, " : ", forward, ")
            << run.length << ", " << run.repeat << ")";
}

int32_t GetPaddingPeriod(const PaddingParameter& padding) {
  switch (padding.method) {
    case DO_NOT_PAD:
    case CONSTANT:
      return 0;
    case PERIODIC:
    case SYMMETRIC:
      return padding.value_or_period;
    default:
      break;
  }
  LOG(FATAL) << "Unreachable code ";
  return 0;
}

AddressRun MapAbstractCoordinate(const LinebufferAddress& address, int axis, int32_t coordinate,
                                 bool reversed, int32_t max_length) {
  const PaddingMethod method = address.padding.method;
  if (method == DO_NOT_PAD || method == CONSTANT) {
    return {coordinate, reversed, max_length, 1};
  }
  const Axis a = GetAxis(address, axis);
  const int64_t l = a.min;
  const int64_t h = a.max;
  int64_t e = coordinate;
  if (e >= l && e <= h) {
    const int64_t room = reversed ? e - l + 1 : h - e + 1;
    return {coordinate, reversed, Clamp32(std::min<int64_t>(room, max_length)), 1};
  }
  if (method == PERIODIC) {
    const int64_t o = GetPaddingPeriod(address.padding);
    if (e < l) {
      const int64_t d = l - e;
      const int64_t q = o == 0 ? 0 : d / o;
      const int64_t r = d - q * o;
      if (r == 0) return {Clamp32(l), reversed, Clamp32(o), Clamp32(q)};
      return {Clamp32(l + o - r), reversed, Clamp32(r), 1};
    }
    // Without a period nothing repeats above the region: every coordinate
    // reads itself (dividing by the period here would fault, and the general
    // rule would give a run of negative length).
    if (o == 0) return {coordinate, reversed, max_length, 1};
    const int64_t d = e - 1 - h;
    const int64_t q = d / o;
    const int64_t r = d - q * o;
    if (r == 0) {
      const int64_t n = max_length / o;
      if (n != 0) return {Clamp32(h + 1 - o), reversed, Clamp32(o), Clamp32(n)};
      return {Clamp32(h + 1 - o), reversed, max_length, 1};
    }
    return {Clamp32(h + 1 - o + r), reversed, Clamp32(o - r), 1};
  }
  if (method != MIRROR_IMAGE && method != MIRROR_INTERIOR && method != REPEAT_IMAGE) {
    LOG(FATAL) << "Unimplemented code ";
  }
  // Folding needs a region to fold into; an inverted one never takes the
  // coordinate in.
  const int32_t a_abstract_min = a.min;
  const int32_t a_abstract_max = a.max;
  CHECK_GE(a_abstract_max, a_abstract_min);
  const int64_t w = h - l + 1;
  if (method == MIRROR_INTERIOR && w == 1) {
    // Mirroring about a single pixel never leaves it: every coordinate reads
    // it (the folds below would bounce between its two neighbours forever).
    return {Clamp32(l), reversed, std::min(max_length, 1), 1};
  }
  // Two mirrorings (or one repeat) move a far coordinate a whole period
  // closer and leave its direction as it was. Skip those rounds in one step,
  // stopping while the coordinate is still on the stretch that the folds one
  // at a time would pass through, so that the last folds (and the direction
  // they give at the edges) are exactly theirs.
  int64_t period, below, above;
  if (method == MIRROR_IMAGE) {
    period = 2 * w;
    below = 2 * l - 1 - h;
    above = 2 * h + 1 - l;
  } else if (method == MIRROR_INTERIOR) {
    period = 2 * (w - 1);
    below = 2 * l - h;
    above = 2 * h - l;
  } else {
    period = w;
    below = l;
    above = h;
  }
  if (e < below) {
    e += (below - 1 - e) / period * period;
  } else if (e > above) {
    e -= (e - above - 1) / period * period;
  }
  while (e < l || e > h) {
    if (e < l) {
      if (method == MIRROR_IMAGE) {
        e = 2 * l - e - 1;
        reversed = !reversed;
      } else if (method == MIRROR_INTERIOR) {
        e = 2 * l - e;
        reversed = !reversed;
      } else {
        e += w;
      }
    } else {
      if (method == MIRROR_IMAGE) {
        e = 2 * h - e + 1;
        reversed = !reversed;
      } else if (method == MIRROR_INTERIOR) {
        e = 2 * h - e;
        reversed = !reversed;
      } else {
        e -= w;
      }
    }
  }
  const int64_t room = reversed ? e - l + 1 : h - e + 1;
  return {static_cast<int32_t>(e), reversed, Clamp32(std::min<int64_t>(room, max_length)), 1};
}

int32_t LimitRunToSliceUnit(const LinebufferAddress& address, int axis, int32_t coordinate,
                            bool reversed, int32_t length) {
  const Axis a = GetAxis(address, axis);
  const int64_t b = coordinate;
  const int64_t n = length;
  if (reversed) {
    if (b > a.max) {
      const int32_t m = LimitRunToSliceUnit(address, axis, a.max, reversed, length);
      if (m == kUnbounded) return length;
      return Clamp32(std::min<int64_t>(b - a.max + m, n));
    }
    if (a.width == 0) return length;
    const int64_t u = b & ~((int64_t{1} << a.lsb) - 1);
    if (u < a.min) return length;
    return Clamp32(std::min<int64_t>(b - u + 1, n));
  }
  if (b < a.min) {
    const int32_t m = LimitRunToSliceUnit(address, axis, a.min, reversed, length);
    if (m == kUnbounded) return length;
    return Clamp32(std::min<int64_t>(a.min - b + m, n));
  }
  if (a.width == 0) return length;
  const int64_t u = ((b >> a.lsb) + 1) << a.lsb;
  if (u > a.max) return length;
  return Clamp32(std::min<int64_t>(u - b, n));
}

AddressRun MapAbstractRun(const LinebufferAddress& address, int axis, int32_t coordinate,
                          int32_t max_length) {
  AddressRun r = MapAbstractCoordinate(address, axis, coordinate, false, max_length);
  const int32_t m = LimitRunToSliceUnit(address, axis, r.coordinate, r.reversed, r.length);
  if (m != r.length) r.repeat = 1;
  r.length = m;
  return r;
}

int32_t GetSliceId(const LinebufferAddress& address, const AddressRun& run) {
  const Axis a = GetAxis(address, 0);
  const int32_t x_abstract_min = a.min;
  const int32_t x_abstract_max = a.max;
  CHECK_GE(x_abstract_max, x_abstract_min);
  const int32_t c = run.coordinate;
  if (c > a.max) return GetSliceId(address, a.max);
  if (c < a.min) return GetSliceId(address, a.min);
  return SliceBits(a, c);
}

int32_t GetSliceId(const LinebufferAddress& address, int32_t abstract_x) {
  return GetSliceId(address, MapAbstractCoordinate(address, 0, abstract_x, false, 1));
}

int32_t GetLocalCoordinate(const LinebufferAddress& address, int axis, const AddressRun& run) {
  const Axis a = GetAxis(address, axis);
  const int32_t a_abstract_min = a.min;
  const int32_t a_abstract_max = a.max;
  CHECK_GE(a_abstract_max, a_abstract_min);
  const int32_t b = run.coordinate;
  if (b < a.min) {
    return Clamp32(int64_t{b} - a.min + GetLocalCoordinate(address, axis, a.min));
  }
  if (b > a.max) {
    return Clamp32(int64_t{b} - a.max + GetLocalCoordinate(address, axis, a.max));
  }
  return LocalBits(a, b);
}

int32_t GetLocalCoordinate(const LinebufferAddress& address, int axis, int32_t abstract) {
  return GetLocalCoordinate(address, axis,
                            MapAbstractCoordinate(address, axis, abstract, false, 1));
}

int32_t GetLocalCoordinateOnSlice(const LinebufferAddress& address, int axis, const AddressRun& run,
                                  int32_t slice_id) {
  const Axis a = GetAxis(address, axis);
  const int32_t a_abstract_min = a.min;
  const int32_t a_abstract_max = a.max;
  CHECK_GE(a_abstract_max, a_abstract_min);
  const int32_t c = run.coordinate;
  if (!a.is_x) return GetLocalCoordinate(address, axis, run);
  const int32_t own_slice = GetSliceId(address, run);
  if (own_slice == slice_id) return GetLocalCoordinate(address, axis, run);
  if (c < a.min) return GetLocalCoordinateOnSlice(address, axis, a.min, slice_id);
  if (c > a.max) return GetLocalCoordinateOnSlice(address, axis, a.max, slice_id);
  int32_t k = c >> (a.width + a.lsb);
  if (own_slice > slice_id) ++k;
  return static_cast<int32_t>(static_cast<uint32_t>(k) << a.lsb);
}

int32_t GetLocalCoordinateOnSlice(const LinebufferAddress& address, int axis, int32_t abstract,
                                  int32_t slice_id) {
  return GetLocalCoordinateOnSlice(
      address, axis, MapAbstractCoordinate(address, axis, abstract, false, 1), slice_id);
}

AddressRun NormalizeRun(const AddressRun& run) {
  if (!run.reversed) return run;
  return {run.coordinate - run.length + 1, false, run.length, run.repeat};
}

base::Range ComputeBufferRange(const LinebufferAddress& address, int axis, int32_t min, int32_t max,
                               int32_t slice_id) {
  const int32_t buffer_coordinate_min = min;
  const int32_t buffer_coordinate_max = max;
  CHECK_GE(buffer_coordinate_max, buffer_coordinate_min);
  base::Range result;
  // One run after the other until the interval is covered; a loop rather than
  // one call per run, since a long interval of short runs would exhaust the
  // stack.
  int64_t start = min;
  while (true) {
    const int32_t count = Clamp32(int64_t{max} - start + 1);
    const AddressRun r = MapAbstractRun(address, axis, static_cast<int32_t>(start), count);
    if (axis != 0 || GetSliceId(address, r) == slice_id) {
      const AddressRun s = NormalizeRun(r);
      const int32_t p = GetLocalCoordinateOnSlice(address, axis, s, slice_id);
      result.Union(base::Range(p, Clamp32(int64_t{p} + r.length - 1)));
    }
    const int64_t step = int64_t{r.length} * r.repeat;
    if (step > int64_t{max} - start) break;
    // A run that covers nothing (a negative period) would never finish.
    CHECK_GT(step, 0) << "address run does not advance";
    start += step;
  }
  return result;
}

base::ImageRegion ClampImageRegion(const LinebufferAddress& address,
                                   const base::ImageRegion& region, int32_t slice_id) {
  if (!region.IsValid()) return region;
  const base::Range x = ComputeBufferRange(address, 0, static_cast<int32_t>(region.left),
                                           static_cast<int32_t>(region.right), slice_id);
  const base::Range y = ComputeBufferRange(address, 1, static_cast<int32_t>(region.top),
                                           static_cast<int32_t>(region.bottom), slice_id);
  return base::ImageRegion(x.start, x.end, y.start, y.end);
}

}  // namespace hardware
