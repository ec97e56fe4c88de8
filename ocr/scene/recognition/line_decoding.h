// The arithmetic of the line recognizer between the model output and the
// result line: best-path decoding of per-time-step class scores into symbols,
// the recognition lattice, word case fixing over the lattice, and the
// building of words, symbols and confidences of the result LineBox.
//
// Everything here is a pure function of its arguments (no process state
// except the debug-text flag, read for logging), so concurrent lines are
// safe.
#ifndef OCR_SCENE_RECOGNITION_LINE_DECODING_H_
#define OCR_SCENE_RECOGNITION_LINE_DECODING_H_

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "base/commandlineflags.h"
#include "ocr/scene/proto/image_portable.pb.h"
#include "ocr/scene/proto/lattice_portable.pb.h"
#include "ocr/scene/proto/recognizer_settings.pb.h"

DECLARE_string(lstm_skip_mutators);
DECLARE_string(lstm_extra_mutators);
DECLARE_string(lstm_debug_text);

struct Pix;

namespace ocr {
namespace scene {

// One decoded character of a line: x in scaled-line pixels, class index,
// score, and whether a blank step followed it.
struct DecodedSymbol {
  int32_t x = 0;
  int32_t class_id = 0;
  float score = 0;
  bool blank_follows = false;
};

// What decoding and result building know of the line model.
struct LineModel {
  std::vector<std::string> labels;  // one UTF-8 label per class
  std::vector<int32_t> codes;       // the code point of each label
  int32_t blank_class = 0;
  int32_t space_class = 0;
  int32_t step_width = 1;  // scaled-line pixels per time step
  // Class index -> width factor of doubled characters.
  std::map<int32_t, float> repeated_widths;
  int32_t gap_limit = 0;           // settings field 10; 0: no space insertion
  int32_t num_sparse_outputs = 0;  // 0: dense score vectors
};

// Per time step, the dense scores or the sparse (class, probability) pairs.
using StepScores = std::vector<std::vector<float>>;

// Best-path decoding of one line into *symbols (replaced): blanks and
// repeats removed, spaces inserted after more than gap_limit silent steps,
// doubled characters adjusted when widths are configured. Sparse rows must
// hold exactly 2 x num_sparse_outputs values (fatal otherwise); sparse class
// ids outside [0, classes) count as no class. At least one label (fatal).
void DecodeBestPath(const LineModel& model, const StepScores& scores,
                    std::vector<DecodedSymbol>* symbols);

// The doubled-character adjustment of DecodeBestPath on its own.
void AdjustDoubledCharacters(const LineModel& model, std::vector<DecodedSymbol>* symbols);

// Builds the lattice of the line into *lattice (cleared first): T + 1 nodes,
// at most 20 edges per step above 0.01, repeats collapsed onto the last step
// of their run, every run_limit-th silent step turned into the space class 0.
// A step without any candidate leaves the lattice empty, with ERROR "Invalid
// lattice at timestep " and t. Sparse ids outside [0, labels) are skipped;
// sparse rows of odd length are fatal.
void BuildLattice(const std::vector<std::string>& labels, const StepScores& scores, bool sparse,
                  int32_t run_limit, bool costs, Lattice* lattice);

// Multiplies the last score of every step by `multiplier`.
void ScaleLastScores(float multiplier, StepScores* scores);

// Rewrites mixed-case words of at least four letters to their upper-case
// alternatives from the lattice when those score well enough (weight above
// 0 makes the up variant win more easily), in *symbols and *lattice alike.
// A lattice without time steps (one that failed to build) changes nothing.
void FixWordCase(const std::vector<std::string>& labels, const std::vector<int32_t>& codes,
                 int32_t step_width, Lattice* lattice, std::vector<DecodedSymbol>* symbols,
                 double weight);

// The first column of [x0 + 1, x1) of the 8-bit `image` (fatal for another
// depth) whose ink reaches three quarters of the contrast of the range,
// either polarity; `default_x` when the range is at most one column wide,
// has a contrast of 63 or less, or no column reaches it. The range is
// clipped to the image.
int32_t FindLeftEdgeByContrast(const Pix* image, int32_t default_x, int32_t x0, int32_t x1);

// Fills *line (words, text, confidence, box) from the decoded symbols of a
// line cut out at `scaled_box` (its size is the frame; the result is moved
// by its left and top). `image` is the scaled line (8-bit), read only for
// the contrast refinement of settings field 27. True when the line got a
// word.
bool BuildLineResult(const LineModel& model, const TesselLstmRecognizerSettings& settings,
                     const std::vector<DecodedSymbol>& symbols, const BoundingBox& scaled_box,
                     const Pix* image, bool vertical, LineBox* line);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_RECOGNITION_LINE_DECODING_H_
