/*
 * Creates engines by registered name, draws a recognition as one debug picture, and does the
 * arithmetic on run measurements and word confidences. Both creation calls end in the registry,
 * which turns a settings envelope into an engine. The debug drawing gathers page-sized tiles in an
 * array that owns them, tiles them into one image, logs the text and then hands the image to the
 * debug writer or a file. Run measurements are summed field by field into a total, whose run count
 * later serves as the divisor of the latency line.
 */
#include "ocr/scene/engine/ocr_engine.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/logging.h"
#include "base/stringprintf.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/public/box_util.h"
#include "util/files/file.h"

namespace ocr {
namespace scene {

// The destroy call clears the pointer it is given, which here is the by-value parameter; the
// unique_ptr that runs this deleter manages its own copy.
void CropArrayFree::operator()(Pixa* pixa) const { pixaDestroy(&pixa); }
void CropArrayFree::operator()(Boxa* boxa) const { boxaDestroy(&boxa); }

std::unique_ptr<OcrEngine> OcrEngine::Create(const OcrEngineSettings& settings) {
  if (!settings.has_engine_name()) {
    LOG(ERROR) << "Unrecognized settings.";
    return nullptr;
  }
  const std::string& name = settings.engine_name();
  if (!OcrEngineRegisterer::IsValidName(name)) {
    // The name comes from a configuration file: the caller treats null as
    // "no engine" rather than the process ending over a bad file.
    LOG(ERROR) << "Unregistered engine name: \"" << name << "\"";
    return nullptr;
  }
  // The name check above has already returned for unknown names, so this lookup finds its entry.
  // The factory's raw pointer gets its owner at once.
  return std::unique_ptr<OcrEngine>(OcrEngineRegisterer::FindOrDie(name).factory->Run(settings));
}

// Setting the name marks it present even when it is an empty string, so an empty name passes the
// presence check and is refused by the registry check instead.
std::unique_ptr<OcrEngine> OcrEngine::Create(const std::string& engine_name,
                                             const std::string& engine_settings) {
  OcrEngineSettings settings;
  settings.set_engine_name(engine_name);
  settings.set_engine_settings(engine_settings);
  return Create(settings);
}

namespace {

// Takes ownership of `pix`; a failed drawing (null) adds nothing.
void AddTile(Pix* pix, Pixa* tiles) {
  if (pix == nullptr) {
    LOG(ERROR) << "Debug output: a drawing failed; its tile is left out";
    return;
  }
  // L_INSERT stores the pointer itself, without a copy, so the image is freed together with the
  // array and must not be destroyed by the caller.
  pixaAddPix(tiles, pix, L_INSERT);
}

}  // namespace

void OcrEngine::DebugOutput(Pix* pix, const std::vector<DetectionBox>& detections,
                            const std::vector<uint32_t>& detection_colors,
                            const std::vector<LineBox>& lines,
                            const std::string& debug_pix_path) const {
  CHECK(pix != nullptr);
  PixArrayPtr tiles(pixaCreate(0));
  CHECK(tiles != nullptr);

  if (detection_colors.empty()) {
    AddTile(ImageUtil::DrawDetectionsInColor(pix, detections, 0xFF000000), tiles.get());
  } else {
    CHECK(detection_colors.size() == detections.size());
    AddTile(DrawDetectionsOnPix(pix, detections, detection_colors), tiles.get());
  }

  BoxaPtr word_boxes(boxaCreate(0));
  CHECK(word_boxes != nullptr);
  bool has_line_groups = false;
  for (const LineBox& line : lines) {
    BoxaPtr line_boxa(LineWordsToBoxa(line, /*use_orig=*/false));
    CHECK(line_boxa != nullptr);
    // The range from 0 to -1 takes the boxes through to the last one. Joining all lines into one
    // set lets a single tile show every word.
    boxaJoin(word_boxes.get(), line_boxa.get(), 0, -1);
    has_line_groups |= line.has_index_in_block();
  }
  // Without word boxes the tile is the page alone (leptonica would warn on
  // every empty set), so that the tiles keep their places.
  Pix* words = BoxaCount(word_boxes.get()) > 0 ? pixDrawBoxaRandom(pix, word_boxes.get(), 2)
                                               : pixConvertTo32(pix);
  // Both branches give a new image rather than `pix` itself, which matters because the array will
  // free it while `pix` stays with the caller.
  AddTile(words, tiles.get());
  if (has_line_groups) AddTile(ImageUtil::DrawLineGroups(pix, 2, lines), tiles.get());

  // Rows wrap at four page widths. For a page 1000 pixels wide the limit is 4000, so the three
  // tiles at most fit side by side with their borders and spacing.
  PixPtr tiled(pixaDisplayTiledInRows(tiles.get(), 32, 4 * PixWidth(pix), 1.0f,
                                      /*background=white*/ 0, /*spacing=*/10, /*border=*/1));

  std::vector<std::pair<int, std::string>> texts;
  texts.reserve(lines.size());
  for (const LineBox& line : lines) {
    texts.emplace_back(line.box().top(),
                       StringPrintf("Line : '%s' conf=%f", line.utf8_string().c_str(),
                                    static_cast<double>(line.confidence())));
  }
  // Pairs compare by top edge first and by text on a tie, so the log reads down the page whatever
  // order the lines came in. Logging before the null check below keeps the text even when tiling
  // fails.
  std::sort(texts.begin(), texts.end());
  for (const auto& text : texts) VLOG(1) << text.second;

  if (tiled == nullptr) {
    LOG(ERROR) << "Debug output: tiling the debug images failed";
    return;
  }
  if (debug_pix_path.empty()) {
    DumpDebugPix(tiled.get(), "TextDetector and WordRecognizer output");
    return;
  }
  // A debug file must never end a recognition: failures are only logged, and
  // nothing is written when there is nothing to write.
  std::string out_img_string;
  if (!EncodePixToImageString(tiled.get(), 3, &out_img_string)) {
    LOG(ERROR) << "Debug output: encoding the image for " << debug_pix_path
               << " failed; nothing written";
    return;
  }
  const util::Status status = file::SetContents(debug_pix_path, out_img_string, file::Defaults());
  if (!status.ok()) {
    LOG(ERROR) << "Debug output: writing " << debug_pix_path << " failed: " << status;
  }
}

void OcrEngine::DebugOutput(Pix* pix, const std::vector<DetectionBox>& detections,
                            const std::vector<LineBox>& lines) const {
  // This call is virtual, so an engine that overrides the longer form changes this one too.
  DebugOutput(pix, detections, {}, lines, std::string());
}

void AccumulateMeasurements(const OcrEngineMeasurements& run, OcrEngineMeasurements* stats) {
  CHECK(stats != nullptr);
// Each use reads one field from both records and writes the sum back to the total. A field without
// a line in this list is not totalled.
#define OCR_ADD_FIELD(name) stats->set_##name(run.name() + stats->name())
  OCR_ADD_FIELD(detection_cpu_time_ms);
  OCR_ADD_FIELD(recognition_cpu_time_ms);
  OCR_ADD_FIELD(total_cpu_time_ms);
  OCR_ADD_FIELD(num_detections);
  OCR_ADD_FIELD(detection_time_ms);
  OCR_ADD_FIELD(recognition_time_ms);
  OCR_ADD_FIELD(filter_time_ms);
  OCR_ADD_FIELD(segmentation_time_ms);
  OCR_ADD_FIELD(classification_time_ms);
  OCR_ADD_FIELD(decoding_time_ms);
  OCR_ADD_FIELD(total_time_ms);
  OCR_ADD_FIELD(runs);
  OCR_ADD_FIELD(spare_time_ms_13);
  OCR_ADD_FIELD(spare_time_ms_14);
  // Field 15 (postproc CPU time) is a per-run value and is not totalled.
  OCR_ADD_FIELD(postproc_time_ms);
  OCR_ADD_FIELD(prepare_cpu_time_ms);
  OCR_ADD_FIELD(prepare_time_ms);
  OCR_ADD_FIELD(num_result_lines);
#undef OCR_ADD_FIELD
}

std::string FormatLatency(const OcrEngineMeasurements& m) {
  const int runs = m.runs();
  // With 4 runs and a summed total of 300 ms the scale is 0.25 and the line shows 75.00. A count
  // below 1 gives scale 0, which avoids dividing by zero.
  const float scale = runs >= 1 ? static_cast<float>(1.0 / runs) : 0.0f;
  auto scaled = [scale](float v) { return static_cast<double>(v * scale); };
  return StringPrintf(
      "Latency: total %.2f detection %.2f recognition %.2f filter %.2f segmentation %.2f "
      "classification %.2f decoding %.2f postproc %.2f runs %d ",
      scaled(m.total_time_ms()), scaled(m.detection_time_ms()), scaled(m.recognition_time_ms()),
      scaled(m.filter_time_ms()), scaled(m.segmentation_time_ms()),
      scaled(m.classification_time_ms()), scaled(m.decoding_time_ms()),
      scaled(m.postproc_time_ms()), runs);
}

float WeightedWordConfidence(const std::vector<LineBox>& lines, float threshold) {
  float sum = 0.0f;
  for (const LineBox& line : lines) {
    for (const WordBox& word : line.words()) {
      // The comparison is strict: with threshold 0.5, a word at 0.9 with 4 symbols adds 3.6, and
      // one at exactly 0.5 adds nothing. The sum is not divided by the symbol count, so longer
      // text scores higher.
      if (word.confidence() > threshold) {
        sum += word.confidence() * static_cast<float>(word.symbols_size());
      }
    }
  }
  return sum;
}

}  // namespace scene
}  // namespace ocr
