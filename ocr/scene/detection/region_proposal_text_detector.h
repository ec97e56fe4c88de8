// The neural text detector: a detector client proposes small text boxes on
// the page (at one scale, or on the tiles of a scale pyramid), box merging
// groups them into lines, the lines of the levels and of the two text
// orientations are reconciled, and every detection gets its image patch.
#ifndef OCR_SCENE_DETECTION_REGION_PROPOSAL_TEXT_DETECTOR_H_
#define OCR_SCENE_DETECTION_REGION_PROPOSAL_TEXT_DETECTOR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ocr/scene/detection/tensorflow/tensor_detector_client.h"
#include "ocr/scene/detection/text_detector.h"
#include "ocr/scene/proto/detector_settings.pb.h"
#include "ocr/scene/proto/image_portable.pb.h"

struct Box;
struct Pix;
struct Pixa;

namespace ocr {
namespace scene {

class RegionProposalTextDetector : public TextDetector {
 public:
  // Parses the envelope, refuses settings that cannot run (see
  // CheckSettings) and creates the client; IsInitialized tells whether all
  // of it succeeded. `manager` is kept, not owned.
  RegionProposalTextDetector(const TextDetectorSettings& settings,
                             ComputeResourceManager* manager);
  ~RegionProposalTextDetector() override;

  util::Status Detect(const Pix* image, const Box* region,
                      std::vector<DetectionBox>* detections) override;
  // `option` true skips the non-dominant reconciliation.
  util::Status Detect(const Pix* image, const Box* region, bool option,
                      std::vector<DetectionBox>* detections) override;
  bool IsInitialized() const override { return initialized_; }
  int GetNumThreads() const override;
  void SetNumThreads(int num_threads) override;
  int GetMaxImageSize() const override { return settings_.max_image_size(); }
  void SetMaxImageSize(int max_image_size) override {
    settings_.set_max_image_size(max_image_size);
  }
  util::Status DetexPixImpl(const Pix* image, Boxa** boxes, std::vector<float>* confidences,
                            Pixa** masks) override;

  const RegionProposalTextDetectorSettings& settings() const { return settings_; }
  TensorDetectorClient* client() const { return client_.get(); }

  // False (logged at ERROR) for settings whose pyramid would never end or
  // would abort on a large page, and for tiles that cannot be cut.
  static bool CheckSettings(const RegionProposalTextDetectorSettings& settings);

  // The single-image factor for a working image whose longer side is
  // `longer_side`: 1 when it fits `max_image_size`, else 1 / `scale_step`
  // when that does not enlarge it past the cap, else cap / side.
  static float SingleImageScale(const RegionProposalTextDetectorSettings& settings,
                                int32_t longer_side);
  // The pyramid's factors for an image of longer side `longer_side`; empty
  // when the first factor is not positive.
  static std::vector<float> PyramidScales(const RegionProposalTextDetectorSettings& settings,
                                          int32_t longer_side);

  // Appends the pyramid's levels and factors; false when a level cannot be
  // made or the first factor is not positive. `image` is at the client's
  // depth.
  bool CreateScaledPixa(const Pix* image, Pixa* pyramid, std::vector<float>* scales) const;

  util::Status DetectAtScale(Pix* level, const Box* region, Pix* working,
                             std::vector<DetectionBox>* detections, float scale);
  util::Status DetectTiles(Pixa* pyramid, const Box* region, Pix* working,
                           const std::vector<float>& scales,
                           std::vector<std::vector<DetectionBox>>* dominant,
                           std::vector<std::vector<DetectionBox>>* non_dominant);

  // Appends the T x T tiles at stride S of `image` (padded with black on the
  // right and bottom) with their (level, x, y), columns outer.
  static void TilePix(const Pix* image, Pixa* tiles, TileList* tile_list, int32_t tile_size,
                      int32_t tile_stride, int32_t level);
  // Keeps each proposal in exactly one tile (see the .cc) and appends it to
  // its level's lists in level coordinates.
  static void CollectTileProposals(const TileList& tile_list,
                                   const std::vector<int32_t>& tile_indices,
                                   const std::vector<float>& scores,
                                   const std::vector<bool>& rotated,
                                   const std::vector<BoundingBox>& boxes,
                                   const std::vector<int32_t>& widths,
                                   const std::vector<int32_t>& heights, int32_t min_height,
                                   int32_t tile_size, int32_t tile_stride,
                                   std::vector<std::vector<float>>* level_scores,
                                   std::vector<std::vector<BoundingBox>>* level_boxes);

  static void FlattenScaleDetections(const std::vector<std::vector<DetectionBox>>& per_level,
                                     std::vector<DetectionBox>* flat,
                                     std::vector<int32_t>* levels);
  static void ReconcileScales(const RegionProposalTextDetectorSettings& settings,
                              const std::vector<std::vector<DetectionBox>>* dominant,
                              const std::vector<std::vector<DetectionBox>>* non_dominant,
                              std::vector<DetectionBox>* detections, bool option,
                              float threshold);

  // Turns the detections that read against the majority by 180 degrees.
  static void UnifyOrientation(std::vector<DetectionBox>* detections);
  // Entry 0 the working image, entry k pyramid level k - 1; for 8-bit
  // images the entries curved boxes are cut from are byte-swapped copies.
  static Pixa* BuildCropSources(const Pix* working, const Pixa* pyramid,
                                const std::vector<float>* scales,
                                const std::vector<DetectionBox>& detections);
  void CropDetectionPatches(const Pix* working, std::vector<DetectionBox>* detections) const;
  void CropScaledDetectionPatches(const Pix* working, const Pixa* pyramid,
                                  std::vector<DetectionBox>* detections,
                                  const std::vector<float>* scales) const;

 private:
  void CreateDetectorClient();

  RegionProposalTextDetectorSettings settings_;
  std::unique_ptr<TensorDetectorClient> client_;
  ComputeResourceManager* resource_manager_ = nullptr;  // Not owned.
  bool initialized_ = false;
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_DETECTION_REGION_PROPOSAL_TEXT_DETECTOR_H_
