// Finds Aztec symbols (compact, full-range and runes) in a binarised image:
// bull's-eye centres in the row runs confirmed by rays, the mode-message
// ring's corners by fans of rays, the orientation marks and the mode message.
#ifndef BARCODE_AZTEC_AZTEC_READER_H_
#define BARCODE_AZTEC_AZTEC_READER_H_

#include <cstdint>
#include <vector>

#include "barcode/aztec/aztec_candidate.h"
#include "barcode/barcode_image.h"
#include "barcode/barcode_result.h"
#include "barcode/run_length_image.h"

namespace barcode {

// One traced ray: its N + 1 transition points, runs and span.
struct AztecRay {
  std::vector<BarcodePoint> points;
  std::vector<int32_t> runs;
  float span = 0;
};

class AztecReader {
 public:
  // Detects and decodes; each symbol read is appended to `list` (format
  // 0x1000, four points) through AddCandidate.
  static void Read(const RunLengthImage& image, const RecognitionOptions& options,
                   std::vector<BarcodeCandidate>* list);

  // The surviving candidates, sampled (normal symbols) or with their rune
  // value. True when any survives.
  static bool Detect(const RunLengthImage& image, std::vector<AztecCandidate>* out);

  // The bull's-eye run test on 9 or 13 runs (dark first); other counts fail.
  static bool CheckBullsEyeRuns(const int32_t* runs, int32_t count);

  // Traces the line through (x, y) both ways; true when `runs` (N of them)
  // pass CheckBullsEyeRuns.
  static bool TraceRay(const RunLengthImage& image, int32_t x, int32_t y, int32_t dx, int32_t dy,
                       int32_t n, AztecRay* ray);

  // Bits of n samples from p towards q, the first the most significant.
  static uint32_t SampleSide(const RunLengthImage& image, BarcodePoint p, BarcodePoint q,
                             int32_t n);

  // Orientation shift 0-3 from the four side words of n bits; false when no
  // pattern is within distance 2.
  static bool DetermineOrientation(const uint32_t sides[4], int32_t n, int32_t* shift,
                                   bool* mirrored);

  // Reads layers and data codewords (or the rune value) from the side words
  // into `candidate`; false when uncorrectable.
  static bool DecodeModeMessage(const uint32_t sides[4], bool compact, AztecCandidate* candidate);
};

}  // namespace barcode

#endif  // BARCODE_AZTEC_AZTEC_READER_H_
