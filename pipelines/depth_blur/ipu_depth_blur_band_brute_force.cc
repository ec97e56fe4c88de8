// The brute-force band blur on the IPU: the radius, kernel-total and
// distance tables on the host, then one cluster that computes the band
// weight, the premultiplied planes, the 8 x 8 window sums and the composite.
#include "pipelines/depth_blur/band_tables.h"
#include "pipelines/depth_blur/ipu_band_arguments.h"
#include "pipelines/depth_blur/ipu_band_twin.h"
#include "pipelines/depth_blur/ipu_depth_blur.h"
#include "pipelines/ipu_twin/twin_call.h"

// The cluster program and its size are defined elsewhere under unmangled C names, so these
// declarations must match those symbols exactly or linking fails. Both are handed over in
// cluster.program.
extern "C" const unsigned char cluster_program_ipu_DepthBlurBandBruteForceHalideFxp_cluster0[];
extern "C" const int32_t cluster_program_ipu_DepthBlurBandBruteForceHalideFxp_cluster0_size;

namespace {

using depth_blur::band_twin::BandArguments;
using depth_blur::band_twin::BandRegions;
using depth_blur::band_twin::Clamp;
using depth_blur::band_twin::ClampInto;
using depth_blur::band_twin::Unsigned;
using ipu_twin::Buffer;
using ipu_twin::ClampingRecord;
using ipu_twin::Cluster;
using ipu_twin::Int32;
using ipu_twin::Range;
using ipu_twin::Span;
using ipu_twin::TwinCall;

constexpr char kName[] = "ipu_DepthBlurBandBruteForceHalideFxp";

}  // namespace

// Works out the input regions, answers a bounds query early, fills three lookup tables on the
// host, uploads everything and runs one cluster that writes result. Every exit returns through
// call.End, so a new early return should do the same.
int ipu_DepthBlurBandBruteForceHalideFxp(
    void const* user_context, halide_buffer_t* image_, halide_buffer_t* disparity,
    halide_buffer_t* radius_lut, bool initialize_result, uint32_t initial_value,
    uint8_t band_falloff_min, uint8_t band_min, uint8_t band_max, uint8_t band_falloff_max,
    int16_t maximum_disk_radius, halide_buffer_t* previous_result, halide_buffer_t* result) {
  TwinCall call(const_cast<void*>(user_context), kName);
  const BandArguments band("image_", image_, disparity, radius_lut, previous_result, result);
  // Must stay ahead of the dimension reads below, which dereference these buffers.
  if (int e = band.NotNull(call)) return call.End(e);

  const halide_type_t u16(halide_type_uint, 16), i16(halide_type_int, 16);
  // Only the extents of image_ are read here. The clamps below take its coordinates to run from 0
  // to w - 1 and 0 to h - 1.
  const int32_t w = image_->dim[0].extent, h = image_->dim[1].extent;
  const halide_dimension_t* r = result->dim;
  // x1 and y1 are inclusive last coordinates, as are the other upper limits derived from them.
  const int32_t x0 = r[0].min, x1 = r[0].min + r[0].extent - 1;
  const int32_t y0 = r[1].min, y1 = r[1].min + r[1].extent - 1;
  // The window's clamped footprint around the output.
  const int32_t fx0 = Clamp(int64_t{x0} - 4, 0, w - 1), fy0 = Clamp(int64_t{y0} - 4, 0, h - 1);
  // The window reaches 4 samples back and 3 forward, which makes 8. For output columns 10 to 19 of
  // a 100 wide image the footprint is 6 to 22; for columns 0 to 99 it is 0 to 99. The outer max
  // keeps the end at 0 or above when the output lies wholly left of the image.
  const int32_t fx1 = std::max(std::min(x1 + 3, w - 1), 0);
  const int32_t fy1 = std::max(std::min(y1 + 3, h - 1), 0);
  const halide_dimension_t* dd = disparity->dim;
  const int32_t d_last0 = dd[0].min + dd[0].extent - 1, d_last1 = dd[1].min + dd[1].extent - 1;
  // Disparity has its own bounds, which may differ from the image's, so the range starts from the
  // lower of the clamped and unclamped window edges and is then limited to the disparity buffer.
  // With x0 = 0 the lower edge is -4 before that limit.
  const Range disparity_x = Span(ClampInto(std::min(fx0, x0 - 4), dd[0].min, d_last0),
                                 ClampInto(std::max(x1 + 3, 0), dd[0].min, d_last0));
  const Range disparity_y = Span(ClampInto(std::min(fy0, y0 - 4), dd[1].min, d_last1),
                                 ClampInto(std::max(y1 + 3, 0), dd[1].min, d_last1));
  const BandRegions regions{Span(fx0, fx1), Span(fy0, fy1), disparity_x, disparity_y};

  // A bounds query needs only the regions, so it returns before any allocation, host read or
  // device work.
  if (band.IsBoundsQuery()) {
    band.AnswerBoundsQuery(regions);
    return call.End(0);
  }
  // This pipeline reads its radius table as entries 0 to 255 exactly.
  if (int e = band.Check(call, regions, /*whole_radius_table=*/true)) return call.End(e);

  // disk_radius from radius_lut on the host.
  if (int e = call.HostNotNull(radius_lut, "Input buffer radius_lut")) return call.End(e);
  void* uc = call.user_context();
  halide_buffer_t disk_radius;
  halide_dimension_t disk_radius_dim[1];
  if (int e = call.DeviceAndHostMalloc(&disk_radius, disk_radius_dim, u16, {256})) {
    return call.End(e);
  }
  if (disk_radius.host == nullptr) return call.End(halide_error_out_of_memory(uc));
  // The table may have been written last on the device, so it is brought to the host before the
  // loop reads it.
  if (int e = call.CopyToHost(radius_lut)) return call.End(e);
  const float* lut = reinterpret_cast<const float*>(radius_lut->host);
  uint16_t* radii = reinterpret_cast<uint16_t*>(disk_radius.host);
  // The allocation above holds 256 entries, so kTableEntries must not exceed that.
  for (int i = 0; i < depth_blur::kTableEntries; ++i) {
    radii[i] = depth_blur::BruteForceDiskRadius(lut[i]);
  }
  // The device copy is stale after this host write. The flag is what makes the later copy to the
  // device transfer the new values.
  disk_radius.flags |= halide_buffer_flag_host_dirty;

  // The kernel totals over the (2 r + 1)^2 window.
  const int window = depth_blur::DiskRadiusCap(maximum_disk_radius);
  halide_buffer_t totals;
  halide_dimension_t totals_dim[1];
  if (int e = call.DeviceAndHostMalloc(&totals, totals_dim, u16, {256})) return call.End(e);
  if (totals.host == nullptr) return call.End(halide_error_out_of_memory(uc));
  uint16_t* total = reinterpret_cast<uint16_t*>(totals.host);
  for (int i = 0; i < depth_blur::kTableEntries; ++i) {
    // Depends on radii being filled already: each total is computed from the disk radius at the
    // same index, limited by the shared window.
    total[i] = depth_blur::BruteForceKernelTotal(radii[i], window);
  }
  totals.flags |= halide_buffer_flag_host_dirty;

  // The 10 x 8 distance table, dx from -4 and dy from -3, bound as one row.
  halide_buffer_t distance;
  halide_dimension_t distance_dims[2];
  if (int e = call.DeviceAndHostMalloc(&distance, distance_dims, i16,
                                       {depth_blur::kDistanceWidth, depth_blur::kDistanceHeight})) {
    return call.End(e);
  }
  if (distance.host == nullptr) return call.End(halide_error_out_of_memory(uc));
  // The minimums only relabel coordinates, while the loop below indexes storage from zero. Entry x
  // = 4, y = 3 sits at index 3 * 10 + 4 = 34 and holds the value for dx = 0, dy = 0.
  distance_dims[0].min = depth_blur::kDistanceX0;
  distance_dims[1].min = depth_blur::kDistanceY0;
  int16_t* distances = reinterpret_cast<int16_t*>(distance.host);
  for (int y = 0; y < depth_blur::kDistanceHeight; ++y) {
    for (int x = 0; x < depth_blur::kDistanceWidth; ++x) {
      distances[y * depth_blur::kDistanceWidth + x] =
          depth_blur::DistanceMinusOne(x + depth_blur::kDistanceX0, y + depth_blur::kDistanceY0);
    }
  }
  distance.flags |= halide_buffer_flag_host_dirty;

  // At most the four channels of the composite.
  if (int e = call.ExplicitBound("result", "c", 0, 3, r[2].min, r[2].min + r[2].extent - 1)) {
    return call.End(e);
  }

  // The three host-built tables must be filled and flagged before this loop, and the cluster must
  // not run until it has finished.
  for (halide_buffer_t* b :
       {&distance, &totals, &disk_radius, disparity, image_, previous_result, result}) {
    if (int e = call.CopyToDevice(b)) return call.End(e);
  }
  halide_buffer_t distance_row;
  halide_dimension_t distance_row_dim;
  // Flattens the table to 10 * 8 = 80 entries in the same row order. The view is taken after the
  // upload loop has handled distance.
  TwinCall::ReducedView(&distance, depth_blur::kDistanceWidth * depth_blur::kDistanceHeight,
                        &distance_row, &distance_row_dim);

  Cluster cluster;
  cluster.id = 0;
  cluster.constant_buffer_limit = 512;
  cluster.function_list = "alpha,blurred_wrapper,premultiplied_image,radius_at_xy,result,";
  // t350 and t351 are the window's last row and column capped to the image, without the floor at 0
  // that fy1 and fx1 have; t356 and t357 are its clamped start. For disparity, t352 and t353 are
  // absolute last coordinates, while t366 and t367 are extents less one: a minimum of 2 and extent
  // of 10 give 11 and 9.
  cluster.parameters = {
      Unsigned("band_falloff_max", 8, band_falloff_max),
      Unsigned("band_falloff_min", 8, band_falloff_min),
      Unsigned("band_max", 8, band_max),
      Unsigned("band_min", 8, band_min),
      Int32("disparity.min.0", dd[0].min),
      Int32("disparity.min.1", dd[1].min),
      Unsigned("initial_value", 32, initial_value),
      Unsigned("initialize_result", 8, initialize_result ? 1 : 0),
      Int32("result.extent.0", r[0].extent),
      Int32("result.extent.1", r[1].extent),
      Int32("result.min.0", r[0].min),
      Int32("result.min.1", r[1].min),
      Int32("t350", std::min(y1 + 3, h - 1)),
      Int32("t351", std::min(x1 + 3, w - 1)),
      Int32("t352", d_last0),
      Int32("t353", d_last1),
      Int32("t356", std::max(std::min(y0 - 4, h - 1), 0)),
      Int32("t357", std::max(std::min(x0 - 4, w - 1), 0)),
      Int32("t366", dd[0].extent - 1),
      Int32("t367", dd[1].extent - 1),
      Buffer("disk_radius.buffer", ipu_twin::kInputBuffer, &disk_radius, 0, ipu_twin::kLut),
      Buffer("disparity.buffer", ipu_twin::kInputBuffer, disparity, 0, ipu_twin::kInout),
      Buffer("distance_minus_one.reduced.normalized.buffer", ipu_twin::kInputBuffer, &distance_row,
             0, ipu_twin::kConst),
      Buffer("image_.buffer", ipu_twin::kInputBuffer, image_, 0, ipu_twin::kInout),
      Buffer("kernel_totals.buffer", ipu_twin::kInputBuffer, &totals, 0, ipu_twin::kLut),
      Buffer("previous_result.buffer", ipu_twin::kInputBuffer, previous_result, 0,
             ipu_twin::kInout),
      Buffer("result.buffer", ipu_twin::kOutputBuffer, result, 512, ipu_twin::kInout),
  };
  // Limits are inclusive coordinates. Disparity uses its own minimum and last coordinate, whereas
  // premultiplied_image follows the image, so a 100 wide image gives 0 and 99.
  cluster.clamping_records = {
      ClampingRecord{"disparity", 0, 0, dd[0].min, d_last0, dd[1].min, d_last1},
      ClampingRecord{"premultiplied_image", 1, 0, 0, w - 1, 0, h - 1}};
  cluster.program = {cluster_program_ipu_DepthBlurBandBruteForceHalideFxp_cluster0,
                     cluster_program_ipu_DepthBlurBandBruteForceHalideFxp_cluster0_size,
                     "ipu_DepthBlurBandBruteForceHalideFxp_cluster0"};
  call.RunCluster(cluster);

  // The cluster writes result in device memory, so without this mark a later copy to the host
  // could be skipped and leave old pixels there.
  TwinCall::SetDeviceDirty(result);
  // distance_row is a view of this table, so the release has to come after the cluster run.
  if (int e = call.DeviceAndHostFree(&distance)) return call.End(e);
  return call.End(0);
}
