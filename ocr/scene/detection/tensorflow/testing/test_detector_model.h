// A compiled detector model for tests, with the shapes of the real ones
// (256 x 256 x 1 bytes in, 16 x 16 x 7 bytes out per tile, output zero point
// 0 and scale 6/255) and a constructed heat map instead of a network: per
// 16 x 16 cell the score is the fraction of dark pixels (below 128) in the
// cell, and the box channels describe the dark pixels' bounding box in the
// 3 x 3 cells around it. With kTestDetectorBiases and kTestDetectorScales per
// channel the dequantised values become: score in [0, 1], centre shifts in
// cells, log sizes against a 16 x 16 anchor, cosine 1 and sine 0.
//
// Registered as "TestTextDetector" (and "TestTextDetectorFloat"); their
// weights are header-only blobs (WriteTestDetectorWeights writes both).
#ifndef OCR_SCENE_DETECTION_TENSORFLOW_TESTING_TEST_DETECTOR_MODEL_H_
#define OCR_SCENE_DETECTION_TENSORFLOW_TESTING_TEST_DETECTOR_MODEL_H_

#include <string>

namespace ocr {
namespace scene {
namespace testing {

constexpr char kTestDetectorModel[] = "TestTextDetector";
// The same model in float: float samples in, the dequantised values out.
constexpr char kTestFloatDetectorModel[] = "TestTextDetectorFloat";
constexpr float kTestDetectorBiases[7] = {0, -3, -3, -3, -3, -3, -3};
constexpr float kTestDetectorScales[7] = {1.0f / 6, 1, 1, 1, 1, 1, 1};

// Writes the model's weights file into `dir`; false on a write failure.
bool WriteTestDetectorWeights(const std::string& dir);

// While set, every run of the test models reports failure.
void SetTestDetectorFailing(bool failing);
// Runs of the test models since the process started.
int TestDetectorRuns();

}  // namespace testing
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_DETECTION_TENSORFLOW_TESTING_TEST_DETECTOR_MODEL_H_
