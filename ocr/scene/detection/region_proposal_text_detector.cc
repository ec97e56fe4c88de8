/*
 * Finds text lines by running a tensor model on one scaled image or on a pyramid of levels,
 * merging the proposals into lines and cutting an image patch for each line kept. Detect chooses
 * the route by min_scaled_image_size: 0 means one scaled image through DetectAtScale, other values
 * mean a pyramid whose per-level lists go through ReconcileScales. From merging until the patches
 * are cut, boxes are in the coordinates of the working image, which may carry a border; only
 * afterwards are they moved back to the caller's image. Without a client from the constructor,
 * Detect returns an error.
 */
#include "ocr/scene/detection/region_proposal_text_detector.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "base/logging.h"
#include "ocr/scene/detection/detection_util.h"
#include "ocr/scene/detection/proposal_merging.h"
#include "ocr/scene/detection/region_proposal_debug.h"
#include "ocr/scene/detection/tensorflow/compax_detector_client.h"
#include "ocr/scene/detection/tensorflow/mosaro_detector_client.h"
#include "ocr/scene/internal/box_util.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "thread/thread_pool.h"
#include "util/files/file.h"

namespace ocr {
namespace scene {
namespace {

constexpr char kName[] = "RegionProposalTextDetector";
// Pixels added on the left and on the right of a very wide page; Detect derives the border above
// and below from the page height.
constexpr int32_t kBorderX = 8;

int64_t MillisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

float Area(const BoundingBox& box) { return box.width() * box.height(); }

// The parts of `box2` that `box1` shares, as the reconciliation uses them.
struct PairOverlap {
  float iou;
  float of_first;   // shared area / area of the first (later) box
  float of_second;  // shared area / area of the second box
};

// The overlap fraction is the share of `second`, so multiplying by its area gives the shared area.
// For areas 2000 and 1000 and a fraction of 0.5, 500 is shared: iou 500 / 2500 = 0.2, of_first
// 0.25, of_second 0.5. Boxes that do not meet return false and leave *pair unset.
bool ComputePair(const BoundingBox& first, const BoundingBox& second, PairOverlap* pair) {
  const float fraction = BoundingBoxOverlapFraction(first, second);
  if (fraction == 0.0f) return false;
  const float area_first = Area(first);
  const float area_second = Area(second);
  const float inter = fraction * area_second;
  pair->iou = inter / (area_first + 1e-8f + area_second - inter);
  pair->of_first = inter / area_first;
  pair->of_second = inter / area_second;
  return true;
}

// A new image at the detector's input depth, or null.
Pix* ToClientDepth(const Pix* pix, bool grey) {
  // At the right depth the result is another reference to the same pixels, not a copy, so it must
  // not be written to. The caller releases it either way.
  if (grey) {
    if (PixDepth(pix) == 8) return pixClone(const_cast<Pix*>(pix));
    if (PixDepth(pix) == 32) return ConvertRgbToGray(pix);
    PixPtr colour(pixConvertTo32(const_cast<Pix*>(pix)));
    return colour == nullptr ? nullptr : ConvertRgbToGray(colour.get());
  }
  if (PixDepth(pix) == 32) return pixClone(const_cast<Pix*>(pix));
  return pixConvertTo32(const_cast<Pix*>(pix));
}

// Removes the detections whose box misses the image area inside the border.
void FilterBorder(int32_t dx, int32_t dy, int32_t width, int32_t height,
                  std::vector<DetectionBox>* detections) {
  BoundingBox inside;
  inside.set_left(dx);
  inside.set_top(dy);
  inside.set_width(width);
  inside.set_height(height);
  inside.set_angle(0);
  auto misses = [&inside](const DetectionBox& detection) {
    // The intersection is made on a copy, so a detection that reaches only partly into the border
    // keeps its full box.
    BoundingBox box = detection.box();
    IntersectBoundingBoxes(inside, &box);
    return box.width() == 0 || box.height() == 0;
  };
  detections->erase(std::remove_if(detections->begin(), detections->end(), misses),
                    detections->end());
}

// Has to run after FilterBorder and after the patches are cut, since both work in the coordinates
// of the bordered image.
void MoveOutOfBorder(int32_t dx, int32_t dy, std::vector<DetectionBox>* detections) {
  for (DetectionBox& detection : *detections) {
    TranslateBoundingBox(-dx, -dy, detection.mutable_box());
  }
}

}  // namespace

// Failures are only logged. A return before CreateDetectorClient leaves client_ null, which Detect
// later reports as FAILED_PRECONDITION.
RegionProposalTextDetector::RegionProposalTextDetector(const TextDetectorSettings& settings,
                                                       ComputeResourceManager* manager)
    : resource_manager_(manager) {
  if (!settings.has_detector_settings()) LOG(ERROR) << "No settings.";
  if (settings.detector_name() != kName) {
    LOG(ERROR) << "Name mismatch: " << settings.detector_name() << " vs " << kName;
    return;
  }
  if (!settings_.ParseFromString(settings.detector_settings())) {
    LOG(ERROR) << "Parse failed.";
    return;
  }
  if (!CheckSettings(settings_)) return;
  CreateDetectorClient();
}

RegionProposalTextDetector::~RegionProposalTextDetector() = default;

bool RegionProposalTextDetector::CheckSettings(const RegionProposalTextDetectorSettings& s) {
  // The tiles are cut with these; a zero stride divides by zero.
  if (s.tile_size() < 1 || s.tile_stride() < 1) {
    LOG(ERROR) << "Invalid tile_size " << s.tile_size() << " or tile_stride " << s.tile_stride();
    return false;
  }
  // 0 selects the single-image route in Detect, where no factor list is built, so the pyramid
  // rules below do not matter.
  if (s.min_scaled_image_size() == 0) return true;
  // The factor list ends only for a step below 1 and a size that is not
  // negative.
  if (s.scale_factor() >= 1.0f || s.min_scaled_image_size() < 0) {
    LOG(ERROR) << "Invalid pyramid: scale_factor " << s.scale_factor()
               << " min_scaled_image_size " << s.min_scaled_image_size();
    return false;
  }
  // Colour input with fast resizing cannot be scaled: a page larger than
  // max_image_size would stop the process.
  if (s.fast_resize() && !s.grey_input()) {
    LOG(ERROR) << "fast_resize not supported in Android/iOS build";
    return false;
  }
  return true;
}

// An unknown class name leaves client_ null and initialized_ unchanged. Otherwise the client is
// kept whatever it reports, and initialized_ takes its answer.
void RegionProposalTextDetector::CreateDetectorClient() {
  const std::string& name = settings_.detector_client_class();
  LOG(INFO) << "Creating detector client:" << name;
  std::unique_ptr<TensorDetectorClient> client;
  if (name == "MosaroDetectorClient") {
    client.reset(new MosaroDetectorClient(settings_.client_settings(), resource_manager_));
  } else if (name == "CompaxDetectorClient") {
    client.reset(new CompaxDetectorClient(settings_.client_settings(), resource_manager_));
  } else {
    LOG(ERROR) << "Unsupported detector_client_class " << name;
    return;
  }
  client_ = std::move(client);
  initialized_ = client_->initialized();
}

int RegionProposalTextDetector::GetNumThreads() const {
  return client_ == nullptr ? 0 : client_->num_threads();
}

void RegionProposalTextDetector::SetNumThreads(int num_threads) {
  if (client_ != nullptr) client_->set_num_threads(num_threads);
}

util::Status RegionProposalTextDetector::DetexPixImpl(const Pix*, Boxa**, std::vector<float>*,
                                                      Pixa**) {
  return util::Status(util::error::UNKNOWN, "DetexPixImpl unimplemented");
}

// Returns 1 for a page within max_image_size, or if that limit is below 1, and otherwise a factor
// below 1. With a limit of 1000 and a longer side of 2000 the cap is 0.5: a scale_factor of 4
// gives the step 0.25, which is used, while 1.5 gives 0.667, which would leave the page too large,
// so the cap is returned.
float RegionProposalTextDetector::SingleImageScale(const RegionProposalTextDetectorSettings& s,
                                                   int32_t longer_side) {
  if (s.max_image_size() < 1 || longer_side <= s.max_image_size()) return 1.0f;
  const float cap = static_cast<float>(s.max_image_size()) / static_cast<float>(longer_side);
  // 1 / step only where it shrinks the page under the cap; a step below 1
  // would enlarge a page that is already too large.
  if (s.scale_factor() > 0.0f) {
    const float step = 1.0f / s.scale_factor();
    if (step <= cap) return step;
  }
  return cap;
}

// Returns the factors from largest to smallest, each one the previous times scale_factor. For a
// longer side of 200, upscale_factor 2, max_upscale_image_size 800 and max_image_size 1000, the
// first factor grows from 2 to 4 (size 800). With scale_factor 0.5 and a minimum size of 150 the
// list is 4, 2, 1, since 0.5 would give a size of 100.
std::vector<float> RegionProposalTextDetector::PyramidScales(
    const RegionProposalTextDetectorSettings& s, int32_t longer_side) {
  const float m = static_cast<float>(longer_side);
  const float max_size = static_cast<float>(s.max_image_size());
  float first;
  if (longer_side <= s.max_upscale_image_size() && s.upscale_factor() > 0.0f) {
    first = s.upscale_factor();
    float size = first * m;
    if (s.upscale_factor() > 1.0f) {
      while (size < s.max_upscale_image_size()) {
        const float next = first * s.upscale_factor();
        // Stops one step early rather than pass max_image_size, so the first level may stay
        // smaller than max_upscale_image_size.
        if (next * m > max_size) break;
        first = next;
        size = next * m;
      }
    }
    // The very first upscaling can already be too large: a side of 600 doubled is 1200, and a
    // limit of 1000 brings the factor down to 1000 / 600.
    if (size > max_size) first = max_size / m;
  } else {
    first = longer_side > s.max_image_size() ? max_size / m : 1.0f;
  }
  std::vector<float> scales;
  // Reached with a max_image_size of 0, for instance. CreateScaledPixa takes the empty list as an
  // error.
  if (!(first > 0.0f)) return scales;
  scales.push_back(first);
  // Ends for 0 < step < 1 and a size that is not negative (CheckSettings).
  if (s.scale_factor() >= 1.0f || s.min_scaled_image_size() < 0) return scales;
  float next = first * s.scale_factor();
  while (next > 0.0f && next * m >= static_cast<float>(s.min_scaled_image_size())) {
    scales.push_back(next);
    next *= s.scale_factor();
  }
  return scales;
}

// Fills `pyramid` and `scales` in parallel, largest level first. The levels are collected in
// `slots` and handed over only once all of them exist, so a failure leaves both outputs untouched.
bool RegionProposalTextDetector::CreateScaledPixa(const Pix* image, Pixa* pyramid,
                                                  std::vector<float>* scales) const {
  const int32_t width = PixWidth(image);
  const int32_t height = PixHeight(image);
  const std::vector<float> factors = PyramidScales(settings_, std::max(width, height));
  if (factors.empty()) {
    LOG(ERROR) << "Invalid first scale for image " << width << " " << height;
    return false;
  }
  const float first = factors[0];
  VLOG(1) << "First scale " << first << " img " << width << " " << height;
  const size_t n = factors.size();
  std::vector<PixPtr> slots(n);
  const auto start = std::chrono::steady_clock::now();
  const bool option = settings_.scaler_option();
  size_t start_level = 0;
  {
    std::unique_ptr<ThreadPool> pool;
    // The upscaled first level is the dearest: made beside the others.
    if (n >= 2 && first > 1.0f && client_ != nullptr && client_->num_threads() != 1) {
      pool.reset(new ThreadPool(1));
      pool->StartWorkers();
      // The vector keeps its size from here on, so the pointer stays valid while the loop below
      // fills the other slots. The worker writes slot 0 alone.
      PixPtr* slot0 = &slots[0];
      // Leptonica counts references without atomics, and this thread goes on
      // cloning the page: the worker scales a copy of its own.
      Pix* own = pixCopy(nullptr, const_cast<Pix*>(image));
      pool->Add([slot0, own, option, first]() {
        // The worker owns the copy and frees it when done. If the copy or the scaling fails, slot
        // 0 stays null and the check after the join returns false.
        const PixPtr copy(own);
        if (copy != nullptr) {
          slot0->reset(ScalePixBilinearOrSampled(copy.get(), option, first, first));
        }
      });
      start_level = 1;
    }
    // Null until this loop has made a level. When the worker makes level 0, level 1 is therefore
    // scaled from the page by its full factor; later levels come from the level before by one
    // step, which costs less than starting from the page each time.
    const Pix* previous = nullptr;
    bool failed = false;
    for (size_t i = start_level; i < n; ++i) {
      const float level = factors[i];
      Pix* made;
      // A factor within 0.001 of 1 takes the page itself as a further reference, with no
      // resampling.
      if (std::fabs(static_cast<double>(level) - 1.0) < 0.001) {
        made = pixClone(const_cast<Pix*>(image));
      } else if (previous != nullptr) {
        made = ScalePixBilinearOrSampled(previous, option, settings_.scale_factor(),
                                         settings_.scale_factor());
      } else if (settings_.fast_resize() && PixDepth(image) == 32) {
        LOG(ERROR) << "fast_resize not supported in Android/iOS build";
        made = nullptr;
      } else {
        made = ScalePixBilinearOrSampled(image, option, level, level);
      }
      if (made == nullptr) {
        failed = true;
        break;
      }
      slots[i].reset(made);
      previous = made;
      VLOG(1) << "Img " << i << " scale " << level << " size " << PixWidth(made) << " "
              << PixHeight(made) << " time " << MillisSince(start);
    }
    pool.reset();  // Joins the worker before slot 0 is read.
    if (failed) return false;
  }
  VLOG(1) << "Img first scale " << first << "  time " << MillisSince(start) << " pix " << width
          << " " << height;
  for (size_t i = 0; i < n; ++i) {
    if (slots[i] == nullptr) return false;
    VLOG(1) << "Adding scale " << PixWidth(slots[i].get()) << " " << PixHeight(slots[i].get());
  }
  for (size_t i = 0; i < n; ++i) {
    // release() with L_INSERT passes the only reference on to the array, so the slot must not free
    // it as well.
    pixaAddPix(pyramid, slots[i].release(), L_INSERT);
    scales->push_back(factors[i]);
  }
  return true;
}

namespace {

// The level image cut to the region scaled to the level (a new reference
// to the level without a region), or null.
Pix* CutToRegion(Pix* level, const Box* region, float scale) {
  if (region == nullptr) return pixClone(level);
  // The region is in working-image coordinates and has to follow the level's scale: (100, 50, 400,
  // 300) at 0.5 becomes (50, 25, 200, 150).
  BoxPtr scaled(boxTransform(const_cast<Box*>(region), 0, 0, scale, scale));
  if (scaled == nullptr) return nullptr;
  BoundingBox box;
  BoxToBoundingBox(scaled.get(), &box);
  return CropRotatedBox(level, box, false);
}

}  // namespace

// Runs the model on the whole cut as a single tile at (0, 0) and merges only the first set of
// outputs; the second set is ignored on this route. client_ must not be null, which Detect checks
// beforehand.
util::Status RegionProposalTextDetector::DetectAtScale(Pix* level, const Box* region,
                                                       Pix* working,
                                                       std::vector<DetectionBox>* detections,
                                                       float scale) {
  CHECK(detections != nullptr);
  // The list is replaced, not appended to, and it is empty after a failure.
  detections->clear();
  PixPtr cut(CutToRegion(level, region, scale));
  if (cut == nullptr) return util::Status(util::error::INTERNAL, "");
  VLOG(1) << "Image size: " << PixWidth(cut.get()) << " " << PixHeight(cut.get());
  PixArrayPtr images(pixaCreate(1));
  pixaAddPix(images.get(), cut.get(), L_CLONE);
  TileList tiles = {{0, 0, 0}};
  std::vector<int32_t> indices, indices2;
  std::vector<bool> rotated, rotated2;
  std::vector<float> scores, scores2;
  std::vector<BoundingBox> boxes, boxes2;
  util::Status status = client_->RunModel(images.get(), &indices, &rotated, &scores, &boxes,
                                          &indices2, &rotated2, &scores2, &boxes2, &tiles);
  if (status.ok()) {
    // Merging gets the uncut level: its full width enters the confidence, and the region's corner
    // is added to the boxes there.
    MergeProposals(settings_, level, region, working, &boxes, &scores, detections, "dom",
                   1.0f / scale, scale);
  }
  return status;
}

// Cuts the tiles of all levels into one batch, runs the model once and sorts the proposals back to
// their levels. The first set of outputs fills `dominant`, the second `non_dominant` if
// run_non_dominant is set. Both lists must already hold one entry per level, because they are
// written by index.
util::Status RegionProposalTextDetector::DetectTiles(
    Pixa* pyramid, const Box* region, Pix* working, const std::vector<float>& scales,
    std::vector<std::vector<DetectionBox>>* dominant,
    std::vector<std::vector<DetectionBox>>* non_dominant) {
  CHECK(dominant != nullptr);
  const auto start = std::chrono::steady_clock::now();
  const int32_t levels = pixaGetCount(pyramid);
  const int32_t tile_size = settings_.tile_size();
  const int32_t tile_stride = settings_.tile_stride();
  PixArrayPtr tiles(pixaCreate(0));
  TileList tile_list;
  std::vector<int32_t> widths, heights;
  for (int32_t i = 0; i < levels; ++i) {
    PixPtr level(pixaGetPix(pyramid, i, L_CLONE));
    PixPtr cut(CutToRegion(level.get(), region, scales[i]));
    if (cut == nullptr) return util::Status(util::error::INTERNAL, "");
    // These are the sizes of the cut, not of the level. CollectTileProposals needs them to
    // recognise the last tile of a row or column.
    widths.push_back(PixWidth(cut.get()));
    heights.push_back(PixHeight(cut.get()));
    TilePix(cut.get(), tiles.get(), &tile_list, tile_size, tile_stride, i);
  }
  VLOG(1) << "Tile number: " << tile_list.size() << " time " << MillisSince(start);
  std::vector<int32_t> indices, indices2;
  std::vector<bool> rotated, rotated2;
  std::vector<float> scores, scores2;
  std::vector<BoundingBox> boxes, boxes2;
  util::Status status = client_->RunModel(tiles.get(), &indices, &rotated, &scores, &boxes,
                                          &indices2, &rotated2, &scores2, &boxes2, &tile_list);
  if (!status.ok()) return status;
  std::vector<std::vector<float>> level_scores;
  std::vector<std::vector<BoundingBox>> level_boxes;
  CollectTileProposals(tile_list, indices, scores, rotated, boxes, widths, heights,
                       settings_.min_tile_box_height(), tile_size, tile_stride, &level_scores,
                       &level_boxes);
  VLOG(1) << "Resize scales " << levels << " boxes " << level_boxes.size();
  for (int32_t i = 0; i < levels; ++i) {
    VLOG(1) << "Dominant " << scales[i] << " boxes " << level_boxes[i].size();
    PixPtr level(pixaGetPix(pyramid, i, L_CLONE));
    MergeProposals(settings_, level.get(), region, working, &level_boxes[i], &level_scores[i],
                   &(*dominant)[i], "dom", 1.0f / scales[i], scales[i]);
  }
  if (settings_.run_non_dominant() && non_dominant != nullptr) {
    std::vector<std::vector<float>> nd_scores;
    std::vector<std::vector<BoundingBox>> nd_boxes;
    // The second set is collected with a minimum height of 0, so only the 1 px limit applies to
    // it.
    CollectTileProposals(tile_list, indices2, scores2, rotated2, boxes2, widths, heights, 0,
                         tile_size, tile_stride, &nd_scores, &nd_boxes);
    for (int32_t i = 0; i < levels; ++i) {
      if (nd_boxes[i].empty()) continue;
      VLOG(1) << "NonDominant " << scales[i] << " boxes " << nd_boxes[i].size();
      PixPtr level(pixaGetPix(pyramid, i, L_CLONE));
      MergeProposals(settings_, level.get(), region, working, &nd_boxes[i], &nd_scores[i],
                     &(*non_dominant)[i], "nondom", 1.0f / scales[i], scales[i]);
    }
  }
  return status;
}

void RegionProposalTextDetector::TilePix(const Pix* image, Pixa* tiles, TileList* tile_list,
                                         int32_t tile_size, int32_t tile_stride,
                                         int32_t level) {
  CHECK_GE(tile_size, 1);
  CHECK_GE(tile_stride, 1);
  const int32_t w = PixWidth(image);
  const int32_t h = PixHeight(image);
  // nx and ny are the indices of the last column and row: the distance beyond the first tile
  // divided by the stride, rounded up. With a width of 1000, tiles of 320 and a stride of 256, nx
  // = (680 + 255) / 256 = 3, so the last tile starts at 768 and ends at 1088. An image smaller
  // than a tile gets 0, which means one tile.
  const int32_t nx = std::max(0, (w - tile_size + tile_stride - 1) / tile_stride);
  const int32_t ny = std::max(0, (h - tile_size + tile_stride - 1) / tile_stride);
  // Padding goes only on the right and at the bottom, 88 px in that example, so tile positions are
  // also positions in the unpadded image. It makes every tile full size.
  PixPtr padded(pixAddBorderGeneral(const_cast<Pix*>(image), 0,
                                    nx * tile_stride + tile_size - w, 0,
                                    ny * tile_stride + tile_size - h, 0));
  CHECK(padded != nullptr);
  for (int32_t c = 0; c <= nx; ++c) {
    for (int32_t r = 0; r <= ny; ++r) {
      BoxPtr clip(boxCreate(c * tile_stride, r * tile_stride, tile_size, tile_size));
      PixPtr clipped(pixClipRectangle(padded.get(), clip.get(), nullptr));
      CHECK(clipped.get() != nullptr);
      pixaAddPix(tiles, clipped.release(), L_INSERT);
      // Added in step with the tile image, so an index into the tile array is also an index into
      // the list, across all levels.
      tile_list->emplace_back(level, c * tile_stride, r * tile_stride);
    }
  }
}

// Moves proposals from tile to level coordinates and drops the doubles that overlapping tiles
// produce. A tile keeps only boxes whose centre lies in its middle part; the first and last tiles
// also keep those out to the image edge. With tiles of 320 and a stride of 256 the overlap is 64
// and m is 32: one tile keeps centres up to 288, and its neighbour, starting at 256, takes over at
// 256 + 32 = 288.
void RegionProposalTextDetector::CollectTileProposals(
    const TileList& tile_list, const std::vector<int32_t>& tile_indices,
    const std::vector<float>& scores, const std::vector<bool>& rotated,
    const std::vector<BoundingBox>& boxes, const std::vector<int32_t>& widths,
    const std::vector<int32_t>& heights, int32_t min_height, int32_t tile_size,
    int32_t tile_stride, std::vector<std::vector<float>>* level_scores,
    std::vector<std::vector<BoundingBox>>* level_boxes) {
  level_scores->assign(widths.size(), {});
  level_boxes->assign(widths.size(), {});
  const float m = (tile_size - tile_stride) * 0.5f;
  const float s = static_cast<float>(tile_stride);
  for (size_t i = 0; i < boxes.size(); ++i) {
    const int32_t index = tile_indices[i];
    if (index < 0 || static_cast<size_t>(index) >= tile_list.size()) continue;
    const int32_t level = std::get<0>(tile_list[index]);
    const int32_t tx = std::get<1>(tile_list[index]);
    const int32_t ty = std::get<2>(tile_list[index]);
    if (level < 0 || static_cast<size_t>(level) >= widths.size()) continue;
    BoundingBox box = boxes[i];
    // The box has to be back in the tile's own axes before its centre is computed and tested.
    if (rotated[i]) RotateBoxOrth(1, tile_size, tile_size, &box);
    // Degrees to radians. left and top are the corner about which the box is turned, so the centre
    // depends on the angle: a 100 x 20 box at (50, 50) turned by 90 degrees has its centre at (40,
    // 100), not at (100, 60).
    const float theta = box.angle() * 0.017453292f;
    const double w = box.width();
    const double h = box.height();
    const float cx =
        static_cast<float>(box.left() + 0.5 * (w * std::cos(theta) - h * std::sin(theta)));
    const float cy =
        static_cast<float>(box.top() + 0.5 * (w * std::sin(theta) + h * std::cos(theta)));
    // The last tile of a row or column is the one that reaches the level's
    // edge; a later tile (at + S) would start past the padded image.
    const bool keep = (cx <= m + s || tx + tile_size >= widths[level]) &&
                      (cy <= m + s || ty + tile_size >= heights[level]) &&
                      (tx == 0 || cx >= m) && (ty == 0 || cy >= m) && box.height() >= 1 &&
                      box.width() >= 1 && (level == 0 || box.height() >= min_height);
    // min_height does not apply to level 0, the one with the largest scale; there a height of 1 px
    // is enough.
    if (!keep) continue;
    // Comes after the tests, because m and s are measured from the tile's own corner.
    TranslateBoundingBox(tx, ty, &box);
    (*level_scores)[level].push_back(scores[i]);
    (*level_boxes)[level].push_back(box);
  }
}

void RegionProposalTextDetector::FlattenScaleDetections(
    const std::vector<std::vector<DetectionBox>>& per_level, std::vector<DetectionBox>* flat,
    std::vector<int32_t>* levels) {
  for (size_t level = 0; level < per_level.size(); ++level) {
    for (const DetectionBox& detection : per_level[level]) {
      flat->push_back(detection);
      levels->push_back(static_cast<int32_t>(level));
    }
  }
}

// Works in two stages. The dominant detections of all levels are thinned first, by greedy
// suppression with use_nms and by the pair rules otherwise, and the survivors are appended to
// *detections. Unless `option` is set, the non-dominant candidates are then compared with this
// output: a candidate is added, or dropped as already covered, and an added one can push out lines
// that it covers.
void RegionProposalTextDetector::ReconcileScales(
    const RegionProposalTextDetectorSettings& settings,
    const std::vector<std::vector<DetectionBox>>* dominant,
    const std::vector<std::vector<DetectionBox>>* non_dominant,
    std::vector<DetectionBox>* detections, bool option, float threshold) {
  std::vector<DetectionBox> d, nd;
  std::vector<int32_t> d_levels, nd_levels;
  if (dominant != nullptr) FlattenScaleDetections(*dominant, &d, &d_levels);
  if (non_dominant != nullptr) FlattenScaleDetections(*non_dominant, &nd, &nd_levels);
  const int64_t n = static_cast<int64_t>(d.size());

  if (settings.use_nms()) {
    if (threshold > 0.0f) {
      // The level is stored in the detection before sorting, because sorting reorders `d` but not
      // `d_levels`.
      for (int64_t i = 0; i < n; ++i) d[i].set_scale_index(d_levels[i]);
      std::sort(d.begin(), d.end(), [](const DetectionBox& a, const DetectionBox& b) {
        return a.confidence() > b.confidence();
      });
      std::vector<bool> removed(n, false);
      for (int64_t i = 0; i < n; ++i) {
        // A box that was itself removed removes nothing. If A removes B, a weaker C that overlaps
        // only B stays.
        if (removed[i]) continue;
        for (int64_t j = i + 1; j < n; ++j) {
          PairOverlap pair;
          if (ComputePair(d[i].box(), d[j].box(), &pair) && pair.iou > threshold) {
            removed[j] = true;
          }
        }
      }
      for (int64_t i = 0; i < n; ++i) {
        if (!removed[i]) detections->push_back(d[i]);
      }
    } else {
      detections->insert(detections->end(), d.begin(), d.end());
    }
  } else {
    absl::flat_hash_map<int64_t, PairOverlap> pairs;
    for (int64_t u = n - 1; u >= 0; --u) {
      VLOG(1) << "Box " << u << "  scale " << d_levels[u] << ": "
              << BoundingBoxToString(d[u].box());
      for (int64_t i = u - 1; i >= 0; --i) {
        PairOverlap pair;
        // The larger index always comes first, in the key and in the pair: with n = 10, boxes 7
        // and 3 are stored under 73, and of_first is the share of box 7. find() accepts either
        // order, but the meaning of of_first does not change with it.
        if (ComputePair(d[u].box(), d[i].box(), &pair)) pairs[n * u + i] = pair;
      }
    }
    auto find = [&pairs, n](int64_t a, int64_t b) -> const PairOverlap* {
      const int64_t key = a > b ? n * a + b : n * b + a;
      auto it = pairs.find(key);
      return it == pairs.end() ? nullptr : &it->second;
    };
    std::vector<bool> removed(n, false);
    // Removes a box that larger-scale levels already cover with at least its confidence. As j < v
    // and the levels are stored in order, a j on another level comes from a larger scale, and
    // of_first is the share of v. The shares are added up: two boxes covering 0.3 and 0.4 of v
    // remove it at a threshold of 0.5, though neither would alone.
    for (int64_t v = n - 1; v >= 0; --v) {
      float sum = 0.0f;
      for (int64_t j = 0; j < v; ++j) {
        if (d_levels[j] == d_levels[v] || removed[j]) continue;
        if (d[j].confidence() < d[v].confidence()) continue;
        const PairOverlap* pair = find(v, j);
        if (pair != nullptr) sum += pair->of_first;
      }
      if (sum > threshold) {
        removed[v] = true;
        VLOG(1) << "Scale remove  " << v << " scale " << d_levels[v] << " box "
                << BoundingBoxToString(d[v].box()) << " overlap " << sum;
      }
    }
    // The second pass compares single pairs, this time also within one level, and drops the less
    // confident box of a pair whose iou is above the limit. On equal confidence w is the one that
    // goes.
    for (int64_t w = n - 1; w >= 0; --w) {
      if (removed[w]) continue;
      for (int64_t j = 0; j < n; ++j) {
        if (j == w || removed[j]) continue;
        const PairOverlap* pair = find(w, j);
        if (pair == nullptr || !(pair->iou > settings.overlap_iou_threshold())) continue;
        const int64_t loser = d[j].confidence() >= d[w].confidence() ? w : j;
        const int64_t winner = loser == w ? j : w;
        removed[loser] = true;
        VLOG(1) << "Overlap remove  " << loser << " scale " << d_levels[loser] << " box "
                << BoundingBoxToString(d[loser].box()) << " overlap " << pair->iou << " with  "
                << BoundingBoxToString(d[winner].box()) << " scale " << d_levels[winner];
      }
    }
    for (int64_t i = 0; i < n; ++i) {
      if (removed[i]) continue;
      // Cropping looks up the level's scale through this index, so it has to be set before the
      // detection leaves this function.
      d[i].set_scale_index(d_levels[i]);
      detections->push_back(d[i]);
    }
  }

  if (option || nd.empty()) return;
  // The number of lines before candidates are added. Candidates are compared only with these lines
  // and not with each other, and only these lines can be removed at the end.
  const size_t n_out = detections->size();
  std::vector<double> covered(n_out, 0.0);
  // Whether an output line counts towards the cover: wide, and not mostly
  // under an earlier output line.
  std::vector<bool> counts(n_out, false);
  for (size_t i = 0; i < n_out; ++i) {
    const BoundingBox& box = (*detections)[i].box();
    if (!(box.width() >= 2.0f * box.height())) continue;
    bool under = false;
    for (size_t p = 0; p < i && !under; ++p) {
      // The fraction is the share of `box`, the second argument, so a wide line over a small one
      // does not itself count as being under it.
      under = BoundingBoxOverlapFraction((*detections)[p].box(), box) > 0.5f;
    }
    counts[i] = !under;
  }
  std::vector<std::pair<size_t, double>> areas;
  for (const DetectionBox& candidate : nd) {
    float total = 0.0f;
    float max_conf = 0.0f;
    double angle_sum = 0.0, angle_sq = 0.0;
    int32_t count = 0;
    areas.clear();
    const BoundingBox& cbox = candidate.box();
    for (size_t i = 0; i < n_out; ++i) {
      const DetectionBox& out = (*detections)[i];
      const float f = BoundingBoxOverlapFraction(out.box(), cbox);
      if (f > 0.0f && counts[i]) {
        total += f;
        max_conf = std::max(max_conf, out.confidence());
      }
      const double area = static_cast<double>(f * cbox.width() * cbox.height());
      areas.emplace_back(i, area);
      if (area > 0.5 * static_cast<double>(out.box().height())) {
        angle_sum += out.box().angle();
        angle_sq += static_cast<double>(out.box().angle()) * out.box().angle();
        ++count;
      }
    }
    // Standard deviation from the running sums. Angles 0 and 10 give a sum of 10 and squares of
    // 100, so sqrt((100 - 50) / 2) = 5. A single line has no spread and gives 0.
    const double angle_std =
        count < 2 ? 0.0 : std::sqrt((angle_sq - angle_sum * angle_sum / count) / count);
    VLOG(1) << "angle_mean " << angle_sum / (count >= 2 ? count : 1) << " angle_std "
            << angle_std << " num_overlap " << count << " cum_overlap " << total
            << " max confidence: " << max_conf << " no dom conf: " << candidate.confidence();
    // A candidate over mostly free ground is simply added. One that lies over existing lines is
    // added only if no line entered the angle statistics or if those lines disagree in angle; its
    // area is then charged to the lines below it. If they agree, the candidate is dropped.
    if (total < settings.non_dominant_min_overlap()) {
      detections->push_back(candidate);
    } else if (count == 0 || angle_std > settings.max_angle_spread()) {
      detections->push_back(candidate);
      for (const auto& [index, area] : areas) covered[index] += area;
    }
  }
  std::vector<DetectionBox> kept;
  kept.reserve(detections->size());
  for (size_t i = 0; i < detections->size(); ++i) {
    if (i < n_out) {
      const BoundingBox& box = (*detections)[i].box();
      // With a limit of 0.5, a 100 x 20 line goes once more than 1000 square pixels are charged to
      // it. The charges of several candidates add up, even where those overlap each other.
      if (covered[i] > static_cast<double>(settings.max_covered_by_non_dominant()) *
                           box.width() * box.height()) {
        continue;
      }
    }
    kept.push_back(std::move((*detections)[i]));
  }
  detections->swap(kept);
}

// Turns the boxes that point the other way, so that all of them read in the direction most have.
// The angle is brought into 0 to 360 and rounded to quarter turns: 350 / 90 rounds to 4, and 4 % 4
// = 0 is upright, while 180 gives 2 and is not. Angles from 315 through 0 to just under 135 count
// as upright.
void RegionProposalTextDetector::UnifyOrientation(std::vector<DetectionBox>* detections) {
  std::vector<bool> upright(detections->size());
  size_t count = 0;
  for (size_t i = 0; i < detections->size(); ++i) {
    float angle = std::fmod((*detections)[i].box().angle(), 360.0f);
    if (angle < -180.0f) angle += 360.0f;
    if (angle >= 180.0f) angle -= 360.0f;
    if (angle < 0.0f) angle += 360.0f;
    const int32_t q = static_cast<int32_t>(std::lround(angle / 90.0f));
    upright[i] = (q % 4) < 2;
    if (upright[i]) ++count;
  }
  // An even split favours upright: two of four boxes are enough.
  const bool keep_upright = count >= detections->size() / 2;
  for (size_t i = 0; i < detections->size(); ++i) {
    if (upright[i] == keep_upright) continue;
    ShiftBoundingBoxCorners(2, (*detections)[i].mutable_box());
  }
}

// Returns a new array, owned by the caller, with the working image at index 0 and pyramid level i
// at index i + 1. On 8-bit pages, each image from which a curved box will be cut is replaced by a
// byte-swapped one.
Pixa* RegionProposalTextDetector::BuildCropSources(const Pix* working, const Pixa* pyramid,
                                                   const std::vector<float>* scales,
                                                   const std::vector<DetectionBox>& detections) {
  Pixa* pyr = const_cast<Pixa*>(pyramid);
  const int32_t m = pyramid != nullptr ? pixaGetCount(pyr) + 1 : 1;
  std::vector<bool> swap(m, false);
  if (PixDepth(working) == 8) {
    for (const DetectionBox& detection : detections) {
      if (!detection.box().has_curved_box()) continue;
      const int32_t index = detection.scale_index();
      if (scales == nullptr) {
        swap[0] = true;
        continue;
      }
      CHECK_GE(index, 0);
      CHECK_LT(static_cast<size_t>(index), scales->size());
      CHECK_LT(index + 1, m);
      // Has to make the same choice as CropScaledDetectionPatches, which cuts from the page at a
      // scale of 1 or more and from the level below that. Otherwise the wrong image would be
      // swapped.
      if ((*scales)[index] >= 1.0f) {
        swap[0] = true;
      } else {
        swap[index + 1] = true;
      }
    }
  }
  Pixa* sources = pixaCreate(m);
  for (int32_t i = 0; i < m; ++i) {
    VLOG(1) << "Scale index " << i << " byteswap " << (swap[i] ? 1 : 0);
    PixPtr image(i == 0 ? pixClone(const_cast<Pix*>(working)) : pixaGetPix(pyr, i - 1, L_CLONE));
    // Assigns a separate image to the local reference, because the page and the levels are shared
    // with the caller and must keep their byte order.
    if (swap[i]) image.reset(pixEndianByteSwapNew(image.get()));
    pixaAddPix(sources, image.release(), L_INSERT);
  }
  return sources;
}

void RegionProposalTextDetector::CropDetectionPatches(
    const Pix* working, std::vector<DetectionBox>* detections) const {
  if (working == nullptr) return;
  // Comes before cropping, because the patch is cut along the box as it stands, corner order
  // included.
  if (settings_.unify_orientation()) UnifyOrientation(detections);
  const auto start = std::chrono::steady_clock::now();
  PixArrayPtr sources(BuildCropSources(working, nullptr, nullptr, *detections));
  for (size_t i = 0; i < detections->size(); ++i) {
    DetectionBox& detection = (*detections)[i];
    PixPtr source(pixaGetPix(sources.get(), 0, L_CLONE));
    PixPtr patch(CropDetectionImage(source.get(), detection.box(), 1.0f));
    TextDetector::SerializePix(patch.get(), &detection);
    VLOG(1) << "Detection " << i << ": " << BoundingBoxToString(detection.box()) << " score "
            << detection.confidence();
  }
  VLOG(1) << "Cropped " << detections->size() << " image patches in " << MillisSince(start);
}

void RegionProposalTextDetector::CropScaledDetectionPatches(
    const Pix* working, const Pixa* pyramid, std::vector<DetectionBox>* detections,
    const std::vector<float>* scales) const {
  if (working == nullptr) return;
  if (settings_.unify_orientation()) UnifyOrientation(detections);
  const auto start = std::chrono::steady_clock::now();
  PixArrayPtr sources(BuildCropSources(working, pyramid, scales, *detections));
  for (size_t i = 0; i < detections->size(); ++i) {
    DetectionBox& detection = (*detections)[i];
    const int32_t index = detection.scale_index();
    CHECK_GE(index, 0);
    CHECK_LT(static_cast<size_t>(index), scales->size());
    const float s = (*scales)[index];
    PixPtr patch;
    if (s >= 1.0f) {
      PixPtr source(pixaGetPix(sources.get(), 0, L_CLONE));
      patch.reset(CropDetectionImage(source.get(), detection.box(), 1.0f));
    } else {
      BoundingBox box = detection.box();
      ScaleBoundingBox(&box, s, s);
      PixPtr source(pixaGetPix(sources.get(), index + 1, L_CLONE));
      patch.reset(CropDetectionImage(source.get(), box, 1.0f));
    }
    TextDetector::SerializePix(patch.get(), &detection);
    VLOG(1) << "Detection " << i << ": " << BoundingBoxToString(detection.box()) << " score "
            << detection.confidence();
  }
  VLOG(1) << "Cropped " << detections->size() << " image patches in " << MillisSince(start);
}

util::Status RegionProposalTextDetector::Detect(const Pix* image, const Box* region,
                                                std::vector<DetectionBox>* detections) {
  return Detect(image, region, false, detections);
}

util::Status RegionProposalTextDetector::Detect(const Pix* image, const Box* region, bool option,
                                                std::vector<DetectionBox>* detections) {
  if (image == nullptr) return util::Status(util::error::INVALID_ARGUMENT, "");
  const auto detection_start = std::chrono::steady_clock::now();
  if (client_ == nullptr || detections == nullptr) {
    return util::Status(util::error::FAILED_PRECONDITION, "Detector not initialized");
  }
  const int32_t image_w = PixWidth(image);
  const int32_t image_h = PixHeight(image);
  PixPtr working;
  int32_t dx = 0, dy = 0;
  const float ratio = settings_.border_aspect_ratio();
  // Gives very wide pages a border that roughly halves their aspect ratio. With a limit of 10, a
  // 2000 x 100 page gets 8 px on each side and 50 px above and below and becomes 2016 x 200.
  if (ratio > 0.0f && static_cast<float>(image_w) > ratio * static_cast<float>(image_h)) {
    dx = kBorderX;
    dy = image_h / 2;
    working.reset(pixAddBorderGeneral(const_cast<Pix*>(image), dx, dx, dy, dy, 0));
    if (working == nullptr) return util::Status(util::error::INTERNAL, "");
  } else {
    working.reset(pixClone(const_cast<Pix*>(image)));
  }
  const bool bordered = dx != 0 || dy != 0;
  const int32_t ww = PixWidth(working.get());
  const int32_t wh = PixHeight(working.get());
  const int32_t longer = std::max(ww, wh);

  // Declared outside the block because `region` may point to it until the function returns.
  BoxPtr clipped;
  if (region != nullptr) {
    l_int32 x, y, w, h;
    boxGetGeometry(const_cast<Box*>(region), &x, &y, &w, &h);
    if (x < 0 || y < 0 || x + w > ww || y + h > wh) {
      clipped.reset(boxClipToRectangle(const_cast<Box*>(region), ww, wh));
      // A region that misses the image entirely is reported as an error, not as an empty result.
      if (clipped == nullptr) return util::Status(util::error::INTERNAL, "");
      boxGetGeometry(clipped.get(), &x, &y, &w, &h);
      if (w <= 0 || h <= 0) return util::Status(util::error::INTERNAL, "");
      region = clipped.get();
    }
  }

  util::Status status;
  if (settings_.min_scaled_image_size() != 0) {
    const auto start = std::chrono::steady_clock::now();
    PixPtr input(ToClientDepth(working.get(), settings_.grey_input()));
    if (input == nullptr) return util::Status(util::error::INTERNAL, "");
    PixArrayPtr pyramid(pixaCreate(0));
    std::vector<float> scales;
    if (!CreateScaledPixa(input.get(), pyramid.get(), &scales)) {
      return util::Status(util::error::INTERNAL, "");
    }
    VLOG(1) << "Created " << scales.size() << " scales in " << MillisSince(start) << " ms.";
    std::vector<std::vector<DetectionBox>> dominant(scales.size()), non_dominant(scales.size());
    if (settings_.use_tiles()) {
      status = DetectTiles(pyramid.get(), region, working.get(), scales, &dominant,
                           &non_dominant);
    } else {
      for (size_t i = 0; i < scales.size(); ++i) {
        PixPtr level(pixaGetPix(pyramid.get(), i, L_CLONE));
        util::Status level_status =
            DetectAtScale(level.get(), region, working.get(), &dominant[i], scales[i]);
        // A failing level does not stop the others: the first error is returned, together with the
        // lines found on the remaining levels.
        if (status.ok() && !level_status.ok()) status = level_status;
      }
    }
    std::vector<DetectionBox> found;
    ReconcileScales(settings_, &dominant, &non_dominant, &found, option,
                    settings_.scale_overlap_threshold());
    // The border filter, the height filter and the cropping need working-image coordinates, so the
    // move out of the border comes last.
    if (bordered) FilterBorder(dx, dy, image_w, image_h, &found);
    // A setting of 0 applies the height filter to every page; any other value spares pages whose
    // longer side is below it.
    if (settings_.height_filter_min_image_size() == 0 ||
        longer >= settings_.height_filter_min_image_size()) {
      const float min_height = static_cast<float>(settings_.min_detection_height());
      found.erase(std::remove_if(found.begin(), found.end(),
                                 [min_height](const DetectionBox& d) {
                                   return d.box().height() < min_height;
                                 }),
                  found.end());
    }
    CropScaledDetectionPatches(working.get(), pyramid.get(), &found, &scales);
    if (bordered) MoveOutOfBorder(dx, dy, &found);
    detections->insert(detections->end(), found.begin(), found.end());
  } else {
    const float s = SingleImageScale(settings_, longer);
    PixPtr scaled;
    Pix* page = working.get();
    PixPtr converted;
    // Depths other than 8 and 32 become 8-bit grey (without a colour map).
    if (PixDepth(page) != 8 && PixDepth(page) != 32) {
      converted.reset(pixConvertTo8(page, 0));
      if (converted == nullptr) return util::Status(util::error::INTERNAL, "");
      page = converted.get();
    }
    if (PixDepth(page) == 32 && settings_.grey_input()) {
      converted.reset(ConvertRgbToGray(page));
      if (converted == nullptr) return util::Status(util::error::INTERNAL, "");
      page = converted.get();
    }
    scaled.reset(s != 1.0f ? ScalePixBilinearOrSampled(page, false, s, s)
                           : pixClone(page));
    if (scaled == nullptr) return util::Status(util::error::INTERNAL, "");
    // The colour map goes after scaling (the scaler keeps or drops it by its
    // method); the client takes plain grey or colour samples.
    if (pixGetColormap(scaled.get()) != nullptr) {
      scaled.reset(pixRemoveColormap(scaled.get(), REMOVE_CMAP_BASED_ON_SRC));
      if (scaled == nullptr) return util::Status(util::error::INTERNAL, "");
    }
    // The page itself was already made grey above, so this catches an image that became 32-bit
    // later, as when a colour map holding real colours is removed.
    if (PixDepth(scaled.get()) == 32 && settings_.grey_input()) {
      scaled.reset(ConvertRgbToGray(scaled.get()));
      if (scaled == nullptr) return util::Status(util::error::INTERNAL, "");
    }
    if (PixDepth(scaled.get()) == 8 && !settings_.grey_input()) {
      scaled.reset(pixConvertTo32(scaled.get()));
      if (scaled == nullptr) return util::Status(util::error::INTERNAL, "");
    }
    status = DetectAtScale(scaled.get(), region, working.get(), detections, s);
    // Same order as on the pyramid route: filter, cut, then move. Moving first would shift the
    // boxes off the lines they are cut from.
    if (bordered) FilterBorder(dx, dy, image_w, image_h, detections);
    CropDetectionPatches(working.get(), detections);
    if (bordered) MoveOutOfBorder(dx, dy, detections);
  }

  VLOG(1) << "Detection time: " << MillisSince(detection_start) << " ms.";
  RegionProposalDebugValues& debug = RegionProposalDebug();
  if (!debug.detection_debug_prefix.empty()) {
    std::vector<BoundingBox> boxes;
    for (const DetectionBox& d : *detections) boxes.push_back(d.box());
    PixPtr drawn(DrawBoxesOnPix(working.get(), boxes, 2));
    if (drawn == nullptr) {
      LOG(ERROR) << "Failed creating debug pix " << ww << " " << wh << " "
                 << PixDepth(working.get());
    } else {
      // Raised only after merging has used the number in its own file names, so the pictures of
      // one detection share it and the next detection gets a new one.
      const int n = debug.debug_image_counter++;
      char suffix[32];
      std::snprintf(suffix, sizeof(suffix), "_%03d_out.png", n);
      std::string encoded;
      EncodePixToImageString(drawn.get(), IFF_PNG, &encoded);
      CHECK(file::SetContents(debug.detection_debug_prefix + suffix, encoded, file::Defaults())
                .ok());
    }
  }
  return status;
}

REGISTER_TEXT_DETECTOR(RegionProposalTextDetector,
                       "./ocr/scene/detection/region_proposal_text_detector");

}  // namespace scene
}  // namespace ocr
