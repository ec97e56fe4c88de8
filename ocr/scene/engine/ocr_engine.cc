#include "ocr/scene/engine/ocr_engine.h"

#include "base/check.h"
#include "base/stringprintf.h"

namespace ocr {
namespace scene {

void AccumulateMeasurements(const OcrEngineMeasurements& run, OcrEngineMeasurements* stats) {
  CHECK(stats != nullptr);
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
      if (word.confidence() > threshold) {
        sum += word.confidence() * static_cast<float>(word.symbols_size());
      }
    }
  }
  return sum;
}

}  // namespace scene
}  // namespace ocr
