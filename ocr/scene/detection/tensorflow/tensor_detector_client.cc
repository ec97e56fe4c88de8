/*
 * Packs a page's tiles into batch tensors, runs them through RunInference and turns the output
 * into boxes credited to tiles. Each pass follows one path: list the slots, plan batch sizes, fill
 * the tensors, run the batches in turn or on a pool, then collect boxes in batch order. A flat
 * list of tile references links both ends, since a slot's position over all batches is its index
 * there. RunModel picks one of three flows; the two with rotation first run one scale both upright
 * and turned, vote on the orientation, and return the winner's and loser's boxes separately.
 */
#include "ocr/scene/detection/tensorflow/tensor_detector_client.h"

#include <leptonica/allheaders.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <type_traits>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "thread/thread_pool.h"
#include "util/timer/cycle_timer.h"
#include "util/tracing/tracewell.h"

namespace ocr {
namespace scene {
namespace detector_internal {
namespace {

// Maps a byte from 0..255 to about -1..1: 0 gives -1, 128 gives about 0.004 and 255 gives 1.
constexpr float kNormalizeFactor = 0.007843138f;  // 2/255

template <typename T>
inline T Sample(uint32_t v, bool normalize);
template <>
inline float Sample<float>(uint32_t v, bool normalize) {
  return normalize ? fmaf(static_cast<float>(v), kNormalizeFactor, -1.0f) : static_cast<float>(v);
}
// Byte tensors take the pixel as it is, so the normalize setting has no effect on them.
template <>
inline uint8_t Sample<uint8_t>(uint32_t v, bool /*normalize*/) {
  return static_cast<uint8_t>(v);
}

template <typename T>
constexpr int32_t DataTypeOf();
template <>
constexpr int32_t DataTypeOf<float>() {
  return tf::DT_FLOAT;
}
template <>
constexpr int32_t DataTypeOf<uint8_t>() {
  return tf::DT_UINT8;
}

// The rows of an image of depth 8 or 32 (after the repairs the writers make)
// into `dst`.
template <typename T>
void WriteRows(const Pix* pix, int32_t row_stride, bool normalize, bool grayscale, T* dst) {
  // The row stride counts pixels, not bytes or samples, and the caller must provide room for h
  // rows of it, times 3 in the colour form. Elements between w and the stride are left alone.
  const int w = pixGetWidth(pix);
  const int h = pixGetHeight(pix);
  const int d = pixGetDepth(pix);
  const int wpl = pixGetWpl(pix);
  const uint32_t* data = pixGetData(const_cast<Pix*>(pix));
  for (int y = 0; y < h; ++y) {
    const uint32_t* line = data + static_cast<size_t>(y) * wpl;
    if (grayscale) {
      if (d == 8) {
        // Whole words first: leptonica keeps the first pixel of a word in its
        // most significant byte.
        const int words = w / 4;
        if constexpr (std::is_same<T, uint8_t>::value) {
          // On a little-endian machine the swap puts the first pixel at the lowest address: the
          // word 0x11223344 is stored as 11 22 33 44, so four pixels move at once.
          for (int k = 0; k < words; ++k) {
            const uint32_t v = __builtin_bswap32(line[k]);
            memcpy(dst + 4 * k, &v, 4);
          }
        } else {
          for (int k = 0; k < words; ++k) {
            const uint32_t v = line[k];
            T* out = dst + 4 * k;
            out[0] = Sample<T>(v >> 24, normalize);
            out[1] = Sample<T>((v >> 16) & 0xff, normalize);
            out[2] = Sample<T>((v >> 8) & 0xff, normalize);
            out[3] = Sample<T>(v & 0xff, normalize);
          }
        }
        // The last w % 4 pixels: with w = 10 two words cover pixels 0 to 7 and this loop writes 8
        // and 9.
        for (int x = 4 * words; x < w; ++x) dst[x] = Sample<T>(GET_DATA_BYTE(line, x), normalize);
      } else {
        for (int x = 0; x < w; ++x) {
          dst[x] = Sample<T>(GreyOfRgbPixel(line[x]), normalize);
        }
      }
      dst += row_stride;
    } else {
      // The colour form reads one 32-bit word per pixel, which is why PrepareForWrite converts
      // 8-bit images before they get here.
      ConvertRgbaRowToRgb(line, w, normalize, dst);
      dst += static_cast<size_t>(3) * row_stride;
    }
  }
}

// The image to write: the original or a 32-bit copy in the colour form.
PixPtr PrepareForWrite(const Pix* pix, bool grayscale, const Pix** use) {
  // Owns the 32-bit copy if one is made and stays null otherwise. The caller has to keep the
  // returned pointer while it reads through `use`, or the copy is freed under it.
  PixPtr converted;
  *use = pix;
  if (pixGetDepth(pix) != 32 && !grayscale) {
    LOG(ERROR) << "Unexpected pix depth " << pixGetDepth(pix);
    converted.reset(pixConvertTo32(const_cast<Pix*>(pix)));
    *use = converted.get();
  }
  // A grey request is not converted, so a 1-bit image fails the check below, as does a conversion
  // that returned null.
  const Pix* p = *use;
  CHECK(p != nullptr && (pixGetDepth(p) == 8 || pixGetDepth(p) == 32))
      << "pix->d == 8 || pix->d == 32 ";
  return converted;
}

}  // namespace

// Leptonica keeps red in the top byte of the word, then green, blue and alpha. The pixel
// 0x10203040 becomes 0x10, 0x20, 0x30 and the lowest byte is dropped; `dst` needs 3 * count
// elements.
template <typename T>
void ConvertRgbaRowToRgb(const uint32_t* src, int32_t count, bool normalize, T* dst) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t p = src[i];
    dst[3 * i] = Sample<T>(p >> 24, normalize);
    dst[3 * i + 1] = Sample<T>((p >> 16) & 0xff, normalize);
    dst[3 * i + 2] = Sample<T>((p >> 8) & 0xff, normalize);
  }
}

template <typename T>
void WritePixToTensor(const Pix* pix, int32_t row_stride, bool normalize, bool grayscale, T* dst) {
  const Pix* use;
  PixPtr converted = PrepareForWrite(pix, grayscale, &use);
  WriteRows(use, row_stride, normalize, grayscale, dst);
}

template <typename T>
void WriteRotatedPixToTensor(const Pix* pix, int32_t row_stride, bool normalize, bool grayscale,
                             T* dst) {
  const Pix* use;
  PixPtr converted = PrepareForWrite(pix, grayscale, &use);
  CycleTimer timer;
  timer.Start();
  // Three clockwise quarter turns, so a w x h tile becomes h x w and the stride now applies to
  // rows of h pixels. Any conversion to 32 bits has been made before the turn.
  PixPtr turned(pixRotateOrth(const_cast<Pix*>(use), 3));
  CHECK(turned != nullptr);
  WriteRows(turned.get(), row_stride, normalize, grayscale, dst);
  VLOG(1) << "Image rotation: " << timer.GetSeconds() * 1000.0 << " ms.";
}

template void ConvertRgbaRowToRgb<float>(const uint32_t*, int32_t, bool, float*);
template void ConvertRgbaRowToRgb<uint8_t>(const uint32_t*, int32_t, bool, uint8_t*);
template void WritePixToTensor<float>(const Pix*, int32_t, bool, bool, float*);
template void WritePixToTensor<uint8_t>(const Pix*, int32_t, bool, bool, uint8_t*);
template void WriteRotatedPixToTensor<float>(const Pix*, int32_t, bool, bool, float*);
template void WriteRotatedPixToTensor<uint8_t>(const Pix*, int32_t, bool, bool, uint8_t*);

// Moves each block_size x block_size square of pixels into the channels of one output cell. With
// block size 2, a 1 x 4 x 4 x 1 input becomes 1 x 2 x 2 x 4, and the first cell holds input
// elements 0, 1, 4 and 5. The number of images stays the same, so slot positions in a batch remain
// valid.
tf::Tensor SpaceToDepth(const tf::Tensor& input, int32_t block_size) {
  CHECK_GE(block_size, 1);
  CHECK_EQ(input.dims(), 4);
  const int32_t n = input.dim_size(0);
  const int32_t h = input.dim_size(1);
  const int32_t w = input.dim_size(2);
  const int32_t c = input.dim_size(3);
  // Division rounds down, so rows and columns that do not fill a block are dropped: height 5 with
  // block size 2 gives 2.
  const int32_t oh = h / block_size;
  const int32_t ow = w / block_size;
  tf::Tensor output(input.dtype(),
                    {n, oh, ow, static_cast<int32_t>(int64_t{block_size} * block_size * c)});
  if (output.NumElements() == 0) return output;
  // The move is by bytes, so every element type takes the same path.
  const size_t elem = tf::kDataTypeSize[input.dtype()];
  // One row of a block is contiguous in the input, so it moves in one memcpy; block_size such
  // runs, in_row bytes apart, fill one output cell.
  const size_t run = static_cast<size_t>(block_size) * c * elem;
  const uint8_t* src = static_cast<const uint8_t*>(input.raw_data());
  uint8_t* dst = static_cast<uint8_t*>(output.raw_data());
  const size_t in_row = static_cast<size_t>(w) * c * elem;
  const size_t in_image = in_row * h;
  for (int32_t b = 0; b < n; ++b) {
    const uint8_t* image = src + b * in_image;
    for (int32_t y = 0; y < oh; ++y) {
      for (int32_t x = 0; x < ow; ++x) {
        for (int32_t dy = 0; dy < block_size; ++dy) {
          const uint8_t* from = image + (static_cast<size_t>(y) * block_size + dy) * in_row +
                                static_cast<size_t>(x) * run;
          memcpy(dst, from, run);
          dst += run;
        }
      }
    }
  }
  return output;
}

// Casting a float outside the int32_t range is undefined, so NaN and both ends are handled first.
// The constant 2147483647.0f rounds up to 2147483648, and the largest float below it, 2147483520,
// still fits. The fraction is cut towards zero: -2.7 gives -2.
int32_t SaturatingTruncate(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Decides how many slots each batch tensor gets. The even split adds up to exactly n; the fixed
// sizes may exceed n, and then FillBatches leaves the surplus slots of the last batch zero.
std::vector<int32_t> PlanBatches(int32_t n, const std::vector<int32_t>& batch_sizes, int32_t parts,
                                 int32_t cap, bool even_split) {
  std::vector<int32_t> plan;
  if (n <= 0) return plan;
  if (batch_sizes.empty() || batch_sizes[0] < 1 || even_split) {
    const int32_t p = std::max(parts, 1);
    // Rounds up, computed in 64 bits so the sum cannot overflow. For n = 10 and 4 parts the share
    // is 3 and the plan 3, 3, 3, 1; a cap of 2 makes it 2, 2, 2, 2, 2.
    int32_t per = static_cast<int32_t>((int64_t{n} + p - 1) / p);
    if (cap > 0 && cap < per) per = cap;
    for (int32_t left = n; left > 0; left -= std::min(left, per)) {
      plan.push_back(std::min(left, per));
    }
    return plan;
  }
  // Takes the smallest size that holds all n, or the largest size repeated if none does; this
  // needs ascending sizes. With sizes 4 and 8, n = 3 gives one batch of 4 and n = 10 gives 8 and
  // 8.
  int32_t chosen = batch_sizes.back();
  for (int32_t s : batch_sizes) {
    if (s >= n) {
      chosen = s;
      break;
    }
  }
  const int32_t count = static_cast<int32_t>((int64_t{n} + chosen - 1) / chosen);
  plan.assign(count, chosen);
  return plan;
}

namespace {

// Fills the planned batches with `slots` (in order).
template <typename T>
bool FillBatches(const Pixa* pixa, const std::vector<TileRef>& slots,
                 const std::vector<int32_t>& plan, bool check_turned, bool normalize,
                 bool grayscale, int32_t block_size, std::vector<tf::Tensor>* batches,
                 std::vector<TileRef>* tile_refs) {
  // No slots is not an error at this level, so callers have to test for an empty batch list
  // themselves.
  if (plan.empty()) return true;
  int32_t w0, h0;
  {
    // Tile 0 sets the slot size for all batches, even when its scale is skipped. L_CLONE returns a
    // counted reference, which PixPtr releases.
    const PixPtr first(pixaGetPix(const_cast<Pixa*>(pixa), 0, L_CLONE));
    CHECK(first != nullptr);
    w0 = pixGetWidth(first.get());
    h0 = pixGetHeight(first.get());
  }
  const int32_t channels = grayscale ? 1 : 3;
  // Computed in 64 bits for the size test below: a 1024 x 1024 colour tile has 3145728 elements,
  // so 682 slots fit in an int32_t count and 683 do not.
  const int64_t slot_elems = int64_t{h0} * w0 * channels;
  size_t next = 0;
  for (int32_t size : plan) {
    // Page sizes and the thread-count setter come from outside: a batch that
    // no tensor can address is an ordinary failure, not a fatal check.
    if (slot_elems * size > INT32_MAX) {
      LOG(ERROR) << "Batch of " << size << " tiles of " << w0 << " x " << h0 << " x " << channels
                 << " is too large";
      return false;
    }
    tf::Tensor batch(DataTypeOf<T>(), {size, h0, w0, channels});
    T* data = batch.data<T>();
    memset(data, 0, batch.TotalBytes());
    // Only the last batch can run short, so the position in tile_refs equals the position over all
    // batch slots. CollectPass depends on this when it maps an output index back to a tile.
    const size_t fill = std::min<size_t>(size, slots.size() - next);
    for (size_t s = 0; s < fill; ++s, ++next) {
      const TileRef& ref = slots[next];
      const PixPtr tile(pixaGetPix(const_cast<Pixa*>(pixa), ref.tile_index, L_CLONE));
      CHECK(tile != nullptr);
      const int32_t w = pixGetWidth(tile.get());
      const int32_t h = pixGetHeight(tile.get());
      // A turned tile lands w x h turned; with square slots either way a tile
      // of another size would write past its slot.
      if ((!ref.rotated || check_turned) && (w != w0 || h != h0)) {
        LOG(ERROR) << "w: " << w << " nw: " << w0 << " h: " << h << " nh: " << h0;
        return false;
      }
      T* dst = data + static_cast<size_t>(s) * slot_elems;
      if (ref.rotated) {
        WriteRotatedPixToTensor(tile.get(), w0, normalize, grayscale, dst);
      } else {
        WritePixToTensor(tile.get(), w0, normalize, grayscale, dst);
      }
      tile_refs->push_back(ref);
    }
    if (block_size > 0) batch = SpaceToDepth(batch, block_size);
    batches->push_back(std::move(batch));
  }
  return true;
}

int32_t ScaleOf(const TileList& tiles, size_t i) { return std::get<0>(tiles[i]); }

}  // namespace

template <typename T>
bool CreateBatchTensors(const Pixa* pixa, const std::vector<int32_t>& batch_sizes, int32_t parts,
                        int32_t cap, std::vector<tf::Tensor>* batches, bool rotate,
                        int32_t skip_scale, const TileList& tiles, bool normalize, bool grayscale,
                        int32_t block_size, bool even_split, std::vector<TileRef>* tile_refs) {
  std::vector<TileRef> slots;
  // An index must exist in both lists, so the shorter one sets the count.
  const size_t count = std::min<size_t>(tiles.size(), pixaGetCount(const_cast<Pixa*>(pixa)));
  for (size_t i = 0; i < count; ++i) {
    // RunModelOnPixa passes -1 as the scale to skip because it wants the tiles of all scales; the
    // rotation flows pass the scale whose tiles their first pass already covered.
    if (ScaleOf(tiles, i) != skip_scale) slots.push_back({static_cast<int32_t>(i), rotate});
  }
  const int32_t n = static_cast<int32_t>(slots.size());
  VLOG(1) << "Tiles processing: " << n;
  tracewell::RecordSample("ocrDetectionCnnInferenceNumInferences", static_cast<float>(n));
  const std::vector<int32_t> plan = PlanBatches(n, batch_sizes, parts, cap, even_split);
  // A turned tile is h x w while slots are w x h, so turning needs square tiles; others end the
  // process.
  if (rotate && !plan.empty()) {
    const PixPtr first(pixaGetPix(const_cast<Pixa*>(pixa), 0, L_CLONE));
    const int32_t width = pixGetWidth(first.get());
    const int32_t height = pixGetHeight(first.get());
    CHECK_EQ(width, height);
  }
  return FillBatches<T>(pixa, slots, plan, /*check_turned=*/true, normalize, grayscale, block_size,
                        batches, tile_refs);
}

template <typename T>
bool CreateScaleBatchTensors(const Pixa* pixa, const std::vector<int32_t>& batch_sizes,
                             int32_t parts, int32_t cap, std::vector<tf::Tensor>* batches,
                             bool include_other_scales, int32_t scale, const TileList& tiles,
                             bool normalize, bool grayscale, int32_t block_size, bool even_split,
                             std::vector<TileRef>* tile_refs) {
  std::vector<TileRef> slots;
  const size_t count = std::min<size_t>(tiles.size(), pixaGetCount(const_cast<Pixa*>(pixa)));
  for (size_t i = 0; i < count; ++i) {
    const int32_t index = static_cast<int32_t>(i);
    // A tile of the voted scale takes two neighbouring slots, upright then turned. For scales 0,
    // 1, 1 and scale 1 the slots are 0, 1, 1 turned, 2, 2 turned when other scales are included,
    // and the last four otherwise.
    if (ScaleOf(tiles, i) == scale) {
      slots.push_back({index, false});
      slots.push_back({index, true});
    } else if (include_other_scales) {
      slots.push_back({index, false});
    }
  }
  const int32_t n = static_cast<int32_t>(slots.size());
  VLOG(1) << "Tiles of scale " << scale << " " << n;
  // Without slots this builder fails, unlike CreateBatchTensors, which succeeds with no batches.
  if (n == 0) return false;
  const std::vector<int32_t> plan = PlanBatches(n, batch_sizes, parts, cap, even_split);
  return FillBatches<T>(pixa, slots, plan, /*check_turned=*/true, normalize, grayscale, block_size,
                        batches, tile_refs);
}

#define INSTANTIATE_BUILDERS(T)                                                                   \
  template bool CreateBatchTensors<T>(const Pixa*, const std::vector<int32_t>&, int32_t, int32_t, \
                                      std::vector<tf::Tensor>*, bool, int32_t, const TileList&,   \
                                      bool, bool, int32_t, bool, std::vector<TileRef>*);          \
  template bool CreateScaleBatchTensors<T>(                                                       \
      const Pixa*, const std::vector<int32_t>&, int32_t, int32_t, std::vector<tf::Tensor>*, bool, \
      int32_t, const TileList&, bool, bool, int32_t, bool, std::vector<TileRef>*);
INSTANTIATE_BUILDERS(float)
INSTANTIATE_BUILDERS(uint8_t)
#undef INSTANTIATE_BUILDERS

}  // namespace detector_internal

namespace {

// Receives one box record of a pass: the slot's tile and orientation, the
// score and the box.
using BoxSink = std::function<void(const TileRef&, float, const BoundingBox&)>;

double ElapsedMs(int64_t start) {
  return static_cast<double>(CycleTimer::Now() - start) * CycleTimer::ms_per_cycle();
}

// The per-pass state of Step R and Step C.
struct Pass {
  std::vector<tf::Tensor> batches;
  std::vector<TileRef> tile_refs;
  std::vector<int32_t> batch_dims0;
  std::vector<std::vector<tf::Tensor>> outputs;
  std::vector<util::Status> statuses;
};

}  // namespace

TensorDetectorClient::TensorDetectorClient(const TensorflowTextDetectorClientSettings& settings,
                                           ComputeResourceManager* resource_manager)
    : settings_(settings), resource_manager_(resource_manager) {
  CycleTimer::InitConstantsOnce();
  if (settings_.batch_sizes_size() == 0) {
    batch_sizes_.push_back(settings_.batch_size());
  } else if (!settings_.derive_batch_sizes()) {
    batch_sizes_.assign(settings_.batch_sizes().begin(), settings_.batch_sizes().end());
    // PlanBatches takes the first size that fits, so the sizes must ascend.
    std::sort(batch_sizes_.begin(), batch_sizes_.end());
  } else {
    const int32_t max_batch_size =
        *std::max_element(settings_.batch_sizes().begin(), settings_.batch_sizes().end());
    CHECK_GT(max_batch_size, 1);
    for (int32_t s = 0; s < max_batch_size; s += 2) batch_sizes_.push_back(s);
  }
  anchor_widths_.assign(settings_.anchor_widths().begin(), settings_.anchor_widths().end());
  anchor_heights_.assign(settings_.anchor_heights().begin(), settings_.anchor_heights().end());
  // Sorting puts the smallest width first, where the single-call rotation flow takes it as its
  // unit of width.
  std::sort(anchor_widths_.begin(), anchor_widths_.end());
  std::sort(anchor_heights_.begin(), anchor_heights_.end());
  CHECK_EQ(anchor_heights_.size(), anchor_widths_.size());
}

TensorDetectorClient::~TensorDetectorClient() = default;

// Clears the main result lists, then hands over to the flow the settings select. After an error
// the lists may already hold boxes from batches that were collected before the failing one.
util::Status TensorDetectorClient::RunModel(
    const Pixa* pixa, std::vector<int32_t>* tile_indices, std::vector<bool>* rotated,
    std::vector<float>* scores, std::vector<BoundingBox>* boxes,
    std::vector<int32_t>* tile_indices2, std::vector<bool>* rotated2, std::vector<float>* scores2,
    std::vector<BoundingBox>* boxes2, const TileList* tiles) {
  tile_indices->clear();
  rotated->clear();
  scores->clear();
  boxes->clear();
  util::Status status;
  if (!settings_.rotate90()) {
    status = RunModelOnPixa(pixa, tile_indices, rotated, scores, boxes, tiles);
  } else if (!settings_.single_call_rotation90()) {
    status = RunModelOnPixaWithRotate90(pixa, tile_indices, rotated, scores, boxes, tile_indices2,
                                        rotated2, scores2, boxes2, tiles);
  } else {
    status = RunModelOnPixaHorizontalSingleCallWithRotation90(pixa, tile_indices, rotated, scores,
                                                              boxes, tile_indices2, rotated2,
                                                              scores2, boxes2, tiles);
  }
  if (!status.ok()) {
    LOG(ERROR) << "Error running tensorflow model: " << status;
    return status;
  }
  return util::Status();
}

namespace {

// The batch layout every run of one call shares.
struct BatchConfig {
  int32_t parts;
  int32_t cap;
  bool even_split;
  bool uint8;
  bool normalize;
  bool grayscale;
  int32_t block_size;
  std::vector<int32_t> batch_sizes;
};

bool BuildAll(const BatchConfig& c, const Pixa* pixa, bool rotate, int32_t skip_scale,
              const TileList& tiles, Pass* pass) {
  return c.uint8
             ? detector_internal::CreateBatchTensors<uint8_t>(
                   pixa, c.batch_sizes, c.parts, c.cap, &pass->batches, rotate, skip_scale, tiles,
                   c.normalize, c.grayscale, c.block_size, c.even_split, &pass->tile_refs)
             : detector_internal::CreateBatchTensors<float>(
                   pixa, c.batch_sizes, c.parts, c.cap, &pass->batches, rotate, skip_scale, tiles,
                   c.normalize, c.grayscale, c.block_size, c.even_split, &pass->tile_refs);
}

bool BuildScale(const BatchConfig& c, const Pixa* pixa, bool include_other_scales, int32_t scale,
                const TileList& tiles, Pass* pass) {
  return c.uint8
             ? detector_internal::CreateScaleBatchTensors<uint8_t>(
                   pixa, c.batch_sizes, c.parts, c.cap, &pass->batches, include_other_scales, scale,
                   tiles, c.normalize, c.grayscale, c.block_size, c.even_split, &pass->tile_refs)
             : detector_internal::CreateScaleBatchTensors<float>(
                   pixa, c.batch_sizes, c.parts, c.cap, &pass->batches, include_other_scales, scale,
                   tiles, c.normalize, c.grayscale, c.block_size, c.even_split, &pass->tile_refs);
}

util::Status BuildFailure(const char* message) {
  util::Status status(13, message);
  LOG(ERROR) << status;
  return status;
}

}  // namespace

// Step R: every batch of the pass through RunInference, on a pool of
// min(batches, parts) workers when parts >= 2. The pool's destruction is the
// only synchronisation: each closure writes its own output list and status.
static void RunBatches(const TensorDetectorClient& client, int32_t parts, const char* pool_prefix,
                       const std::string& output_name, Pass* pass) {
  const size_t count = pass->batches.size();
  std::vector<NamedTensors> inputs(count);
  pass->batch_dims0.assign(count, 0);
  for (size_t i = 0; i < count; ++i) {
    tf::Tensor& batch = pass->batches[i];
    VLOG(1) << "Batch " << i << " " << batch.dim_size(0) << " " << batch.dim_size(1) << " "
            << batch.dim_size(2) << " " << batch.dim_size(3);
    // Read before the move below takes the tensor away; CollectPass needs the slot count later.
    pass->batch_dims0[i] = batch.dim_size(0);
    inputs[i].emplace_back("Image", std::move(batch));
  }
  // Sized before any worker starts, because workers write to the elements in place and a resize
  // would move them.
  pass->outputs.assign(count, {});
  pass->statuses.assign(count, util::Status());
  const std::vector<std::string> output_names = {output_name};
  if (parts >= 2) {
    const int threads = static_cast<int>(std::min<size_t>(count, parts));
    // `inputs` and `output_names` are declared before the pool, so they outlive its closures,
    // which hold references to them.
    ThreadPool pool(absl::StrCat(pool_prefix, parts), std::max(threads, 1));
    pool.StartWorkers();
    for (size_t i = 0; i < count; ++i) {
      pool.Add([&client, &inputs, &output_names, pass, i] {
        client.RunInference(inputs[i], output_names, &pass->outputs[i], &pass->statuses[i]);
      });
    }
  } else {
    for (size_t i = 0; i < count; ++i) {
      client.RunInference(inputs[i], output_names, &pass->outputs[i], &pass->statuses[i]);
    }
  }
  pass->batches.clear();
}

// Step C: the boxes of every batch of the pass, in batch order.
static util::Status CollectPass(const Pass& pass, int no_output_code, const BoxSink& sink) {
  // Position of the current batch's first slot over all batches. After a first batch of 4, index 1
  // in the second batch is slot 5.
  int64_t offset = 0;
  for (size_t i = 0; i < pass.outputs.size(); ++i) {
    // The first failed batch ends the pass, though the sink has already received the boxes of
    // earlier batches.
    if (!pass.statuses[i].ok()) {
      LOG(ERROR) << "Error code for batch " << i << ": " << pass.statuses[i];
      return pass.statuses[i];
    }
    const std::vector<tf::Tensor>& out = pass.outputs[i];
    // The three outputs are slot indexes, scores and box values; too few of them or too few
    // dimensions end with the code the caller chose.
    if (out.size() < 3 || out[0].dims() < 2 || out[1].dims() < 2 || out[2].dims() < 3) {
      util::Status status(no_output_code, "No output, abort run.");
      LOG(ERROR) << status;
      return status;
    }
    const std::vector<std::vector<tf::Tensor>>& tf_output_vec = pass.outputs;
    // One flat position e addresses all three tensors, so their first two dimensions must agree; a
    // mismatch ends the process.
    CHECK(tf_output_vec[i][0].dim_size(0) == tf_output_vec[i][1].dim_size(0));
    CHECK(tf_output_vec[i][0].dim_size(0) == tf_output_vec[i][2].dim_size(0));
    CHECK(tf_output_vec[i][0].dim_size(1) == tf_output_vec[i][1].dim_size(1));
    CHECK(tf_output_vec[i][0].dim_size(1) == tf_output_vec[i][2].dim_size(1));
    const auto values = out[2].view3d<float>();
    const int32_t rows = out[0].dim_size(0);
    const int32_t slots = out[0].dim_size(1);
    const int32_t features = values.dims[2];
    // Five values per box are read: left, top, width, height and angle. Further ones are stepped
    // over.
    CHECK_GE(features, 5);
    const int32_t* index = out[0].data<int32_t>();
    const float* score = out[1].data<float>();
    const int32_t batch = pass.batch_dims0[i];
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t k = 0; k < slots; ++k) {
        const int64_t e = int64_t{r} * slots + k;
        const int32_t v = index[e];
        // -1 marks the end of the row's boxes, so the rest of the row is not read.
        if (v == -1) break;
        // An unfilled slot has no entry in tile_refs: with 3 tiles in a batch of 4, index 3 gives
        // p = 3, which equals the list's size and is rejected.
        const int64_t p = offset + v;
        // Only slots of this batch name a tile: another index would credit a
        // box to a tile of an earlier batch.
        if (v < 0 || v >= batch || p >= static_cast<int64_t>(pass.tile_refs.size())) {
          LOG(ERROR) << "Text detector output on invalid (black) input.";
          continue;
        }
        const float* f = values.data + e * features;
        BoundingBox box;
        box.set_left(detector_internal::SaturatingTruncate(f[0]));
        box.set_top(detector_internal::SaturatingTruncate(f[1]));
        box.set_width(detector_internal::SaturatingTruncate(f[2]));
        box.set_height(detector_internal::SaturatingTruncate(f[3]));
        box.set_angle(f[4]);
        sink(pass.tile_refs[p], score[e], box);
      }
    }
    offset += batch;
  }
  return util::Status();
}

namespace {

// Records of one orientation group, with the sums of the orientation vote.
struct Group {
  std::vector<int32_t> tiles;
  std::vector<float> scores;
  std::vector<BoundingBox> boxes;
  // Totals that the flows add up themselves, since they weigh scores differently; high_sum takes
  // only scores above the threshold.
  double sum = 0;
  double high_sum = 0;

  void Add(const TileRef& ref, float score, const BoundingBox& box) {
    tiles.push_back(ref.tile_index);
    scores.push_back(score);
    boxes.push_back(box);
  }
  void AppendTo(bool rotated, std::vector<int32_t>* t, std::vector<bool>* r, std::vector<float>* s,
                std::vector<BoundingBox>* b) const {
    t->insert(t->end(), tiles.begin(), tiles.end());
    r->insert(r->end(), tiles.size(), rotated);
    s->insert(s->end(), scores.begin(), scores.end());
    b->insert(b->end(), boxes.begin(), boxes.end());
  }
};

}  // namespace

static BatchConfig MakeBatchConfig(const TensorDetectorClient& client) {
  const TensorflowTextDetectorClientSettings& s = client.settings();
  BatchConfig c;
  const bool parallel = client.SupportsParallelBatches();
  const int32_t threads = client.num_threads();
  // A client that takes one batch at a time gets one part, an even split and the configured cap
  // instead of the batch sizes: 10 tiles with a cap of 4 become 4, 4, 2, and without a cap one
  // batch of 10. A parallel client has no cap.
  c.parts = parallel && threads >= 2 ? threads : 1;
  c.cap = parallel ? 0 : s.max_batch_images();
  c.even_split = !parallel;
  c.uint8 = s.uint8_input();
  c.normalize = s.normalize_input();
  c.grayscale = s.grayscale_input();
  c.block_size = s.space_to_depth_block_size();
  c.batch_sizes = client.batch_sizes();
  return c;
}

util::Status TensorDetectorClient::RunModelOnPixa(
    const Pixa* pixa, std::vector<int32_t>* tile_indices, std::vector<bool>* rotated,
    std::vector<float>* scores, std::vector<BoundingBox>* boxes, const TileList* tiles) const {
  const BatchConfig config = MakeBatchConfig(*this);
  int64_t start = CycleTimer::Now();
  Pass pass;
  if (!BuildAll(config, pixa, /*rotate=*/false, /*skip_scale=*/-1, *tiles, &pass) ||
      pass.batches.empty()) {
    return BuildFailure("Error creating batch input tensor.");
  }
  VLOG(1) << "Tensor conversion for " << pass.batches.size() << " batches: " << ElapsedMs(start)
          << " ms.";
  start = CycleTimer::Now();
  RunBatches(*this, config.parts, "ocr_det_", settings_.output_name(), &pass);
  tracewell::RecordSample("ocrDetectionCnnInferenceElapsedTime",
                          static_cast<float>(static_cast<int64_t>(ElapsedMs(start))));
  return CollectPass(pass, 10, [&](const TileRef& ref, float score, const BoundingBox& box) {
    tile_indices->push_back(ref.tile_index);
    rotated->push_back(false);
    scores->push_back(score);
    boxes->push_back(box);
  });
}

// Runs the tiles of the rotation scale in both orientations, votes, then runs the remaining tiles
// in the winning orientation only. The winner's boxes of the first pass join the second pass's in
// the main lists; the loser's go to the second set.
util::Status TensorDetectorClient::RunModelOnPixaWithRotate90(
    const Pixa* pixa, std::vector<int32_t>* tile_indices, std::vector<bool>* rotated,
    std::vector<float>* scores, std::vector<BoundingBox>* boxes,
    std::vector<int32_t>* tile_indices2, std::vector<bool>* rotated2, std::vector<float>* scores2,
    std::vector<BoundingBox>* boxes2, const TileList* tiles) const {
  const BatchConfig config = MakeBatchConfig(*this);
  const int32_t scale = settings_.rotation_scale_index();
  const float threshold = settings_.orientation_score_threshold();
  int64_t start = CycleTimer::Now();
  Pass first;
  if (!BuildScale(config, pixa, /*include_other_scales=*/false, scale, *tiles, &first) ||
      first.batches.empty()) {
    return BuildFailure("Error creating batch of input tensor.");
  }
  VLOG(1) << "Tensor conversion for " << first.batches.size() << " batches: " << ElapsedMs(start)
          << " ms.";
  RunBatches(*this, config.parts, "ocr_det1_", settings_.output_name(), &first);
  Group turned, upright;
  util::Status status =
      CollectPass(first, 13, [&](const TileRef& ref, float score, const BoundingBox& box) {
        Group& g = ref.rotated ? turned : upright;
        g.Add(ref, score, box);
        g.sum += score;
        if (score > threshold) g.high_sum += score;
      });
  if (!status.ok()) return status;
  // Turned has to win on both totals, so a tie or a split vote stays upright: turned with sum 5
  // and high_sum 3 against 6 and 2 is not landscape.
  const bool landscape = turned.high_sum > upright.high_sum && turned.sum > upright.sum;
  if (landscape) VLOG(1) << "Text in landscape shape.";

  start = CycleTimer::Now();
  Pass second;
  // Skips the voted scale, which already ran in both orientations.
  if (!BuildAll(config, pixa, landscape, scale, *tiles, &second) || second.batches.empty()) {
    return BuildFailure("Error creating batch of the rest of input tensor.");
  }
  VLOG(1) << "Tensor conversion for " << second.batches.size() << " batches: " << ElapsedMs(start)
          << " ms.";
  RunBatches(*this, config.parts, "ocr_det2_", settings_.output_name(), &second);
  status = CollectPass(second, 10, [&](const TileRef& ref, float score, const BoundingBox& box) {
    tile_indices->push_back(ref.tile_index);
    rotated->push_back(ref.rotated);
    scores->push_back(score);
    boxes->push_back(box);
  });
  if (!status.ok()) return status;
  if (landscape) {
    turned.AppendTo(true, tile_indices, rotated, scores, boxes);
    upright.AppendTo(false, tile_indices2, rotated2, scores2, boxes2);
  } else {
    upright.AppendTo(false, tile_indices, rotated, scores, boxes);
    turned.AppendTo(true, tile_indices2, rotated2, scores2, boxes2);
  }
  return util::Status();
}

// Runs all tiles upright in the first pass, with turned copies of the rotation scale added, so an
// upright page needs no second pass. Only a landscape result costs another pass over the other
// scales.
util::Status TensorDetectorClient::RunModelOnPixaHorizontalSingleCallWithRotation90(
    const Pixa* pixa, std::vector<int32_t>* tile_indices, std::vector<bool>* rotated,
    std::vector<float>* scores, std::vector<BoundingBox>* boxes,
    std::vector<int32_t>* tile_indices2, std::vector<bool>* rotated2, std::vector<float>* scores2,
    std::vector<BoundingBox>* boxes2, const TileList* tiles) const {
  // The smallest width is a divisor below, so zero has to be refused here, as has an empty list.
  if (anchor_widths_.empty() || !(anchor_widths_[0] != 0)) {
    // The orientation vote weighs boxes by their width in smallest anchors.
    return BuildFailure("No anchor width for the orientation vote.");
  }
  const BatchConfig config = MakeBatchConfig(*this);
  const int32_t scale = settings_.rotation_scale_index();
  const float threshold = settings_.orientation_score_threshold();
  int64_t start = CycleTimer::Now();
  Pass first;
  if (!BuildScale(config, pixa, /*include_other_scales=*/true, scale, *tiles, &first) ||
      first.batches.empty()) {
    return BuildFailure("Error creating batch input tensor.");
  }
  VLOG(1) << "Tensor conversion for " << first.batches.size() << " batches: " << ElapsedMs(start)
          << " ms.";
  RunBatches(*this, config.parts, "ocr_det1_", settings_.output_name(), &first);
  Group other, upright, turned;
  const float unit = anchor_widths_[0];
  util::Status status =
      CollectPass(first, 10, [&](const TileRef& ref, float score, const BoundingBox& box) {
        // Tiles of other scales have no turned counterpart to compare with, so they stay out of
        // the vote.
        if (std::get<0>((*tiles)[ref.tile_index]) != scale) {
          other.Add(ref, score, box);
          return;
        }
        Group& g = ref.rotated ? turned : upright;
        g.Add(ref, score, box);
        // Wide boxes count for more: with a unit of 16, a box 48 wide scoring 0.5 adds 1.5, as
        // much as three boxes 16 wide with the same score.
        const float w = static_cast<float>(box.width()) / unit;
        g.sum += score * w;
        if (score > threshold) g.high_sum += score * w;
      });
  if (!status.ok()) return status;
  VLOG(1) << turned.sum << " h: " << upright.sum << " high vertical: " << turned.high_sum
          << " h: " << upright.high_sum;
  const bool landscape = turned.high_sum > upright.high_sum && turned.sum > upright.sum;
  if (!landscape) {
    other.AppendTo(false, tile_indices, rotated, scores, boxes);
    upright.AppendTo(false, tile_indices, rotated, scores, boxes);
    turned.AppendTo(true, tile_indices2, rotated2, scores2, boxes2);
    return util::Status();
  }
  VLOG(1) << "Text in landscape shape. " << turned.sum << " " << upright.sum;
  start = CycleTimer::Now();
  Pass second;
  // The other scales run again, now turned, and their upright boxes in `other` are dropped.
  if (!BuildAll(config, pixa, /*rotate=*/true, scale, *tiles, &second) || second.batches.empty()) {
    return BuildFailure("Error creating batch of the rest of input tensor.");
  }
  VLOG(1) << "Tensor conversion for " << second.batches.size() << " batches: " << ElapsedMs(start)
          << " ms.";
  RunBatches(*this, config.parts, "ocr_det2_", settings_.output_name(), &second);
  status = CollectPass(second, 13, [&](const TileRef& ref, float score, const BoundingBox& box) {
    tile_indices->push_back(ref.tile_index);
    rotated->push_back(ref.rotated);
    scores->push_back(score);
    boxes->push_back(box);
  });
  if (!status.ok()) return status;
  turned.AppendTo(true, tile_indices, rotated, scores, boxes);
  upright.AppendTo(false, tile_indices2, rotated2, scores2, boxes2);
  return util::Status();
}

}  // namespace scene
}  // namespace ocr
