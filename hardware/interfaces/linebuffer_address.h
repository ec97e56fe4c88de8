// Abstract line-buffer addressing on the host. In abstract mode readers and
// writers of a line buffer use image coordinates; the hardware folds every
// coordinate outside the image back into it by the padding method, and along
// x a bit field of the coordinate selects the slice (line-buffer pool) that
// holds it. These functions reproduce that arithmetic. Axis 0 is x (bounds
// left and right of the padding region, slicing in force); axis 1 is y (top
// and bottom, never sliced). Only the low 32 bits of each region bound count.
// Every violated precondition is a fatal check.
#ifndef HARDWARE_INTERFACES_LINEBUFFER_ADDRESS_H_
#define HARDWARE_INTERFACES_LINEBUFFER_ADDRESS_H_

#include <cstdint>
#include <ostream>

#include "base/image_region.h"
#include "base/range.h"

namespace hardware {

enum PaddingMethod : int32_t {
  DO_NOT_PAD = 0,
  CONSTANT = 1,
  PERIODIC = 2,
  SYMMETRIC = 3,
  MIRROR_IMAGE = 4,
  MIRROR_INTERIOR = 5,
  REPEAT_IMAGE = 6,
};

struct PaddingParameter {
  PaddingMethod method = DO_NOT_PAD;
  // The constant for CONSTANT, the period for PERIODIC and SYMMETRIC.
  int32_t value_or_period = 0;
  // The image in abstract coordinates.
  base::ImageRegion padding_region;
};

// "no_pad", "constant", ... "repeat_image"; fatal "Unreachable code " for an
// unknown method.
const char* PaddingMethodName(int32_t method);

// "periodic(4) padding_region (0,9:0,9)"; fatal for an unknown method.
std::ostream& operator<<(std::ostream& os, const PaddingParameter& padding);

struct LinebufferAddress {
  int32_t pool_id = 0;
  int32_t lb_id = 0;
  int32_t ptr_id = 0;
  // Bits of the slice id inside an x coordinate; 0: not sliced.
  int32_t slice_id_width = 0;
  // Lowest slice-id bit; 2^slice_id_lsb consecutive x coordinates (a slice
  // unit) lie in one slice.
  int32_t slice_id_lsb = 0;
  PaddingParameter padding;
};

// "[pool:lb:ptr]", or "[pool:lb:ptr:width:lsb]" for a sliced address.
std::ostream& operator<<(std::ostream& os, const LinebufferAddress& address);

// Consecutive abstract coordinates that read consecutive image coordinates.
struct AddressRun {
  int32_t coordinate = 0;  // Image coordinate read by the first of them.
  bool reversed = false;   // Image coordinates decrease (a mirrored stretch).
  int32_t length = 0;
  int32_t repeat = 1;  // The run is read this many times in a row (periodic padding).

  bool operator==(const AddressRun& o) const {
    return coordinate == o.coordinate && reversed == o.reversed && length == o.length &&
           repeat == o.repeat;
  }
};
std::ostream& operator<<(std::ostream& os, const AddressRun& run);

// 0 for DO_NOT_PAD and CONSTANT, value_or_period for PERIODIC and SYMMETRIC;
// fatal "Unreachable code " for any other method.
int32_t GetPaddingPeriod(const PaddingParameter& padding);

// The run that starts at abstract `coordinate`, at most `max_length` long.
// Fatal "Unimplemented code " for a coordinate outside the region under
// SYMMETRIC or an unknown method.
AddressRun MapAbstractCoordinate(const LinebufferAddress& address, int axis, int32_t coordinate,
                                 bool reversed, int32_t max_length);
// Shortens `length` so that the run from `coordinate` stays in one slice unit.
int32_t LimitRunToSliceUnit(const LinebufferAddress& address, int axis, int32_t coordinate,
                            bool reversed, int32_t length);
// The forward run from abstract `coordinate`, cut at slice-unit boundaries.
AddressRun MapAbstractRun(const LinebufferAddress& address, int axis, int32_t coordinate,
                          int32_t max_length);

// Slice of an abstract x coordinate, or of a mapped run's coordinate.
int32_t GetSliceId(const LinebufferAddress& address, int32_t abstract_x);
int32_t GetSliceId(const LinebufferAddress& address, const AddressRun& run);

// Coordinate inside its slice's own buffer of an abstract coordinate, or of a
// mapped run's coordinate; outside the region it is extrapolated from the
// nearest edge.
int32_t GetLocalCoordinate(const LinebufferAddress& address, int axis, int32_t abstract);
int32_t GetLocalCoordinate(const LinebufferAddress& address, int axis, const AddressRun& run);

// The local coordinate at which the data of `slice_id` continues from the
// coordinate (abstract, or a mapped run's).
int32_t GetLocalCoordinateOnSlice(const LinebufferAddress& address, int axis, int32_t abstract,
                                  int32_t slice_id);
int32_t GetLocalCoordinateOnSlice(const LinebufferAddress& address, int axis, const AddressRun& run,
                                  int32_t slice_id);

// A reversed run as the forward run over the same coordinates.
AddressRun NormalizeRun(const AddressRun& run);

// Hull of the local coordinates on `slice_id` read by the abstract interval
// [min, max] of `axis`; empty when the slice holds none of them. Needs
// max >= min.
base::Range ComputeBufferRange(const LinebufferAddress& address, int axis, int32_t min, int32_t max,
                               int32_t slice_id);

// The region of local buffer coordinates on `slice_id` that the abstract
// `region` reads; an invalid region comes back unchanged.
base::ImageRegion ClampImageRegion(const LinebufferAddress& address,
                                   const base::ImageRegion& region, int32_t slice_id);

}  // namespace hardware

#endif  // HARDWARE_INTERFACES_LINEBUFFER_ADDRESS_H_
