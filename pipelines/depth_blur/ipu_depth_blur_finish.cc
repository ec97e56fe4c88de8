// The depth-blur finish on the IPU: the small tables on the host (the
// foreground flag, the post-blur curve's 257 samples, the dither, the six
// seeds and the noise strength), then one cluster that composites, maps
// through the curve and adds the grain.
#include "pipelines/depth_blur/depth_blur_reference.h"
#include "pipelines/depth_blur/finish_tables.h"
#include "pipelines/depth_blur/ipu_band_twin.h"
#include "pipelines/depth_blur/ipu_depth_blur.h"
#include "pipelines/ipu_twin/argument_checks.h"
#include "pipelines/ipu_twin/twin_call.h"

// The cluster's program and its size are linked in from elsewhere; RunCluster0 hands both over
// together with the cluster's name.
extern "C" const unsigned char cluster_program_ipu_DepthBlurFinishHalideFxp_cluster0[];
extern "C" const int32_t cluster_program_ipu_DepthBlurFinishHalideFxp_cluster0_size;

namespace {

using depth_blur::band_twin::Unsigned;
using ipu_twin::Arg;
using ipu_twin::Buffer;
using ipu_twin::ClampingRecord;
using ipu_twin::Cluster;
using ipu_twin::Int32;
using ipu_twin::NamedBuffer;
using ipu_twin::Range;
using ipu_twin::TwinCall;

constexpr char kName[] = "ipu_DepthBlurFinishHalideFxp";

// The element of an 8-bit buffer at absolute coordinates.
uint8_t At(const halide_buffer_t* b, int x, int y, int c) {
  // Each coordinate is taken relative to the buffer's own min, then scaled by its stride in
  // elements. With mins of 0 and strides 3, row and 1, the pixel (2, 0) in channel 1 is at 2 * 3 +
  // 0 + 1 = 7. Nothing is checked against the extents, so the caller must know that the pixel
  // exists and that the host copy is current.
  const int32_t pos[3] = {x, y, c};
  int64_t offset = 0;
  for (int d = 0; d < b->dimensions && d < 3; ++d) {
    offset += int64_t{pos[d] - b->dim[d].min} * b->dim[d].stride;
  }
  return b->host[offset];
}

Range Whole(const halide_buffer_t* b, int d) { return Range{b->dim[d].min, b->dim[d].extent}; }

// One-byte and one-word values, each with a one-entry view to bind.
struct Scalar {
  // The buffer is the allocation, which is filled and copied; the view is a one-dimensional
  // description of the same element, with view_dim as its storage. The cluster binds the view, so
  // the buffer has to outlive the launch.
  halide_buffer_t buffer{};
  halide_buffer_t view{};
  halide_dimension_t view_dim{};
};

// One call of ipu_DepthBlurFinishHalideFxp: its arguments, the regions read
// from them, and the host tables of the cluster, in named steps. Each step
// returns 0 or the code to leave with through End().
struct BlurFinishRun {
  explicit BlurFinishRun(void* user_context) : call(user_context, kName) {}
  // Several buffers here are set up with dimension arrays that are members of the same object, so
  // a copy would go on describing itself through the original's arrays.
  BlurFinishRun(const BlurFinishRun&) = delete;
  BlurFinishRun& operator=(const BlurFinishRun&) = delete;

  int Run();

  // The steps, in their order.
  void AnswerBoundsQuery();
  void InferRegions();
  int CheckArgumentTable();
  int MakeForegroundFlag();
  int MakePostblurSamples();
  int MakeDither();
  int MakeSeeds();
  int MakeNoiseStrength();
  int CopyToDevice();
  int RunCluster0();

  // The helper of the steps.
  int MakeScalar(Scalar* s, halide_type_t type);

  TwinCall call;
  const halide_type_t u8{halide_type_uint, 8}, u16{halide_type_uint, 16}, i16{halide_type_int, 16},
      u32{halide_type_uint, 32};

  // The arguments.
  halide_buffer_t *downsampled_background = nullptr, *image = nullptr, *mask = nullptr,
                  *downsampled_foreground = nullptr, *preblur_lut = nullptr,
                  *postblur_lut = nullptr, *noise_patch_0 = nullptr;
  // Arrives as a float; MakeNoiseStrength turns it into the 16-bit fixed-point value that the
  // cluster reads.
  float noise_sigma_max = 0;
  halide_buffer_t *noise_patch_1 = nullptr, *noise_patch_2 = nullptr;
  uint8_t noise_luma_cutoff = 0;
  // Reaches the cluster as a one-byte table, fg_init, and not among the scalar parameters.
  bool foreground_initialized = false;
  halide_buffer_t* noisy_result = nullptr;

  // The regions.
  const halide_dimension_t* out = nullptr;
  // The output's x and y ranges. Run sets them before it looks for a bounds query, because the
  // answer to a query needs them too.
  Range out_x{}, out_y{};
  // w2 and h2 are the background accumulator's extents, half of the image's in each direction; n
  // is the number of entries in the post-blur curve.
  int32_t w2 = 0, h2 = 0, n = 0;
  const halide_dimension_t *p0 = nullptr, *p1 = nullptr, *p2 = nullptr;

  // The host tables.
  Scalar fg_init;
  // The 257 resampled curve entries, which are bound in place of the caller's postblur_lut.
  halide_buffer_t approx{};
  halide_dimension_t approx_dim[1] = {};
  halide_buffer_t random{};
  halide_dimension_t random_dims[3] = {};
  Scalar seeds[6];  // seed_x_0..2, then seed_y_0..2
  Scalar sigma;
  // The dither's 768 entries seen as a single row; it describes the memory of random and owns
  // none.
  halide_buffer_t random_row{};
  halide_dimension_t random_row_dim{};
};

// Allocates a zero-dimensional buffer, which holds exactly one element, on the device and the
// host. A missing host pointer is reported as out of memory, so after a 0 the caller can write
// through host at once. The caller also has to set the host-dirty flag after writing.
int BlurFinishRun::MakeScalar(Scalar* s, halide_type_t type) {
  if (int e = call.DeviceAndHostMalloc(&s->buffer, nullptr, type, {})) return e;
  return s->buffer.host == nullptr ? halide_error_out_of_memory(call.user_context()) : 0;
}

// Each accumulator over its own extents from 0; the full-size inputs over
// the output's pixels; the tables and patches over themselves.
void BlurFinishRun::AnswerBoundsQuery() {
  // The accumulators' x and y extents are echoed from the caller and not derived from the output,
  // since the output may be only a part of the picture. Their third dimension is fixed at four
  // planes.
  for (halide_buffer_t* b : {downsampled_background, downsampled_foreground}) {
    TwinCall::FillBoundsQuery(b, u32, {{0, b->dim[0].extent}, {0, b->dim[1].extent}, {0, 4}});
  }
  TwinCall::FillBoundsQuery(image, u8, {out_x, out_y, {0, 3}});
  TwinCall::FillBoundsQuery(mask, u8, {out_x, out_y});
  TwinCall::FillBoundsQuery(preblur_lut, u16, {{0, 256}});
  // The curve's length is the caller's choice, so its own extent is returned, unlike the fixed 256
  // entries of the pre-blur table.
  TwinCall::FillBoundsQuery(postblur_lut, u16, {{0, postblur_lut->dim[0].extent}});
  for (halide_buffer_t* p : {noise_patch_0, noise_patch_1, noise_patch_2}) {
    TwinCall::FillBoundsQuery(p, u8, {Whole(p, 0), Whole(p, 1)});
  }
}

// Must run before CheckArgumentTable, which measures the other arguments against these values. The
// background's extents serve as the reference: the foreground has to equal them, and the image and
// the mask have to be twice as large.
void BlurFinishRun::InferRegions() {
  w2 = downsampled_background->dim[0].extent;
  h2 = downsampled_background->dim[1].extent;
  n = postblur_lut->dim[0].extent;
  p0 = noise_patch_0->dim, p1 = noise_patch_1->dim, p2 = noise_patch_2->dim;
}

// The first list names the arguments, the second the region that each must cover, and the third
// values that must equal an expected one. A row such as min(169, extent) is an upper limit written
// as an equality: an extent of 100 gives 100 and passes, while 200 gives 169 and fails. The stride
// rows fix the layouts: the image and the result are interleaved with three components, and the
// other arguments have an x stride of 1.
int BlurFinishRun::CheckArgumentTable() {
  const Arg bg{downsampled_background, "Input buffer downsampled_background",
               "downsampled_background", u32, 3},
      im{image, "Input buffer image", "image", u8, 3}, mk{mask, "Input buffer mask", "mask", u8, 2},
      fg{downsampled_foreground, "Input buffer downsampled_foreground", "downsampled_foreground",
         u32, 3},
      pre{preblur_lut, "Input buffer preblur_lut", "preblur_lut", u16, 1},
      post{postblur_lut, "Input buffer postblur_lut", "postblur_lut", u16, 1},
      np0{noise_patch_0, "Input buffer noise_patch_0", "noise_patch_0", u8, 2},
      np1{noise_patch_1, "Input buffer noise_patch_1", "noise_patch_1", u8, 2},
      np2{noise_patch_2, "Input buffer noise_patch_2", "noise_patch_2", u8, 2},
      res{noisy_result, "Output buffer noisy_result", "noisy_result", u8, 3};
  // The seeds read (0, 0), (W2, H2) and (W2, H - 1) besides the output's
  // pixels.
  const Range image_x = ipu_twin::Span(std::min(out_x.min, 0), std::max(out_x.max(), w2));
  // Both ends are inclusive coordinates. With w2 = 320, h2 = 240 and an output of 100x100 pixels
  // at (0, 0), the image must cover columns 0 to 320 and rows 0 to 479, although the output alone
  // would need only 0 to 99.
  const Range image_y = ipu_twin::Span(std::min(out_y.min, 0), std::max(out_y.max(), 2 * h2 - 1));
  // The buffers by name, as the CPU pipeline checks them.
  if (int e = ipu_twin::CheckArguments(
          call, {bg, fg, im, mk, np0, np1, np2, res, post, pre},
          {{&bg, 0, {0, w2}},
           {&bg, 1, {0, h2}},
           {&bg, 2, {0, 4}},
           {&fg, 0, {0, w2}},
           {&fg, 1, {0, h2}},
           {&fg, 2, {0, 4}},
           {&im, 0, image_x},
           {&im, 1, image_y},
           {&im, 2, {0, 3}},
           {&mk, 0, out_x},
           {&mk, 1, out_y},
           {&res, 2, {0, 3}},
           {&pre, 0, {0, 256}}},
          {{"downsampled_background.stride.0", downsampled_background->dim[0].stride, "1", 1},
           {"downsampled_background.min.2", downsampled_background->dim[2].min, "0", 0},
           {"downsampled_foreground.stride.0", downsampled_foreground->dim[0].stride, "1", 1},
           {"downsampled_foreground.extent.0", downsampled_foreground->dim[0].extent,
            "downsampled_background.extent.0", w2},
           {"downsampled_foreground.extent.1", downsampled_foreground->dim[1].extent,
            "downsampled_background.extent.1", h2},
           {"downsampled_foreground.min.2", downsampled_foreground->dim[2].min, "0", 0},
           {"image.stride.0", image->dim[0].stride, "3", 3},
           {"image.extent.0", image->dim[0].extent, "(downsampled_background.extent.0*2)", w2 * 2},
           {"image.extent.1", image->dim[1].extent, "(downsampled_background.extent.1*2)", h2 * 2},
           {"image.stride.2", image->dim[2].stride, "1", 1},
           {"image.min.2", image->dim[2].min, "0", 0},
           {"image.extent.2", image->dim[2].extent, "3", 3},
           {"mask.stride.0", mask->dim[0].stride, "1", 1},
           {"mask.extent.0", mask->dim[0].extent, "(downsampled_background.extent.0*2)", w2 * 2},
           {"mask.extent.1", mask->dim[1].extent, "(downsampled_background.extent.1*2)", h2 * 2},
           {"noise_patch_0.stride.0", p0[0].stride, "1", 1},
           {"noise_patch_0.extent.0", p0[0].extent, "min(169, noise_patch_0.extent.0)",
            std::min(169, p0[0].extent)},
           {"noise_patch_0.extent.1", p0[1].extent, "min(169, noise_patch_0.extent.1)",
            std::min(169, p0[1].extent)},
           {"noise_patch_1.stride.0", p1[0].stride, "1", 1},
           {"noise_patch_1.extent.0", p1[0].extent, "min(196, noise_patch_1.extent.0)",
            std::min(196, p1[0].extent)},
           {"noise_patch_1.extent.1", p1[1].extent, "min(196, noise_patch_1.extent.1)",
            std::min(196, p1[1].extent)},
           {"noise_patch_2.stride.0", p2[0].stride, "1", 1},
           {"noise_patch_2.extent.0", p2[0].extent, "min(225, noise_patch_2.extent.0)",
            std::min(225, p2[0].extent)},
           {"noise_patch_2.extent.1", p2[1].extent, "min(225, noise_patch_2.extent.1)",
            std::min(225, p2[1].extent)},
           {"noisy_result.stride.0", out[0].stride, "3", 3},
           {"noisy_result.stride.2", out[2].stride, "1", 1},
           {"noisy_result.min.2", out[2].min, "0", 0},
           {"noisy_result.extent.2", out[2].extent, "3", 3},
           {"postblur_lut.stride.0", postblur_lut->dim[0].stride, "1", 1},
           // The cluster reads the curve's samples from 0.
           {"postblur_lut.min.0", postblur_lut->dim[0].min, "0", 0},
           {"preblur_lut.stride.0", preblur_lut->dim[0].stride, "1", 1},
           {"preblur_lut.min.0", preblur_lut->dim[0].min, "0", 0}})) {
    return e;
  }
  // These two are the arguments whose pixels the host itself reads, in MakeSeeds and
  // MakePostblurSamples, so they need host memory and not just a device copy.
  if (int e = call.HostNotNull(image, "Input buffer image")) return e;
  return call.HostNotNull(postblur_lut, "Input buffer postblur_lut");
}

int BlurFinishRun::MakeForegroundFlag() {
  if (int e = MakeScalar(&fg_init, u8)) return e;
  *fg_init.buffer.host = foreground_initialized ? 1 : 0;
  // The flag marks the host copy as the newer one, so that CopyToDevice has something to move.
  // Each host table below is flagged in the same way after its last write.
  fg_init.buffer.flags |= halide_buffer_flag_host_dirty;
  return 0;
}

// The post-blur curve's 257 samples.
int BlurFinishRun::MakePostblurSamples() {
  // The caller may have produced the curve on the device, so the host copy is brought up to date
  // before it is read.
  if (int e = call.CopyToHost(postblur_lut)) return e;
  if (int e = call.DeviceAndHostMalloc(&approx, approx_dim, u16, {257})) return e;
  if (approx.host == nullptr) return halide_error_out_of_memory(call.user_context());
  const uint16_t* curve = reinterpret_cast<const uint16_t*>(postblur_lut->host);
  uint16_t* samples = reinterpret_cast<uint16_t*>(approx.host);
  // The bound is inclusive, which gives 257 samples: both ends of 256 equal steps.
  // PostblurApproxIndex picks the entry of the n-entry curve for each step. The curve is indexed
  // straight from host, which is right only because the argument check demands a min of 0 and a
  // stride of 1.
  for (int i = 0; i <= 256; ++i) samples[i] = curve[depth_blur::PostblurApproxIndex(i, n)];
  approx.flags |= halide_buffer_flag_host_dirty;
  return 0;
}

// Fills a 16x16 tile for each of the three channels from the reference's FinishRandom, so the twin
// and the reference share one definition of the dither.
int BlurFinishRun::MakeDither() {
  if (int e = call.DeviceAndHostMalloc(&random, random_dims, u16, {16, 16, 3})) return e;
  if (random.host == nullptr) return halide_error_out_of_memory(call.user_context());
  uint16_t* dither = reinterpret_cast<uint16_t*>(random.host);
  for (int c = 0; c < 3; ++c) {
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        // x runs fastest, then y, then the channel: (3, 2) in channel 1 goes to 256 + 32 + 3 =
        // 291, and the last entry is 512 + 240 + 15 = 767. This dense order is what lets
        // CopyToDevice describe the table as one row of 768.
        dither[c * 256 + y * 16 + x] = depth_blur::reference::FinishRandom(x, y, c);
      }
    }
  }
  random.flags |= halide_buffer_flag_host_dirty;
  return 0;
}

// The six seeds, from pixels of the image.
int BlurFinishRun::MakeSeeds() {
  // At reads host memory, so an image last written on the device has to be copied back first.
  if (int e = call.CopyToHost(image)) return e;
  const int h = 2 * h2;
  // The order matches the seeds array: the first three rows make seed_x_0 to seed_x_2, the last
  // three seed_y_0 to seed_y_2. The positions belong to the whole picture and not to the output's
  // window, so every window of one picture gets the same grain seeds. With w2 = 320 and h2 = 240,
  // the first row reads (320, 240) and the third (320, 479).
  const struct {
    int x, y, c, multiplier;
  } samples_of[6] = {{w2, h2, 0, 19},    {0, 0, 1, 109},  {w2, h - 1, 0, 43},
                     {w2, h - 1, 2, 11}, {w2, h2, 1, 71}, {0, 0, 2, 37}};
  for (int k = 0; k < 6; ++k) {
    // Each seed has an allocation of its own because the cluster binds the six as separate
    // buffers.
    if (int e = MakeScalar(&seeds[k], u8)) return e;
    *seeds[k].buffer.host = depth_blur::FinishSeed(
        At(image, samples_of[k].x, samples_of[k].y, samples_of[k].c), samples_of[k].multiplier);
    seeds[k].buffer.flags |= halide_buffer_flag_host_dirty;
  }
  return 0;
}

// Stores the strength as one signed 16-bit element, converted by NoiseSigmaMaxFxp; RunCluster0
// binds it as noise_sigma_max_fxp.
int BlurFinishRun::MakeNoiseStrength() {
  if (int e = MakeScalar(&sigma, i16)) return e;
  *reinterpret_cast<int16_t*>(sigma.buffer.host) = depth_blur::NoiseSigmaMaxFxp(noise_sigma_max);
  sigma.buffer.flags |= halide_buffer_flag_host_dirty;
  return 0;
}

// Has to follow all the Make steps, since a table written on the host after this point would not
// reach the cluster. postblur_lut is left out because the cluster reads only the samples taken
// from it. noisy_result is included although the host wrote nothing to it, as the cluster binds it
// as its output.
int BlurFinishRun::CopyToDevice() {
  for (halide_buffer_t* b :
       {&sigma.buffer, &seeds[5].buffer, &seeds[4].buffer, &seeds[3].buffer, &seeds[2].buffer,
        &seeds[1].buffer, &seeds[0].buffer, &random, &approx, &fg_init.buffer,
        downsampled_background, downsampled_foreground, image, mask, noise_patch_0, noise_patch_1,
        noise_patch_2, noisy_result, preblur_lut}) {
    if (int e = call.CopyToDevice(b)) return e;
  }
  // By value: each table as one row, the program's table of its entries.
  TwinCall::ReducedView(&random, 768, &random_row, &random_row_dim);
  // The cluster binds these one-entry views and not the zero-dimensional buffers behind them.
  for (Scalar* s :
       {&fg_init, &sigma, &seeds[0], &seeds[1], &seeds[2], &seeds[3], &seeds[4], &seeds[5]}) {
    TwinCall::ReducedView(&s->buffer, 1, &s->view, &s->view_dim);
  }
  return 0;
}

// Composites, maps through the curve and adds the grain.
int BlurFinishRun::RunCluster0() {
  // The last valid coordinate of a patch along one axis, inclusive. A min of 10 and an extent of
  // 100 under a cap of 169 give 10 + 100 - 1 = 109. The caps repeat the limits in
  // CheckArgumentTable, so the two places have to change together.
  auto last = [](const halide_dimension_t& d, int cap) {
    return d.min + std::min(cap, d.extent) - 1;
  };
  Cluster cluster;
  cluster.id = 0;
  cluster.function_list = "gamma_composited,noisy_result,";
  const int kIn = ipu_twin::kInputBuffer;
  // Values and buffers are identified by name. The fake driver's adapter looks up noisy_result.min
  // and noise_patch_0.min to noise_patch_2.min, with two leading underscores, to place the images,
  // and it takes a name that it can't find as 0. A renamed entry would therefore shift coordinates
  // without an error. Both t776 and t777 come from the curve's length: for n = 1024 they are 1023
  // and 1024.
  cluster.parameters = {
      Int32("downsampled_background.extent.0", w2),
      Int32("downsampled_background.extent.1", h2),
      Unsigned("noise_luma_cutoff", 8, noise_luma_cutoff),
      Int32("noise_patch_0.min.0", p0[0].min),
      Int32("noise_patch_0.min.1", p0[1].min),
      Int32("noise_patch_1.min.0", p1[0].min),
      Int32("noise_patch_1.min.1", p1[1].min),
      Int32("noise_patch_2.min.0", p2[0].min),
      Int32("noise_patch_2.min.1", p2[1].min),
      Int32("noisy_result.extent.0", out[0].extent),
      Int32("noisy_result.extent.1", out[1].extent),
      Int32("noisy_result.min.0", out[0].min),
      Int32("noisy_result.min.1", out[1].min),
      Int32("t766", last(p2[0], 225)),
      Int32("t767", last(p2[1], 225)),
      Int32("t768", last(p1[0], 196)),
      Int32("t769", last(p1[1], 196)),
      Int32("t770", last(p0[0], 169)),
      Int32("t771", last(p0[1], 169)),
      Int32("t776", n - 1),
      ipu_twin::Parameter{"t777", ipu_twin::kScalar, halide_type_int, 16, 0, ipu_twin::kNone,
                          static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(n)))},
      Buffer("downsampled_background.buffer", kIn, downsampled_background, 0, ipu_twin::kInout),
      Buffer("downsampled_foreground.buffer", kIn, downsampled_foreground, 0, ipu_twin::kInout),
      Buffer("fg_init.buffer", kIn, &fg_init.view, 0, ipu_twin::kConst),
      Buffer("image.buffer", kIn, image, 0, ipu_twin::kInout),
      Buffer("mask.buffer", kIn, mask, 0, ipu_twin::kInout),
      Buffer("noise_patch_0.buffer", kIn, noise_patch_0, 0, ipu_twin::kInout),
      Buffer("noise_patch_1.buffer", kIn, noise_patch_1, 0, ipu_twin::kInout),
      Buffer("noise_patch_2.buffer", kIn, noise_patch_2, 0, ipu_twin::kInout),
      Buffer("noise_sigma_max_fxp.buffer", kIn, &sigma.view, 0, ipu_twin::kConst),
      Buffer("noisy_result.buffer", ipu_twin::kOutputBuffer, noisy_result, 896, ipu_twin::kInout),
      Buffer("postblur_lut_im_approx.buffer", kIn, &approx, 0, ipu_twin::kLut),
      Buffer("preblur_lut.buffer", kIn, preblur_lut, 0, ipu_twin::kLut),
      Buffer("random.buffer", kIn, &random_row, 0, ipu_twin::kBlock),
      Buffer("seed_x_0.buffer", kIn, &seeds[0].view, 0, ipu_twin::kConst),
      Buffer("seed_x_1.buffer", kIn, &seeds[1].view, 0, ipu_twin::kConst),
      Buffer("seed_x_2.buffer", kIn, &seeds[2].view, 0, ipu_twin::kConst),
      Buffer("seed_y_0.buffer", kIn, &seeds[3].view, 0, ipu_twin::kConst),
      Buffer("seed_y_1.buffer", kIn, &seeds[4].view, 0, ipu_twin::kConst),
      Buffer("seed_y_2.buffer", kIn, &seeds[5].view, 0, ipu_twin::kConst),
  };
  // Each record gives the first and last coordinate in x, then in y, all inclusive. The patches
  // start at their own min, while the accumulators start at 0: with w2 = 320 their columns are 0
  // to 319. The patch limits come from the same helper as t766 to t771, so the two descriptions
  // agree.
  cluster.clamping_records = {ClampingRecord{"noise_patch_2", 0, 0, p2[0].min, last(p2[0], 225),
                                             p2[1].min, last(p2[1], 225)},
                              ClampingRecord{"noise_patch_1", 0, 0, p1[0].min, last(p1[0], 196),
                                             p1[1].min, last(p1[1], 196)},
                              ClampingRecord{"noise_patch_0", 0, 0, p0[0].min, last(p0[0], 169),
                                             p0[1].min, last(p0[1], 169)},
                              ClampingRecord{"downsampled_foreground", 0, 0, 0, w2 - 1, 0, h2 - 1},
                              ClampingRecord{"downsampled_background", 0, 0, 0, w2 - 1, 0, h2 - 1}};
  // The last field is the name under which the cluster is known elsewhere; the fake driver's
  // adapter compares against this exact string to place the image at the output's origin.
  cluster.program = {cluster_program_ipu_DepthBlurFinishHalideFxp_cluster0,
                     cluster_program_ipu_DepthBlurFinishHalideFxp_cluster0_size,
                     "ipu_DepthBlurFinishHalideFxp_cluster0"};
  call.RunCluster(cluster);

  // The newest pixels are now on the device, and the mark tells a later host reader to copy them
  // back first.
  TwinCall::SetDeviceDirty(noisy_result);
  // The strength's buffer is released only after the launch that binds its view, and the result of
  // the release becomes the result of the step.
  return call.DeviceAndHostFree(&sigma.buffer);
}

// Takes the call from its arguments to its result; each way out passes through End with the code
// to return.
int BlurFinishRun::Run() {
  const NamedBuffer arguments[] = {{preblur_lut, "preblur_lut"},
                                   {postblur_lut, "postblur_lut"},
                                   {noisy_result, "noisy_result"},
                                   {noise_patch_2, "noise_patch_2"},
                                   {noise_patch_1, "noise_patch_1"},
                                   {noise_patch_0, "noise_patch_0"},
                                   {mask, "mask"},
                                   {image, "image"},
                                   {downsampled_foreground, "downsampled_foreground"},
                                   {downsampled_background, "downsampled_background"}};
  // Comes first because everything after it dereferences the arguments.
  if (int e = call.NotNull(arguments)) return call.End(e);

  out = noisy_result->dim;
  out_x = Whole(noisy_result, 0), out_y = Whole(noisy_result, 1);
  // One argument that asks for its bounds turns the whole call into a query: the required regions
  // are filled in, no table is made, no cluster runs, and the call succeeds.
  if (TwinCall::AnyBoundsQuery(arguments)) {
    AnswerBoundsQuery();
    return call.End(0);
  }
  InferRegions();
  // The order carries dependencies: the check guards the reads of the Make steps, these fill the
  // tables that CopyToDevice moves, and the cluster binds what was moved. The first nonzero code
  // ends the call and skips the remaining steps.
  for (int (BlurFinishRun::*step)() :
       {&BlurFinishRun::CheckArgumentTable, &BlurFinishRun::MakeForegroundFlag,
        &BlurFinishRun::MakePostblurSamples, &BlurFinishRun::MakeDither, &BlurFinishRun::MakeSeeds,
        &BlurFinishRun::MakeNoiseStrength, &BlurFinishRun::CopyToDevice,
        &BlurFinishRun::RunCluster0}) {
    if (int e = (this->*step)()) return call.End(e);
  }
  return call.End(0);
}

}  // namespace

int ipu_DepthBlurFinishHalideFxp(void const* user_context, halide_buffer_t* downsampled_background,
                                 halide_buffer_t* image, halide_buffer_t* mask,
                                 halide_buffer_t* downsampled_foreground,
                                 halide_buffer_t* preblur_lut, halide_buffer_t* postblur_lut,
                                 halide_buffer_t* noise_patch_0, float noise_sigma_max,
                                 halide_buffer_t* noise_patch_1, halide_buffer_t* noise_patch_2,
                                 uint8_t noise_luma_cutoff, bool foreground_initialized,
                                 halide_buffer_t* noisy_result) {
  // The run lives on this stack frame, so the table descriptors and views that the cluster binds
  // stay valid until Run returns. The cast is needed because TwinCall is constructed from a
  // non-const context.
  BlurFinishRun run(const_cast<void*>(user_context));
  run.downsampled_background = downsampled_background;
  run.image = image;
  run.mask = mask;
  run.downsampled_foreground = downsampled_foreground;
  run.preblur_lut = preblur_lut;
  run.postblur_lut = postblur_lut;
  run.noise_patch_0 = noise_patch_0;
  run.noise_sigma_max = noise_sigma_max;
  run.noise_patch_1 = noise_patch_1;
  run.noise_patch_2 = noise_patch_2;
  run.noise_luma_cutoff = noise_luma_cutoff;
  run.foreground_initialized = foreground_initialized;
  run.noisy_result = noisy_result;
  return run.Run();
}
