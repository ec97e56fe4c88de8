// The accelerated band blur on the IPU: the per-disparity tables and the
// dither pattern on the host, then cluster 0 (band weight, premultiplied
// planes, radius per pixel) and cluster 1 (the running-sum disk blur and the
// composite over the accumulator).
#include "pipelines/depth_blur/band_tables.h"
#include "pipelines/depth_blur/ipu_band_arguments.h"
#include "pipelines/depth_blur/ipu_band_twin.h"
#include "pipelines/depth_blur/ipu_depth_blur.h"
#include "pipelines/ipu_twin/twin_call.h"

// The array is declared without a length, so sizeof cannot give its size; the matching _size
// symbol has to travel with it.
extern "C" const unsigned char cluster_program_ipu_DepthBlurBandAcceleratedHalideFxp_cluster0[];
extern "C" const int32_t cluster_program_ipu_DepthBlurBandAcceleratedHalideFxp_cluster0_size;
extern "C" const unsigned char cluster_program_ipu_DepthBlurBandAcceleratedHalideFxp_cluster1[];
extern "C" const int32_t cluster_program_ipu_DepthBlurBandAcceleratedHalideFxp_cluster1_size;

namespace {

using depth_blur::band_twin::BandArguments;
using depth_blur::band_twin::BandRegions;
using depth_blur::band_twin::Clamp;
using depth_blur::band_twin::ClampInto;
using depth_blur::band_twin::Describe;
using depth_blur::band_twin::Unsigned;
using ipu_twin::Buffer;
using ipu_twin::ClampingRecord;
using ipu_twin::Cluster;
using ipu_twin::Int32;
using ipu_twin::Range;
using ipu_twin::Span;
using ipu_twin::TwinCall;

constexpr char kName[] = "ipu_DepthBlurBandAcceleratedHalideFxp";

// One call of ipu_DepthBlurBandAcceleratedHalideFxp: its arguments, the
// regions every read needs, and the tables and IPU-only intermediates of
// the two clusters, in named steps. Each step returns 0 or the code to
// leave with; once the IPU-only intermediates are asked for, the steps
// leave through Fail(), which releases them, the others through End().
struct BandAcceleratedRun {
  // Only the buffers are taken here. The scalars keep their defaults until the entry point assigns
  // them, which has to happen before Run().
  BandAcceleratedRun(void* user_context, halide_buffer_t* image, halide_buffer_t* disparity,
                     halide_buffer_t* radius_lut, halide_buffer_t* previous_result,
                     halide_buffer_t* result)
      : call(user_context, kName),
        band("image", image, disparity, radius_lut, previous_result, result),
        image(image),
        disparity(disparity),
        radius_lut(radius_lut),
        previous_result(previous_result),
        result(result) {}
  // The intermediate buffers point at the dimension arrays beside them, so a copied run would
  // still describe its shapes through the first one's members.
  BandAcceleratedRun(const BandAcceleratedRun&) = delete;
  BandAcceleratedRun& operator=(const BandAcceleratedRun&) = delete;

  int Run();

  // The steps, in their order.
  void InferRegions();
  int Check();
  int MakeDiskRadius();
  int MakeKernelTotals();
  int MakeDither();
  int MallocDeviceOnly();
  int RunCluster0();
  int MakeChordTable();
  int CheckChannels();
  int RunCluster1();
  int ReleaseIntermediates();

  // The helpers of the steps.
  int ReleaseDeviceOnly();
  int Fail(int e);

  TwinCall call;
  // Holds the same five pointers as the members below, for the checks; the steps use the members
  // directly.
  const BandArguments band;
  const halide_type_t u16{halide_type_uint, 16}, i16{halide_type_int, 16};

  // The arguments.
  halide_buffer_t *const image, *const disparity, *const radius_lut;
  bool initialize_result = false;
  uint32_t initial_value = 0;
  uint8_t band_falloff_min = 0, band_min = 0, band_max = 0, band_falloff_max = 0;
  int16_t maximum_disk_radius = 0;
  halide_buffer_t *const previous_result, *const result;

  // The regions every read needs: the splat's sources around the result,
  // in y every row an int16 radius could reach.
  int32_t w = 0, h = 0;
  // Shortcuts to the dimensions of result and disparity, set by InferRegions(); the steps after it
  // read them without a check.
  const halide_dimension_t *r = nullptr, *dd = nullptr;
  // First and last source coordinates, both inclusive, followed by the disparity's last column and
  // row.
  int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0, d_last0 = 0, d_last1 = 0;
  BandRegions regions{};

  // The host tables.
  halide_buffer_t disk_radius{};
  halide_dimension_t disk_radius_dim[1] = {};
  // The radius cap in whole pixels. MakeKernelTotals() sets it and RunCluster0() passes it on in
  // sixteenths.
  int big_r = 0;
  halide_buffer_t totals{};
  halide_dimension_t totals_dim[1] = {};
  halide_buffer_t random{};
  halide_dimension_t random_dims[2] = {};
  // A view of the dither table as one row, filled in when cluster 0 is set up.
  halide_buffer_t random_row{};
  halide_dimension_t random_row_dim{};
  halide_buffer_t sqrt_table{};
  halide_dimension_t sqrt_dim[1] = {};
  // Cluster 0's outputs live on the IPU only.
  halide_buffer_t premultiplied{}, radius_at_xy{};
  halide_dimension_t premultiplied_dims[3] = {}, radius_dims[2] = {};
};

// Frees whichever of the two buffers has a device allocation, and goes on to the second if the
// first cannot be freed. The first nonzero code is the one returned.
int BandAcceleratedRun::ReleaseDeviceOnly() {
  int code = 0;
  for (halide_buffer_t* b : {&premultiplied, &radius_at_xy}) {
    if (b->device != 0) {
      int e = call.runtime().DeviceFree(call.user_context(), b);
      if (code == 0) code = e;
    }
  }
  return code;
}

// Drops the release's own code, so that the caller sees the error that stopped the run.
int BandAcceleratedRun::Fail(int e) {
  ReleaseDeviceOnly();
  return call.End(e);
}

// Runs before the checks, because both they and a bounds query need its ranges. It reads shapes
// only, not memory. An image of width 0 gives x0 = x1 = -1, since Clamp() lets the upper limit
// win.
void BandAcceleratedRun::InferRegions() {
  w = image->dim[0].extent, h = image->dim[1].extent;
  r = result->dim;
  // Sources reach 16 columns to either side of the result. For columns 12 to 21 of an image 30
  // wide that is -4 to 37, clamped to 0 to 29. The 64-bit sums keep a result near the int32 limits
  // from overflowing.
  x0 = Clamp(int64_t{r[0].min} - 16, 0, w - 1);
  x1 = Clamp(int64_t{r[0].min} + r[0].extent + 15, 0, w - 1);
  y0 = Clamp(int64_t{r[1].min} - 32768, 0, h - 1);
  // The last result row is min + extent - 1, and 32767 rows further gives the 32766 here.
  y1 = Clamp(int64_t{r[1].min} + r[1].extent + 32766, 0, h - 1);
  dd = disparity->dim;
  d_last0 = dd[0].min + dd[0].extent - 1, d_last1 = dd[1].min + dd[1].extent - 1;
  // The image's source range is clamped once more into the disparity's own bounds, which need not
  // start at 0. ClampInto() lets the first coordinate win when the disparity is empty.
  const Range disparity_x =
      Span(ClampInto(x0, dd[0].min, d_last0), ClampInto(x1, dd[0].min, d_last0));
  const Range disparity_y =
      Span(ClampInto(y0, dd[1].min, d_last1), ClampInto(y1, dd[1].min, d_last1));
  regions = BandRegions{Span(x0, x1), Span(y0, y1), disparity_x, disparity_y};
}

int BandAcceleratedRun::Check() { return band.Check(call, regions, /*whole_radius_table=*/false); }

// disk_radius from radius_lut on the host.
int BandAcceleratedRun::MakeDiskRadius() {
  // A missing host pointer is reported before anything is allocated for the tables.
  if (int e = call.HostNotNull(radius_lut, "Input buffer radius_lut")) return e;
  if (int e = call.DeviceAndHostMalloc(&disk_radius, disk_radius_dim, u16, {256})) return e;
  if (disk_radius.host == nullptr) return halide_error_out_of_memory(call.user_context());
  // The radii are computed on the host, so a newer copy on the device has to be fetched before the
  // table is read.
  if (int e = call.CopyToHost(radius_lut)) return e;
  // Moves the pointer back to coordinate 0, because host points at the entry for min. With min -10
  // and stride 1 it moves 10 entries forward. Check() has already required entries 0 to 255 to
  // exist.
  const float* lut = reinterpret_cast<const float*>(radius_lut->host) -
                     int64_t{radius_lut->dim[0].min} * radius_lut->dim[0].stride;
  uint16_t* radii = reinterpret_cast<uint16_t*>(disk_radius.host);
  for (int i = 0; i < depth_blur::kTableEntries; ++i) {
    // Radii are kept in sixteenths of a pixel without their sign: -2.5 becomes 40, and a value too
    // large for 16 bits becomes 65535.
    radii[i] = depth_blur::DiskRadius(lut[int64_t{i} * radius_lut->dim[0].stride], 16.0f);
  }
  // Marks the host copy as the newer one, so that CopyToDevice() in RunCluster0() has something to
  // upload. The other host tables need the same.
  disk_radius.flags |= halide_buffer_flag_host_dirty;
  return 0;
}

// The kernel totals, from their own square-root table.
int BandAcceleratedRun::MakeKernelTotals() {
  // For a maximum radius of 9 the cap is 9, which cluster 0 receives as 144 sixteenths.
  big_r = depth_blur::DiskRadiusCap(maximum_disk_radius);
  auto* sqrt_for_totals =
      static_cast<int16_t*>(call.Malloc(sizeof(int16_t) * depth_blur::kTableEntries));
  if (sqrt_for_totals == nullptr) return halide_error_out_of_memory(call.user_context());
  for (int i = 0; i < depth_blur::kTableEntries; ++i) sqrt_for_totals[i] = depth_blur::SqrtEntry(i);
  if (int e = call.DeviceAndHostMalloc(&totals, totals_dim, u16, {256})) return e;
  if (totals.host == nullptr) return halide_error_out_of_memory(call.user_context());
  const uint16_t* radii = reinterpret_cast<const uint16_t*>(disk_radius.host);
  uint16_t* total = reinterpret_cast<uint16_t*>(totals.host);
  for (int i = 0; i < depth_blur::kTableEntries; ++i) {
    // Reads the table MakeDiskRadius() filled, so that step has to come first. Radii above the cap
    // share one total: with a cap of 15 pixels, entries of 15 and 20 pixels have the same one.
    total[i] = depth_blur::DiscreteKernelTotal(radii[i], big_r);
  }
  call.Free(sqrt_for_totals);
  totals.flags |= halide_buffer_flag_host_dirty;
  return 0;
}

// The dither pattern.
int BandAcceleratedRun::MakeDither() {
  if (int e = call.DeviceAndHostMalloc(&random, random_dims, u16, {16, 16})) return e;
  if (random.host == nullptr) return halide_error_out_of_memory(call.user_context());
  uint16_t* dither = reinterpret_cast<uint16_t*>(random.host);
  for (int y = 0; y < 16; ++y) {
    // Row-major, 16 entries to a row, so (3, 2) is entry 35. RunCluster0() relies on this layout
    // when it views the table as one row.
    for (int x = 0; x < 16; ++x) dither[y * 16 + x] = depth_blur::AcceleratedRandom(x, y);
  }
  random.flags |= halide_buffer_flag_host_dirty;
  return 0;
}

// Both buffers are described before either is allocated. Describe() leaves the device handle at 0,
// so when the first allocation fails the release finds nothing to free, and when the second fails
// it frees only the first.
int BandAcceleratedRun::MallocDeviceOnly() {
  // The dimensions start at x0 and y0, so the clusters address these buffers in image coordinates.
  // The last range is the four premultiplied planes.
  Describe(&premultiplied, premultiplied_dims, u16, {Span(x0, x1), Span(y0, y1), {0, 4}});
  Describe(&radius_at_xy, radius_dims, u16, {Span(x0, x1), Span(y0, y1)});
  ipu_twin::TwinRuntime& runtime = call.runtime();
  void* uc = call.user_context();
  int device_code = runtime.DeviceMalloc(uc, &premultiplied, runtime.DeviceInterface());
  if (device_code == 0) {
    device_code = runtime.DeviceMalloc(uc, &radius_at_xy, runtime.DeviceInterface());
  }
  return device_code;
}

// Band weight, premultiplied planes, radius per pixel.
int BandAcceleratedRun::RunCluster0() {
  // The inputs must be on the device before the cluster runs. The test pins this order: the three
  // tables, then disparity and image.
  for (halide_buffer_t* b : {&random, &totals, &disk_radius, disparity, image}) {
    if (int e = call.CopyToDevice(b)) return e;
  }
  // By value, its 256 entries as one row, the program's table of them.
  TwinCall::ReducedView(&random, 256, &random_row, &random_row_dim);

  Cluster cluster0;
  cluster0.id = 0;
  cluster0.function_list = "alpha,premultiplied_image,radius_at_xy,";
  // A parameter's place in this list is its index in the cluster, so inserting or moving one
  // shifts those after it. The tests pin names, order and types.
  cluster0.parameters = {
      Unsigned("band_falloff_max", 8, band_falloff_max),
      Unsigned("band_falloff_min", 8, band_falloff_min),
      Unsigned("band_max", 8, band_max),
      Unsigned("band_min", 8, band_min),
      Int32("disparity.min.0", dd[0].min),
      Int32("disparity.min.1", dd[1].min),
      Int32("t1808", d_last0),
      Int32("t1809", d_last1),
      Int32("t1810", x1 - x0 + 1),
      Int32("t1811", y1 - y0 + 1),
      Int32("t1812", x0),
      Int32("t1813", y0),
      Unsigned("t1817", 16, static_cast<uint64_t>(16 * big_r)),
      Buffer("discrete_kernel_totals.buffer", ipu_twin::kInputBuffer, &totals, 0, ipu_twin::kLut),
      Buffer("disk_radius.buffer", ipu_twin::kInputBuffer, &disk_radius, 0, ipu_twin::kLut),
      Buffer("disparity.buffer", ipu_twin::kInputBuffer, disparity, 0, ipu_twin::kInout),
      Buffer("image.buffer", ipu_twin::kInputBuffer, image, 0, ipu_twin::kInout),
      Buffer("premultiplied_image.buffer", ipu_twin::kOutputBuffer, &premultiplied, 1024,
             ipu_twin::kInout),
      Buffer("radius_at_xy.buffer", ipu_twin::kOutputBuffer, &radius_at_xy, 1024, ipu_twin::kInout),
      Buffer("random.buffer", ipu_twin::kInputBuffer, &random_row, 0, ipu_twin::kBlock),
  };
  // Bounds reads of the disparity by its own first and last coordinates, the same limits
  // InferRegions() clamped to.
  cluster0.clamping_records = {
      ClampingRecord{"disparity", 0, 0, dd[0].min, d_last0, dd[1].min, d_last1}};
  cluster0.program = {cluster_program_ipu_DepthBlurBandAcceleratedHalideFxp_cluster0,
                      cluster_program_ipu_DepthBlurBandAcceleratedHalideFxp_cluster0_size,
                      "ipu_DepthBlurBandAcceleratedHalideFxp_cluster0"};
  call.RunCluster(cluster0);
  // The cluster wrote both buffers on the device, and they have no host copy to fall back on.
  TwinCall::SetDeviceDirty(&premultiplied);
  TwinCall::SetDeviceDirty(&radius_at_xy);
  return 0;
}

// The half-chord table of the disks.
int BandAcceleratedRun::MakeChordTable() {
  // Only cluster 1 reads this table. It is made after the device buffers exist, so a failure here
  // has to leave through Fail().
  if (int e = call.DeviceAndHostMalloc(&sqrt_table, sqrt_dim, i16, {256})) return e;
  if (sqrt_table.host == nullptr) return halide_error_out_of_memory(call.user_context());
  int16_t* chord = reinterpret_cast<int16_t*>(sqrt_table.host);
  // Entry i is the square root of i cut to a whole number: 8 gives 2 and 255 gives 15.
  for (int i = 0; i < depth_blur::kTableEntries; ++i) chord[i] = depth_blur::SqrtEntry(i);
  sqrt_table.flags |= halide_buffer_flag_host_dirty;
  return 0;
}

// At most the four channels the blur makes.
int BandAcceleratedRun::CheckChannels() {
  // Check() has already required planes 0 to 3, so what is left to refuse here is a larger result:
  // five channels need 0 to 4, which 0 to 3 does not cover. By this step cluster 0 has run.
  return call.ExplicitBound("result", "c", 0, 3, r[2].min, r[2].min + r[2].extent - 1);
}

// The running-sum disk blur and the composite over the accumulator.
int BandAcceleratedRun::RunCluster1() {
  // The result is uploaded as well as previous_result. When a caller passes one buffer for both,
  // it appears twice in the sequence.
  for (halide_buffer_t* b : {&sqrt_table, previous_result, result}) {
    if (int e = call.CopyToDevice(b)) return e;
  }
  Cluster cluster1;
  cluster1.id = 1;
  cluster1.function_list =
      "final_output,final_output$1,final_output$2,final_output$3,integral$1,integral$3,"
      "integral$5,integral$7,output,output$1,output$2,output$3,result,";
  cluster1.parameters = {
      Unsigned("initial_value", 32, initial_value),
      Unsigned("initialize_result", 8, initialize_result ? 1 : 0),
      Int32("result.extent.0", r[0].extent),
      Int32("result.extent.1", r[1].extent),
      Int32("result.min.0", r[0].min),
      Int32("result.min.1", r[1].min),
      Int32("t1818", dd[0].extent - 1),
      Int32("t1819", dd[1].extent - 1),
      Buffer("premultiplied_image.buffer", ipu_twin::kInputBuffer, &premultiplied, 1024,
             ipu_twin::kInout),
      Buffer("previous_result.buffer", ipu_twin::kInputBuffer, previous_result, 0,
             ipu_twin::kInout),
      Buffer("radius_at_xy.buffer", ipu_twin::kInputBuffer, &radius_at_xy, 1024, ipu_twin::kInout),
      Buffer("result.buffer", ipu_twin::kOutputBuffer, result, 512, ipu_twin::kInout),
      Buffer("sqrt_table.buffer", ipu_twin::kInputBuffer, &sqrt_table, 0, ipu_twin::kLut),
  };
  // The limits are those of the whole image, not of x0 to x1. A read up to 16 columns from a
  // result pixel, once clamped to the image, falls inside x0 to x1, since InferRegions() clamped
  // the same way.
  cluster1.clamping_records = {ClampingRecord{"radius_at_xy", 0, 0, 0, w - 1, 0, h - 1},
                               ClampingRecord{"premultiplied_image", 0, 0, 0, w - 1, 0, h - 1}};
  cluster1.program = {cluster_program_ipu_DepthBlurBandAcceleratedHalideFxp_cluster1,
                      cluster_program_ipu_DepthBlurBandAcceleratedHalideFxp_cluster1_size,
                      "ipu_DepthBlurBandAcceleratedHalideFxp_cluster1"};
  call.RunCluster(cluster1);
  // The result stays on the IPU.
  TwinCall::SetDeviceDirty(result);
  return 0;
}

// Releases what the successful path still holds from the later steps. Run() leaves through End()
// and not Fail() if this returns a code, as both device buffers have already been tried.
int BandAcceleratedRun::ReleaseIntermediates() {
  if (int e = ReleaseDeviceOnly()) return e;
  return call.DeviceAndHostFree(&sqrt_table);
}

// The null checks come first because InferRegions() follows the buffer pointers.
int BandAcceleratedRun::Run() {
  if (int e = band.NotNull(call)) return call.End(e);
  InferRegions();
  // A query ends before the checks, since a buffer without memory may not have the required shape
  // yet.
  if (band.IsBoundsQuery()) {
    band.AnswerBoundsQuery(regions);
    return call.End(0);
  }
  // These steps own no device-only buffer, so End() is enough when one of them fails.
  for (int (BandAcceleratedRun::*step)() :
       {&BandAcceleratedRun::Check, &BandAcceleratedRun::MakeDiskRadius,
        &BandAcceleratedRun::MakeKernelTotals, &BandAcceleratedRun::MakeDither}) {
    if (int e = (this->*step)()) return call.End(e);
  }
  // From MallocDeviceOnly() on, a device buffer may exist, so each failure leaves through Fail().
  for (int (BandAcceleratedRun::*step)() :
       {&BandAcceleratedRun::MallocDeviceOnly, &BandAcceleratedRun::RunCluster0,
        &BandAcceleratedRun::MakeChordTable, &BandAcceleratedRun::CheckChannels,
        &BandAcceleratedRun::RunCluster1}) {
    if (int e = (this->*step)()) return Fail(e);
  }
  if (int e = ReleaseIntermediates()) return call.End(e);
  return call.End(0);
}

}  // namespace

int ipu_DepthBlurBandAcceleratedHalideFxp(
    void const* user_context, halide_buffer_t* image, halide_buffer_t* disparity,
    halide_buffer_t* radius_lut, bool initialize_result, uint32_t initial_value,
    uint8_t band_falloff_min, uint8_t band_min, uint8_t band_max, uint8_t band_falloff_max,
    int16_t maximum_disk_radius, halide_buffer_t* previous_result, halide_buffer_t* result) {
  // The run and the buffers it describes live on this stack frame until Run() returns.
  BandAcceleratedRun run(const_cast<void*>(user_context), image, disparity, radius_lut,
                         previous_result, result);
  run.initialize_result = initialize_result;
  run.initial_value = initial_value;
  run.band_falloff_min = band_falloff_min;
  run.band_min = band_min;
  run.band_max = band_max;
  run.band_falloff_max = band_falloff_max;
  run.maximum_disk_radius = maximum_disk_radius;
  return run.Run();
}
