/*
 * Runs the six RGB finish clusters as Halide functions behind the fake driver.
 * RegisterFinishRgbClusterModels ties each cluster name to FakeModel, which wraps a call's DRAM
 * images as Halide buffers at absolute coordinates and hands them to RunFinishRgbCluster. The
 * cluster's own function then looks up its tables and scalars by name and calls the generated
 * code, whose positional arguments it has to match. Packed 12-bit images go through a 16-bit copy
 * that is written back only after a successful run; the others are used in place. Failures travel
 * back as error codes to call.Fail.
 */
#include "pipelines/finish_raw/finish_rgb_cluster_models.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "FinishRgbCluster0Halide.h"
#include "FinishRgbCluster1Halide.h"
#include "FinishRgbCluster2Halide.h"
#include "FinishRgbCluster3Halide.h"
#include "FinishRgbCluster4Halide.h"
#include "FinishRgbCluster5Halide.h"
#include "pipelines/finish_raw/cluster_model_inputs.h"
#include "pipelines/finish_raw/finish_clusters.h"
#include "pipelines/finish_raw/finish_raw_tables.h"
#include "pipelines/ipu_twin/packed12.h"
#include "pipelines/ipu_twin/parallel_rows.h"
#include "platform/fake_mosaro/cluster_model.h"

namespace finish_raw {
namespace {

using ipu_twin::Range;

template <typename T>
using Table = ModelTable<T>;

// An absent name and an empty list both fail with a message and leave *out untouched; of a longer
// list only the first element is read.
bool Value(const ClusterValues& values, const std::string& name, int64_t* out) {
  auto it = values.find(name);
  if (it == values.end() || it->second.empty()) {
    std::fprintf(stderr, "finish model: no value %s\n", name.c_str());
    return false;
  }
  *out = it->second[0];
  return true;
}

// Scalar i of cluster n's region scalars.
bool Region(const ClusterValues& values, int n, int i, int32_t* out) {
  int64_t v;
  // The symbol table holds the bare names, while the call's values are keyed with a leading "__".
  // The index i is the position in the cluster's scalar list, so the numbers used by the callers
  // depend on that list's order.
  if (!Value(values, std::string("__") + SymbolsOf(Pipeline::kRgb).scalars[n][i], &v)) {
    return false;
  }
  *out = static_cast<int32_t>(v);
  return true;
}

// The single-entry constant `k`, as `bits` unsigned or signed bits.
bool Constant1(const ClusterValues& values, Constant k, bool is_unsigned, int32_t* out) {
  // An unsigned constant is masked to 16 bits, so one that arrives sign-extended as -1 is passed
  // on as 65535. The constant k must exist in the RGB pipeline: ConstantName gives null for
  // kGreenImbalance, and null cannot be appended to a string.
  int64_t v;
  if (!Value(values, std::string("__") + ConstantName(Pipeline::kRgb, k), &v)) return false;
  *out = is_unsigned ? static_cast<int32_t>(v & 0xffff) : static_cast<int32_t>(v);
  return true;
}

halide_buffer_t* Image(const ClusterImages& images, const char* name) {
  return ModelImage(images, name);
}

int Cluster0(const ClusterValues& v, const ClusterImages& images) {
  Table<uint16_t> exponent, mantissa;
  Table<int16_t> lambda;
  halide_buffer_t* raw = Image(images, "__raw_");
  halide_buffer_t* yuv = Image(images, "__yuv");
  // The images are tested before the tables load, and the generated function runs only once
  // everything it needs is there. The table objects live on this stack frame, which outlasts the
  // call.
  if (raw == nullptr || yuv == nullptr || !exponent.Load(v, "__ceil_log2_gain", 3) ||
      !mantissa.Load(v, "__fractional_gain", 3) || !lambda.Load(v, "__lambda_0", 3)) {
    return -1;
  }
  return FinishRgbCluster0Halide(raw, &exponent.buffer, &mantissa.buffer, &lambda.buffer, yuv);
}

// The denoising tables are split between two clusters: this one takes the first reciprocal table
// and entry 0 of the revert factors, Cluster2 the other four tables and entries 1 and 2.
int Cluster1(const ClusterValues& v, const ClusterImages& images) {
  Table<uint16_t> div_lut, revert;
  int32_t shot, read;
  halide_buffer_t* yuv = Image(images, "__yuv");
  halide_buffer_t* luma = Image(images, "__blf_luma_in_next_y");
  halide_buffer_t* down = Image(images, "__downsample_x");
  if (yuv == nullptr || luma == nullptr || down == nullptr ||
      !div_lut.Load(v, "__div_lut", kDivLutLengths[0]) ||
      !revert.Load(v, "__luma_revert_factor_q16", 3) ||
      !Constant1(v, Constant::kShotLuma0, false, &shot) ||
      !Constant1(v, Constant::kReadLuma0, false, &read)) {
    return -1;
  }
  return FinishRgbCluster1Halide(yuv, &div_lut.buffer, shot, read, revert.data[0], luma, down);
}

int Cluster2(const ClusterValues& v, const ClusterImages& images) {
  Table<uint16_t> lut[4], revert;
  static const char* const kLuts[4] = {"__div_lut$1", "__div_lut$2", "__div_lut$3", "__div_lut$4"};
  for (int i = 0; i < 4; ++i) {
    if (!lut[i].Load(v, kLuts[i], kDivLutLengths[i + 1])) return -1;
  }
  // The order is that of the generated function's scalar parameters, to which k[0] to k[9] are
  // passed by position. A swap here would still compile, since they are all int32_t.
  const Constant order[10] = {
      Constant::kShotLuma1, Constant::kReadLuma1, Constant::kShotChroma1, Constant::kReadChroma1,
      Constant::kShotLuma2, Constant::kReadLuma2, Constant::kShotChroma2, Constant::kReadChroma2,
      Constant::kRatioU,    Constant::kRatioV};
  int32_t k[10];
  for (int i = 0; i < 10; ++i) {
    // The two ratios, at 8 and 9, are unsigned 16-bit values; the shot and read terms before them
    // are signed, and the read terms need the full 32 bits.
    if (!Constant1(v, order[i], i >= 8, &k[i])) return -1;
  }
  halide_buffer_t* down = Image(images, "__downsample_x");
  halide_buffer_t* next = Image(images, "__next_yuv");
  if (down == nullptr || next == nullptr || !revert.Load(v, "__luma_revert_factor_q16", 3)) {
    return -1;
  }
  return FinishRgbCluster2Halide(down, &lut[0].buffer, &lut[1].buffer, &lut[2].buffer,
                                 &lut[3].buffer, k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7],
                                 k[8], k[9], revert.data[1], revert.data[2], next);
}

// No region scalar is passed on here: the generated code learns where the images lie from the mins
// that the buffers carry.
int Cluster3(const ClusterValues& v, const ClusterImages& images) {
  Table<int16_t> ccm;
  halide_buffer_t* luma = Image(images, "__blf_luma_in_next_y");
  halide_buffer_t* down = Image(images, "__downsample_x");
  halide_buffer_t* next = Image(images, "__next_yuv");
  halide_buffer_t* gain = Image(images, "__gain_map_resampled_x");
  halide_buffer_t* corrected = Image(images, "__corrected");
  if (luma == nullptr || down == nullptr || next == nullptr || gain == nullptr ||
      corrected == nullptr || !ccm.Load(v, "__ccm_q.reduced", 9)) {
    return -1;
  }
  return FinishRgbCluster3Halide(luma, down, next, gain, &ccm.buffer, corrected);
}

int Cluster4(const ClusterValues& v, const ClusterImages& images) {
  int32_t last_x, last_y;
  halide_buffer_t* hdr = Image(images, "__hdr");
  halide_buffer_t* histogram = Image(images, "__histogram$2");
  if (hdr == nullptr || histogram == nullptr || !Region(v, 4, 0, &last_x) ||
      !Region(v, 4, 1, &last_y)) {
    return -1;
  }
  // The scalars are the last column and row, inclusive, so a last_x of 63 means a width of 64.
  return FinishRgbCluster4Halide(hdr, last_x + 1, last_y + 1, histogram);
}

int Cluster5(const ClusterValues& v, const ClusterImages& images) {
  Table<int16_t> scale, sat, lut;
  Table<uint8_t> dither;
  if (!scale.Load(v, "__scale_curve_q_downsampled", kScaleCurveEntries) ||
      !sat.Load(v, "__raw_sat_curve__im_downsampled", 256) ||
      !lut.Load(v, "__lut_q.reduced.normalized", kChromaLutEntries) ||
      !dither.Load(v, "__b2", 256)) {
    return -1;
  }
  // The nine line tables, curve by curve: end points, slopes, intercepts.
  std::vector<int16_t> lines(27);
  // A table's name is the curve's prefix plus the part number, so "__lines$1.2" holds the
  // intercepts of the second curve.
  static const char* const kLines[3] = {"__lines.", "__lines$1.", "__lines$2."};
  for (int curve = 0; curve < 3; ++curve)
    for (int part = 0; part < 3; ++part) {
      Table<int16_t> t;
      if (!t.Load(v, kLines[curve] + std::to_string(part), 3)) return -1;
      // The generated code takes one flat table of 27 entries. Slope 2 of the second curve, for
      // example, lands at 9 * 1 + 3 * 1 + 2 = 14.
      for (int s = 0; s < 3; ++s) lines[9 * curve + 3 * part + s] = t.data[s];
    }
  halide_dimension_t lines_dim(0, 27, 1);
  halide_buffer_t lines_buffer{};
  lines_buffer.host = reinterpret_cast<uint8_t*>(lines.data());
  lines_buffer.type = halide_type_of<int16_t>();
  lines_buffer.dimensions = 1;
  lines_buffer.dim = &lines_dim;
  // The dither table was loaded as 256 entries in a row and is now presented as 16 x 16, with rows
  // 16 elements apart. The buffer only points at these dimensions, so they have to stay alive
  // until the call below returns.
  halide_dimension_t dither_dims[2] = {{0, 16, 1}, {0, 16, 16}};
  dither.buffer.dimensions = 2;
  dither.buffer.dim = dither_dims;
  int32_t width, height, k[7];
  const Constant order[7] = {Constant::kCaLumaThreshold,    Constant::kCaChromaThreshold,
                             Constant::kCaSuppression,      Constant::kInterpolationBitsU,
                             Constant::kInterpolationBitsV, Constant::kHighlightSaturation,
                             Constant::kShadowSaturation};
  // Entry 2, the suppression, is the unsigned one: its saturated value 65535 must not reach the
  // model as -1.
  for (int i = 0; i < 7; ++i) {
    if (!Constant1(v, order[i], i == 2, &k[i])) return -1;
  }
  halide_buffer_t* hdr = Image(images, "__hdr");
  halide_buffer_t* dithered = Image(images, "__dithered");
  // Unlike the scalars of Cluster4, these two are sizes already and are passed without adding 1.
  if (hdr == nullptr || dithered == nullptr || !Region(v, 5, 8, &width) ||
      !Region(v, 5, 9, &height)) {
    return -1;
  }
  return FinishRgbCluster5Halide(hdr, width, height, &scale.buffer, &sat.buffer, &lines_buffer,
                                 k[0], k[1], k[2], k[3], k[4], k[5], k[6], &lut.buffer,
                                 &dither.buffer, dithered);
}

// --- The fake driver's side ---------------------------------------------------

// Every kernel binary of a cluster carries its tag, so the fake ends one
// launch per STP; the model runs once, on STP 1, which every cluster uses.
constexpr int32_t kModelStp = 1;

// One transfer's DRAM image as an unpacked Halide buffer with its absolute
// mins; a packed image (12 bits) is unpacked into `samples` and packed back
// by Store().
struct ImageView {
  // Fills `buffer` for one image, giving false when its sample size does not suit `type`. A 12-bit
  // image is copied into 16-bit samples; any other is used where it lies, so the model then writes
  // straight to DRAM.
  bool Describe(const platform::ClusterImage& image, halide_type_t type, int dimensions,
                int32_t x_min, int32_t y_min) {
    image_ = image;
    buffer.type = type;
    buffer.dimensions = dimensions;
    // The buffer points into this very object, so the view must not be moved or copied after this
    // call; the pointer would still refer to the old place.
    buffer.dim = dims;
    const int32_t channels = std::max(image.planes, image.components);
    // One plane with several components means that the channels of a pixel are adjacent: x then
    // steps by the channel count and the channel by 1. Otherwise x steps by 1 and the channel by a
    // whole plane.
    const bool interleaved = image.planes <= 1 && image.components > 1;
    if (image.bits == 12) {
      // The kit's rows: the DMA's row stride apart, each of the samples of
      // the image's width (with an interleaved image's channels), rounded
      // up to even; a planar image's planes are further rows.
      packed_ = true;
      row_bytes_ = image.row_stride;
      // A planar row 65 wide has 66 samples; an interleaved one with 3 channels has 195, rounded
      // up to 196.
      row_samples_ = static_cast<int32_t>(
          (int64_t{image.width} * (interleaved ? channels : 1) + 1) & ~int64_t{1});
      // A planar image is treated as one tall image: a plane stride of 40 rows and 3 channels make
      // 120 rows, any padding rows between planes included. The test for a zero row stride avoids
      // dividing by it and leaves no rows to unpack.
      rows_per_plane_ = interleaved || image.row_stride == 0
                            ? 0
                            : static_cast<int32_t>(image.plane_stride / image.row_stride);
      rows_ = interleaved ? image.height : int64_t{rows_per_plane_} * channels;
      // Every sample is unpacked into, so none is cleared first; frames
      // have thousands of rows, unpacked in blocks in parallel.
      samples.reset(new int16_t[static_cast<size_t>(rows_) * row_samples_]);
      // Outputs are unpacked as well. Store() packs whole rows, so samples the model does not
      // write, such as the one added by rounding up, have to hold what DRAM held.
      ForEachRowBlock([this](int64_t r) {
        ipu_twin::Unpack12Row(RowBytes(r), row_samples_, samples.get() + r * row_samples_);
      });
      buffer.host = reinterpret_cast<uint8_t*>(samples.get());
      dims[0] = halide_dimension_t(x_min, image.width, interleaved ? channels : 1);
      dims[1] = halide_dimension_t(y_min, image.height, row_samples_);
      dims[2] = halide_dimension_t(0, channels, interleaved ? 1 : rows_per_plane_ * row_samples_);
      // The unpacked samples are int16_t, so only a 16-bit element type can be laid over them.
      return type.bits == 16;
    }
    if (image.bits != type.bits) {
      std::fprintf(stderr, "finish model: a %d-bit image for %d bits\n", image.bits, type.bits);
      return false;
    }
    const int32_t bytes = type.bytes();
    // Halide counts strides in elements and the image in bytes, hence the divisions below. The
    // third dimension is filled in even for a two-dimensional image, where buffer.dimensions keeps
    // it from being read.
    buffer.host = image.first_byte;
    dims[0] = halide_dimension_t(x_min, image.width, interleaved ? channels : 1);
    dims[1] =
        halide_dimension_t(y_min, image.height, static_cast<int32_t>(image.row_stride / bytes));
    dims[2] = halide_dimension_t(
        0, channels, interleaved ? 1 : static_cast<int32_t>(image.plane_stride / bytes));
    return true;
  }
  // Packs an unpacked output back into its DRAM rows.
  void Store() {
    // An image that was not packed was written in place, so nothing is left to do.
    if (!packed_) return;
    ForEachRowBlock([this](int64_t r) {
      ipu_twin::Pack12Row(samples.get() + r * row_samples_, row_samples_, RowBytes(r));
    });
  }

  halide_buffer_t buffer{};
  halide_dimension_t dims[3];
  std::unique_ptr<int16_t[]> samples;

 private:
  // Calls `row(r)` for every unpacked row r, blocks of rows in parallel:
  // each row has bytes and samples of its own.
  template <typename Row>
  void ForEachRowBlock(Row&& row) {
    // ParallelRows counts in int, so a larger row count falls back to a plain loop.
    if (rows_ > INT32_MAX) {
      for (int64_t r = 0; r < rows_; ++r) row(r);
      return;
    }
    ipu_twin::ParallelRows(0, static_cast<int>(rows_), [&](int first, int count) {
      // The row number is widened to 64 bits because the callers multiply it by the samples per
      // row, and that product can exceed 32 bits.
      for (int64_t r = first; r < int64_t{first} + count; ++r) row(r);
    });
  }

  uint8_t* RowBytes(int64_t r) { return image_.first_byte + r * row_bytes_; }
  platform::ClusterImage image_;
  bool packed_ = false;
  int64_t rows_ = 0;
  int32_t row_samples_ = 0, rows_per_plane_ = 0;
  int64_t row_bytes_ = 0;
};

// Describes one image of a cluster: the key it has in the call, the side it is on, and the element
// type the model sees, which for a packed image is wider than its 12 bits in DRAM.
struct Transfer {
  const char* name;
  bool output;
  halide_type_t type;
  int dimensions;
};

// The images of cluster n and their mins, from its region scalars.
bool Mins(int n, const ClusterValues& v, const std::string& transfer,
          const platform::ClusterImage& image, int32_t* x, int32_t* y) {
  *x = 0;
  *y = 0;
  // A transfer that the switch does not single out starts at (0, 0), as the "__hdr" input of
  // clusters 4 and 5 does.
  int32_t a = 0, b = 0;
  auto region = [&](int i, int j) { return Region(v, n, i, &a) && Region(v, n, j, &b); };
  const std::string t = transfer;
  switch (n) {
    case 0:
      if (t == "__raw_" && !region(0, 1)) return false;
      if (t == "__yuv" && !region(4, 5)) return false;
      break;
    case 1:
      // Both images follow the same two scalars, but the downsampled one has half the resolution,
      // so its start is halved too.
      if (t == "__yuv" || t == "__downsample_x") {
        if (!region(0, 1)) return false;
        if (t == "__downsample_x") a = ipu_twin::Half(a), b = ipu_twin::Half(b);
      } else if (!region(2, 3)) {
        return false;
      }
      break;
    case 2:
      if (!region(0, 1)) return false;
      break;
    case 3: {
      int32_t fx, fy, gy, last;
      if (!Region(v, 3, 0, &fx) || !Region(v, 3, 1, &fy) || !Region(v, 3, 2, &gy) ||
          !Region(v, 3, 3, &last)) {
        return false;
      }
      // Only the mins of the coarse levels are used from this geometry, which is why one column is
      // enough for x and the frame size and the remaining ranges can be left at zero.
      const FinishGeometry g = GeometryFor(Range{fx, 1}, ipu_twin::Span(fy, last), 0, 0, {}, {});
      if (t == "__downsample_x" || t == "__next_yuv") {
        // The coarse levels are not clamped: the transfer reads from the
        // half of the first column on, started on a whole DMA sheet (64
        // columns, 4 rows), within the buffer.
        a = std::max(g.down_x.min, ipu_twin::Half(fx) & ~63);
        // Clearing the low two bits rounds down to a multiple of 4: half row 18 gives 16. If the
        // buffer itself starts at row 17, the maximum makes it 17.
        b = std::max(g.down_y.min, ipu_twin::Half(fy) & ~3);
      } else if (t == "__gain_map_resampled_x") {
        // The transfer starts at the frame's first gain row, which lies
        // below the buffer's first row gy when the frame is short (under
        // 240 rows the buffer starts above row 0): the image's own place in
        // its buffer says which row it starts at.
        a = 0;
        if (image.memory != nullptr && image.row_stride > 0) {
          // The byte distance from the start of the buffer, divided by the row stride, is the
          // number of rows skipped. With gy = -3 and an image that begins three rows in, the first
          // row is 0.
          b = gy + static_cast<int32_t>((image.first_byte - image.memory) / image.row_stride);
        } else {
          // Without the start of the buffer the row is derived from the frame: 16 frame rows share
          // a gain row, so fy = 240 gives 15, but never a row before gy.
          b = std::max(gy, fy >> 4);
        }
      } else {
        a = fx, b = fy;
      }
      break;
    }
    case 5:
      if (t == "__dithered" && !region(4, 5)) return false;
      break;
    default:
      break;
  }
  *x = a;
  *y = b;
  return true;
}

// Handles one launch: places and wraps the images, runs the cluster and stores the packed outputs.
// Each failure path calls call.Fail and returns before Store(), so packed outputs keep their old
// content.
void FakeModel(int n, const platform::ClusterCall& call) {
  if (call.stp_id != kModelStp) return;
  const halide_type_t i16(halide_type_int, 16), u16(halide_type_uint, 16), u8(halide_type_uint, 8),
      u32(halide_type_uint, 32);
  // Row n lists the images of cluster n. The histogram must stay second in row 4, because the code
  // below shapes it as views[1].
  static const std::vector<Transfer> kTransfers[6] = {
      {{"__raw_", false, u16, 3}, {"__yuv", true, i16, 3}},
      {{"__yuv", false, i16, 3},
       {"__blf_luma_in_next_y", true, i16, 2},
       {"__downsample_x", true, i16, 3}},
      {{"__downsample_x", false, i16, 3}, {"__next_yuv", true, i16, 3}},
      {{"__blf_luma_in_next_y", false, i16, 2},
       {"__downsample_x", false, i16, 3},
       {"__next_yuv", false, i16, 3},
       {"__gain_map_resampled_x", false, u16, 3},
       {"__corrected", true, i16, 3}},
      {{"__hdr", false, i16, 3}, {"__histogram$2", true, u32, 3}},
      {{"__hdr", false, i16, 3}, {"__dithered", true, u8, 3}},
  };
  // The vector gets its final size here and never grows, since growing would move the views and
  // break the pointers they hold into themselves.
  std::vector<ImageView> views(kTransfers[n].size());
  ClusterImages images;
  for (size_t i = 0; i < kTransfers[n].size(); ++i) {
    const Transfer& t = kTransfers[n][i];
    const auto& side = t.output ? call.outputs : call.inputs;
    auto it = side.find(t.name);
    int32_t x = 0, y = 0;
    // The histogram's extents follow from the frame size, not from the image's own width and
    // height, so it bypasses Mins and Describe. A missing histogram image does not enter here and
    // fails in the next check.
    if (n == 4 && t.output && it != side.end()) {
      views[i].buffer.type = t.type;
      views[i].buffer.dimensions = 3;
      views[i].buffer.dim = views[i].dims;
      images[t.name] = &views[i].buffer;
      continue;  // Shaped below.
    }
    if (it == side.end()) {
      std::fprintf(stderr, "finish model: %s has no image %s\n", call.cluster.c_str(), t.name);
      call.Fail(-1);
      return;
    }
    platform::ClusterImage image = it->second;
    if (!Mins(n, call.values, t.name, image, &x, &y) ||
        !views[i].Describe(image, t.type, t.dimensions, x, y)) {
      std::fprintf(stderr, "finish model: %s has no usable image %s\n", call.cluster.c_str(),
                   t.name);
      call.Fail(-1);
      return;
    }
    images[t.name] = &views[i].buffer;
  }
  if (n == 4) {
    // The accumulator is written whole: one 256-bin block per tile.
    halide_buffer_t& h = views[1].buffer;
    int32_t last_x = 0, last_y = 0;
    // A missing scalar leaves 0 here and so one tile; Cluster4 looks the same scalar up again and
    // refuses the call.
    Region(call.values, 4, 0, &last_x);
    Region(call.values, 4, 1, &last_y);
    // Tiles are 8192 pixels wide and high, and the division rounds up: last_x = 8191 gives 1 tile,
    // 8192 gives 2.
    const int32_t tx = std::max(1, (last_x + 1 + 8191) / 8192);
    const int32_t ty = std::max(1, (last_y + 1 + 8191) / 8192);
    const platform::ClusterImage& image = call.outputs.at("__histogram$2");
    // The room is counted in bytes and compared with 256 bins of 4 bytes per tile, so two tiles
    // need 2048 bytes. A plane count of 0 is taken as 1.
    const int64_t have = image.row_stride * image.height * std::max(image.planes, 1);
    if (have < int64_t{tx} * ty * 256 * 4) {
      std::fprintf(stderr, "finish model: the histogram image is too small\n");
      call.Fail(-1);
      return;
    }
    views[1].dims[0] = halide_dimension_t(0, tx, 1);
    views[1].dims[1] = halide_dimension_t(0, ty, tx);
    views[1].dims[2] = halide_dimension_t(0, 256, tx * ty);
    h.host = image.first_byte;
  }
  const int e = RunFinishRgbCluster(n, call.values, images);
  if (e != 0) {
    std::fprintf(stderr, "finish model: %s failed (%d)\n", call.cluster.c_str(), e);
    call.Fail(e);
    return;
  }
  // Reached only after a successful run. Inputs are skipped, so their DRAM is never rewritten.
  for (size_t i = 0; i < kTransfers[n].size(); ++i) {
    if (kTransfers[n][i].output) views[i].Store();
  }
}

}  // namespace

// Returns the generated function's result, 0 on success, or -1 when an image, table or scalar is
// missing or the cluster is not 0 to 5.
int RunFinishRgbCluster(int cluster, const ClusterValues& values, const ClusterImages& images) {
  switch (cluster) {
    case 0:
      return Cluster0(values, images);
    case 1:
      return Cluster1(values, images);
    case 2:
      return Cluster2(values, images);
    case 3:
      return Cluster3(values, images);
    case 4:
      return Cluster4(values, images);
    case 5:
      return Cluster5(values, images);
    default:
      return -1;
  }
}

void RegisterFinishRgbClusterModels() {
  for (int n = 0; n < 6; ++n) {
    // The lambda copies n, because it is called after the loop has ended and each callback must
    // keep its own cluster number.
    platform::RegisterClusterModel(SymbolsOf(Pipeline::kRgb).cluster_name[n],
                                   [n](const platform::ClusterCall& call) { FakeModel(n, call); });
  }
}

}  // namespace finish_raw
