// TensorDetectorClient: the region-proposal detector's access to its
// detection network. It owns a copy of the client settings, the allowed batch
// sizes and the box anchors, cuts the detector's tiles into batch tensors,
// runs every batch through RunInference (on a short-lived pool when the
// client allows parallel batches) and collects the decoded boxes per tile.
//
// Also declared here, for the runs and their tests: the batch builders, the
// image-to-tensor writers and SpaceToDepth.
#ifndef OCR_SCENE_DETECTION_TENSORFLOW_TENSOR_DETECTOR_CLIENT_H_
#define OCR_SCENE_DETECTION_TENSORFLOW_TENSOR_DETECTOR_CLIENT_H_

#include <stdint.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ocr/scene/proto/detector_settings.pb.h"
#include "ocr/scene/proto/image_portable.pb.h"
#include "ocr/scene/utils/tensor.h"
#include "util/status/status.h"

struct Pix;
struct Pixa;

namespace ocr {
namespace scene {

class ComputeResourceManager;

// Per tile of the detector's Pixa: (scale index, x, y). The runs read only the
// scale index.
using TileList = std::vector<std::tuple<int32_t, int32_t, int32_t>>;
// Named model inputs, the name first.
using NamedTensors = std::vector<std::pair<std::string, tf::Tensor>>;

// The tile and orientation of one filled batch slot.
struct TileRef {
  int32_t tile_index;
  bool rotated;
};

class TensorDetectorClient {
 public:
  // Copies `settings`; `resource_manager` is not owned and must outlive the
  // client. Builds the batch sizes (the sorted `batch_sizes`, or {batch_size}
  // when empty, or 0, 2, 4, ... below the largest entry with
  // `derive_batch_sizes`) and the sorted anchors, paired by rank. Fatal:
  // `derive_batch_sizes` with a largest size of 1 or less, anchor lists of
  // different lengths. Not initialised until a subclass says so.
  TensorDetectorClient(const TensorflowTextDetectorClientSettings& settings,
                       ComputeResourceManager* resource_manager);
  virtual ~TensorDetectorClient();
  TensorDetectorClient(const TensorDetectorClient&) = delete;
  TensorDetectorClient& operator=(const TensorDetectorClient&) = delete;

  // Empties the first set and runs every tile of `pixa` (equally sized tiles,
  // one per entry of `tiles`) upright, or, with `rotate90`, in both
  // orientations for the scale `rotation_scale_index` and in the winning
  // orientation for the others: the first set gets every box of the dominant
  // orientation, the second (appended to) the designated scale's boxes of the
  // other one. Boxes are in the coordinates of the tile as the model saw it.
  // A failure is logged ("Error running tensorflow model: ") and returned;
  // the sets then carry no meaning.
  virtual util::Status RunModel(const Pixa* pixa, std::vector<int32_t>* tile_indices,
                                std::vector<bool>* rotated, std::vector<float>* scores,
                                std::vector<BoundingBox>* boxes,
                                std::vector<int32_t>* tile_indices2, std::vector<bool>* rotated2,
                                std::vector<float>* scores2, std::vector<BoundingBox>* boxes2,
                                const TileList* tiles);

  virtual int32_t num_threads() const { return settings_.num_threads(); }
  virtual void set_num_threads(int32_t n) { settings_.set_num_threads(n); }

  // One batch: `inputs` holds one tensor {batch, height, width, channels}.
  // With output names exactly {"heatmap"} appends the raw float heat map,
  // otherwise the decoded tiles, boxes and scores. `status` keeps its first
  // error: an error is stored only while it holds OK, and while it holds an
  // error nothing is appended. Called concurrently for different batches
  // when SupportsParallelBatches() is true.
  virtual void RunInference(const NamedTensors& inputs,
                            const std::vector<std::string>& output_names,
                            std::vector<tf::Tensor>* outputs, util::Status* status) const = 0;

  // The batched runs behind RunModel; see RunModel for the sets.
  virtual util::Status RunModelOnPixa(const Pixa* pixa, std::vector<int32_t>* tile_indices,
                                      std::vector<bool>* rotated, std::vector<float>* scores,
                                      std::vector<BoundingBox>* boxes, const TileList* tiles) const;
  virtual util::Status RunModelOnPixaWithRotate90(
      const Pixa* pixa, std::vector<int32_t>* tile_indices, std::vector<bool>* rotated,
      std::vector<float>* scores, std::vector<BoundingBox>* boxes,
      std::vector<int32_t>* tile_indices2, std::vector<bool>* rotated2, std::vector<float>* scores2,
      std::vector<BoundingBox>* boxes2, const TileList* tiles) const;
  virtual util::Status RunModelOnPixaHorizontalSingleCallWithRotation90(
      const Pixa* pixa, std::vector<int32_t>* tile_indices, std::vector<bool>* rotated,
      std::vector<float>* scores, std::vector<BoundingBox>* boxes,
      std::vector<int32_t>* tile_indices2, std::vector<bool>* rotated2, std::vector<float>* scores2,
      std::vector<BoundingBox>* boxes2, const TileList* tiles) const;

  // False for a client whose RunInference must not run concurrently; the
  // runs then go one batch at a time, at most `max_batch_images` per batch.
  virtual bool SupportsParallelBatches() const { return true; }

  bool initialized() const { return initialized_; }
  const TensorflowTextDetectorClientSettings& settings() const { return settings_; }
  const std::vector<int32_t>& batch_sizes() const { return batch_sizes_; }
  const std::vector<float>& anchor_widths() const { return anchor_widths_; }
  const std::vector<float>& anchor_heights() const { return anchor_heights_; }

 protected:
  ComputeResourceManager* resource_manager() const { return resource_manager_; }

  bool initialized_ = false;
  TensorflowTextDetectorClientSettings settings_;
  std::vector<int32_t> batch_sizes_;
  ComputeResourceManager* resource_manager_;  // Not owned.
  std::vector<float> anchor_widths_;
  std::vector<float> anchor_heights_;
};

namespace detector_internal {

// The batch sizes of a plan for `n` slots: the even split (ceil(n / parts)
// per batch, at most `cap` when that is above 0) when `batch_sizes` is empty,
// starts below 1, or `even_split`; else ceil(n / s) batches of the first
// allowed size s that holds all n (the last size when none does).
std::vector<int32_t> PlanBatches(int32_t n, const std::vector<int32_t>& batch_sizes, int32_t parts,
                                 int32_t cap, bool even_split);

// Appends batch tensors (T = uint8_t: DT_UINT8, T = float: DT_FLOAT) of
// shape {size, h, w, grayscale ? 1 : 3}, h and w of the first image, holding
// every tile whose scale is not `skip_scale`, all turned by 90 degrees
// counter-clockwise with `rotate` (fatal "width == height" for a first image
// that is not square), and one TileRef per filled slot. Unfilled slots are
// black. Records the slot count as "ocrDetectionCnnInferenceNumInferences".
// False, with an ERROR line, when a tile's size differs from the first's or a
// batch would hold more elements than a tensor can; batches appended before
// stay. True with no batch when no tile is taken.
template <typename T>
bool CreateBatchTensors(const Pixa* pixa, const std::vector<int32_t>& batch_sizes, int32_t parts,
                        int32_t cap, std::vector<tf::Tensor>* batches, bool rotate,
                        int32_t skip_scale, const TileList& tiles, bool normalize, bool grayscale,
                        int32_t block_size, bool even_split, std::vector<TileRef>* tile_refs);

// As CreateBatchTensors, over the tiles of `scale`, each upright and then
// turned, and with `include_other_scales` every other tile once, upright.
// False when no tile is taken.
template <typename T>
bool CreateScaleBatchTensors(const Pixa* pixa, const std::vector<int32_t>& batch_sizes,
                             int32_t parts, int32_t cap, std::vector<tf::Tensor>* batches,
                             bool include_other_scales, int32_t scale, const TileList& tiles,
                             bool normalize, bool grayscale, int32_t block_size, bool even_split,
                             std::vector<TileRef>* tile_refs);

// Copies `pix` into `dst` (rows `row_stride` pixels apart; 1 channel with
// `grayscale`, else 3: red, green, blue). Float samples are v * 2/255 - 1
// with `normalize`; 8-bit samples are always the raw values (the client does
// not accept normalisation with 8-bit input). The grey form takes 8-bit
// images, and 32-bit ones through (77 R + 150 G + 29 B + 128) >> 8; other
// depths are fatal. The colour form converts other depths to 32 bits, with
// the ERROR line "Unexpected pix depth " and the depth.
template <typename T>
void WritePixToTensor(const Pix* pix, int32_t row_stride, bool normalize, bool grayscale, T* dst);
// The same for the image turned by 90 degrees counter-clockwise.
template <typename T>
void WriteRotatedPixToTensor(const Pix* pix, int32_t row_stride, bool normalize, bool grayscale,
                             T* dst);
// Red, green and blue of `count` 32-bit leptonica pixels.
template <typename T>
void ConvertRgbaRowToRgb(const uint32_t* src, int32_t count, bool normalize, T* dst);

// {N, H, W, C} -> {N, H / b, W / b, b * b * C}, element (n, y, x,
// (dy * b + dx) * C + c) = input (n, y * b + dy, x * b + dx, c); rows and
// columns past the last whole block are dropped. Keeps the element type.
// Fatal for a block size below 1 or an input that is not 4-D.
tf::Tensor SpaceToDepth(const tf::Tensor& input, int32_t block_size);

// The value truncated toward zero, saturated to the int32 range (0 for NaN).
int32_t SaturatingTruncate(float v);

}  // namespace detector_internal

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_DETECTION_TENSORFLOW_TENSOR_DETECTOR_CLIENT_H_
