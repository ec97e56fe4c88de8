/*
 * Turns one image's scored proposal boxes into line detections and, when the debug values ask for
 * it, into pictures of the input and the result. MergeProposals first runs the box merging, which
 * leaves `groups` parallel to `lines`, each group holding indices into `boxes` and `scores`. It
 * then edits each line in place on its way to a detection, so the picture drawn after the loop
 * finds the lines already in working-image coordinates. The debug helpers take their file prefixes
 * and counter from the process-wide values, and a debug file that cannot be written stops the
 * process.
 */
#include "ocr/scene/detection/proposal_merging.h"

#include <leptonica/allheaders.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/stringprintf.h"
#include "ocr/scene/detection/detector_box_merging.h"
#include "ocr/scene/detection/region_proposal_debug.h"
#include "ocr/scene/internal/box_util.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/internal/leptonica_util.h"

namespace ocr {
namespace scene {
namespace {

// PNG in the library's encoder.
constexpr int kPngFormat = 3;

bool WriteStringToFile(const std::string& path, const std::string& contents) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(contents.data(), 1, contents.size(), f) == contents.size();
  // fclose stands first so that the handle is closed even after a short write, and its result
  // counts because buffered bytes may fail only at this point. Empty contents succeed and leave an
  // empty file (0 == 0 above).
  return std::fclose(f) == 0 && ok;
}

// Without a region the offset is (0, 0). The const_cast is needed because Leptonica's getter takes
// a non-const Box; the null arguments skip width and height.
void RegionOffset(const Box* region, int32_t* x, int32_t* y) {
  *x = 0;
  *y = 0;
  if (region != nullptr) boxGetGeometry(const_cast<Box*>(region), x, y, nullptr, nullptr);
}

void WriteProposalDebugInput(Pix* scaled_pix, const std::string& label) {
  const RegionProposalDebugValues& debug = RegionProposalDebug();
  // The image width in the name keeps pyramid levels apart, as the counter stays the same from
  // level to level.
  const std::string out_pix_file =
      debug.proposal_debug_prefix + label +
      StringPrintf("%03d_%d.png", debug.debug_image_counter, pixGetWidth(scaled_pix));
  std::string pix_string;
  EncodePixToImageString(scaled_pix, kPngFormat, &pix_string);
  CHECK_AS(WriteStringToFile(out_pix_file, pix_string),
           "file::SetContents(out_pix_file, pix_string, file::Defaults()).ok()");
}

// Proposals in their line's colour beside the lines on the working image.
void WriteDetectionDebugImage(Pix* scaled_pix, Pix* working_pix,
                              const std::vector<BoundingBox>& boxes,
                              const std::vector<float>& scores,
                              const std::vector<std::vector<int32_t>>& groups,
                              const std::vector<BoundingBox>& lines,
                              const RegionProposalTextDetectorSettings& settings,
                              const std::string& label) {
  const RegionProposalDebugValues& debug = RegionProposalDebug();
  std::vector<uint32_t> line_colors(lines.size(), 0);
  {
    const ColormapPtr cmap(pixcmapCreateRandom(8, 0, 0));
    CHECK(cmap != nullptr);
    for (size_t i = 0; i < lines.size(); ++i) {
      l_uint32 color = 0;
      pixcmapGetColor32(cmap.get(), static_cast<int>(i % 256), &color);
      line_colors[i] = color;
    }
  }
  std::vector<uint32_t> proposal_colors(boxes.size(), 0);
  for (size_t i = 0; i < groups.size(); ++i) {
    for (int32_t k : groups[i]) proposal_colors[k] = line_colors[i];
    // Mirrors the single-box rule of MergeProposals: a lone proposal under the minimum score goes
    // back to colour 0, like one that belongs to no line.
    if (groups[i].size() == 1 && static_cast<size_t>(groups[i][0]) < scores.size() &&
        scores[groups[i][0]] < settings.single_box_min_score()) {
      proposal_colors[groups[i][0]] = 0;
    }
  }
  Pix* proposals = ImageUtil::DrawBoxes(scaled_pix, boxes, 2, proposal_colors);
  Pix* merged =
      working_pix != nullptr ? ImageUtil::DrawBoxes(working_pix, lines, 2, line_colors) : nullptr;
  PixArrayPtr pixa(pixaCreate(2));
  // L_INSERT hands the image over to the array, which is why both are held as raw pointers until
  // here.
  if (proposals != nullptr) pixaAddPix(pixa.get(), proposals, L_INSERT);
  if (merged != nullptr) pixaAddPix(pixa.get(), merged, L_INSERT);
  const PixPtr tiled(pixaDisplayTiledInRows(pixa.get(), 32, 2000, 1.0, 0, 10, 1));
  pixa.reset();
  if (tiled == nullptr) return;
  if (!debug.detection_debug_prefix.empty()) {
    const std::string out_file =
        debug.detection_debug_prefix + label +
        StringPrintf("_%03d_%d.png", debug.debug_image_counter, pixGetWidth(scaled_pix));
    std::string out_img_string;
    EncodePixToImageString(tiled.get(), kPngFormat, &out_img_string);
    CHECK_AS(WriteStringToFile(out_file, out_img_string),
             "file::SetContents(out_file, out_img_string, file::Defaults()).ok()");
  }
  if (debug.show_proposal_debug) DumpDebugPix(tiled.get(), "region proposal", true);
}

}  // namespace

void MergeProposals(const RegionProposalTextDetectorSettings& settings, Pix* scaled_pix,
                    const Box* region, Pix* working_pix, std::vector<BoundingBox>* boxes,
                    std::vector<float>* scores, std::vector<DetectionBox>* detections,
                    const std::string& label, float inv, float scale) {
  CHECK(scaled_pix != nullptr);
  const RegionProposalDebugValues& debug = RegionProposalDebug();
  if (!debug.proposal_debug_prefix.empty()) WriteProposalDebugInput(scaled_pix, label);

  std::vector<std::vector<int32_t>> groups;
  std::vector<BoundingBox> lines;
  const int32_t scaled_width = pixGetWidth(scaled_pix);
  MergeBoxesIntoLines(settings, boxes, scores, &groups, &lines, scaled_width,
                      pixGetHeight(scaled_pix));
  int32_t region_x, region_y;
  RegionOffset(region, &region_x, &region_y);

  for (size_t i = 0; i < lines.size(); ++i) {
    BoundingBox& line = lines[i];
    VLOG(1) << "Merged " << i << " scale " << scale << " " << BoundingBoxToString(line);
    // This limit is in the scaled image's pixels, before any scaling; the limit of 4 below applies
    // to the line after scaling back.
    if (line.width() < 1 || line.height() < 1) {
      VLOG(1) << "Skipping box " << BoundingBoxToString(line);
      continue;
    }
    if (inv != 1) ScaleBoundingBox(&line, inv, inv);
    if (line.width() < 4 || line.height() < 4) {
      VLOG(1) << "Skipping small box " << BoundingBoxToString(line);
      continue;
    }
    // The region's corner is in unscaled coordinates, so the move has to come after the scaling.
    if (region != nullptr) TranslateBoundingBox(region_x, region_y, &line);
    if (std::fabs(line.angle()) < settings.straighten_angle()) MakeBoundingBoxAxisAligned(&line);

    DetectionBox detection;
    *detection.mutable_box() = line;
    const std::vector<int32_t>& group = groups[i];
    float sum = 0;
    for (int32_t k : group) {
      CHECK(k >= 0 && static_cast<size_t>(k) < scores->size()) << "member index " << k;
      sum += (*scores)[k];
    }
    const int32_t count = static_cast<int32_t>(group.size());
    const float mean = sum / static_cast<float>(count);
    // One of the two is enough: a high mean score, or enough members however weak they are. With
    // limits of 0.5 and 5, four members of 0.1 fail and five pass.
    if (!(mean >= settings.min_line_score() || count >= settings.min_ransac_boxes())) continue;
    const BoundingBox& box = detection.box();
    // Uniform scaling leaves width / height as it was, apart from rounding, so the box may already
    // be in working-image coordinates while the divisor is the scaled image's width.
    detection.set_confidence(sum * static_cast<float>(box.width()) /
                             (static_cast<float>(scaled_width) * static_cast<float>(box.height())));
    // With one member the sum is that member's score. This rule comes on top of the mean rule, so
    // a lone box has to pass both.
    if (count == 1 && sum < settings.single_box_min_score()) {
      VLOG(1) << "Skipping single box " << BoundingBoxToString(line);
      continue;
    }
    detection.add_confidence_components()->set_score(scale);
    if (debug.keep_member_boxes) {
      for (int32_t k : group) {
        BoundingBox* member = detection.add_nuggets();
        *member = (*boxes)[k];
        ScaleBoundingBox(member, inv, inv);
        if (region != nullptr) TranslateBoundingBox(region_x, region_y, member);
      }
    }
    detections->push_back(std::move(detection));
  }

  if (debug.show_proposal_debug || !debug.detection_debug_prefix.empty()) {
    WriteDetectionDebugImage(scaled_pix, working_pix, *boxes, *scores, groups, lines, settings,
                             label);
  }
}

}  // namespace scene
}  // namespace ocr
