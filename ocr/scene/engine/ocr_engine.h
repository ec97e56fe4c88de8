// The OCR engine interface: run measurements and the confidence score used to
// compare candidate line sets.
//
// Other names in older engine notes: AddMeasurements is AccumulateMeasurements,
// MeasurementsToString is FormatLatency, ScoreLines is WeightedWordConfidence.
#ifndef OCR_SCENE_ENGINE_OCR_ENGINE_H_
#define OCR_SCENE_ENGINE_OCR_ENGINE_H_

#include <string>
#include <vector>

#include "ocr/scene/proto/engine_settings.pb.h"
#include "ocr/scene/proto/image_portable.pb.h"

namespace ocr {
namespace scene {

// Adds one run into a running total; field 15 of the total is left as it is.
void AccumulateMeasurements(const OcrEngineMeasurements& run, OcrEngineMeasurements* stats);

// The latency line: every time divided by the number of runs (0 when there are none).
std::string FormatLatency(const OcrEngineMeasurements& m);

// Sum over all words with confidence above `threshold` of confidence x symbol count.
float WeightedWordConfidence(const std::vector<LineBox>& lines, float threshold);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_ENGINE_OCR_ENGINE_H_
