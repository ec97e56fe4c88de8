// The interface of a character language model: the natural-log probability
// of candidate characters after a context of preceding characters.
#ifndef OCR_SCENE_RECOGNITION_PPMC_INTERFACE_H_
#define OCR_SCENE_RECOGNITION_PPMC_INTERFACE_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "base/logging.h"

namespace ocr {
namespace scene {

// Smoothing methods a model may be asked for.
enum SmoothingMethod { kStupidBackoff = 1 };

// `ProbT` is the type of a log-probability, `CharT` the stored character type.
// Contexts are given oldest character first; characters are code points.
// Implementations are read-only once loaded, so queries may run on any thread.
template <typename ProbT, typename CharT>
class PPMCInterface {
 public:
  PPMCInterface() = default;
  PPMCInterface(const PPMCInterface&) = delete;
  PPMCInterface& operator=(const PPMCInterface&) = delete;
  virtual ~PPMCInterface() = default;

  // Loads the model named by `filename`; false when nothing usable was loaded.
  virtual bool Initialize(const std::string& filename) = 0;
  virtual void SetSmoothingMethod(int method) = 0;
  virtual void SetStupidBackoff(ProbT alpha) = 0;
  virtual void SetStupidBackoff(ProbT alpha, ProbT beta) = 0;

  // `chars` must be in ascending order; `log_probs` gets one value per char.
  virtual void LogProbsOfSortedChars(const int32_t* context, int context_length,
                                     const std::vector<int32_t>& chars,
                                     std::vector<ProbT>* log_probs) const = 0;
  virtual void LogProbsOfSortedChars(const int32_t* context, int context_length,
                                     const int32_t* chars, int num_chars,
                                     ProbT* log_probs) const = 0;
  // The same for characters in any order.
  virtual void LogProbs(const int32_t* context, int context_length,
                        const std::vector<int32_t>& chars, std::vector<ProbT>* log_probs) const = 0;
  virtual void LogProbs(const int32_t* context, int context_length, const int32_t* chars,
                        int num_chars, ProbT* log_probs) const = 0;

  // Longest n-gram (context plus predicted character) the model holds.
  virtual int GetMaxOrder() const = 0;
  // The characters with an unconditioned probability, and their number.
  virtual int GetNumChars() const = 0;
  virtual void GetChars(std::vector<int>* chars) const = 0;

  // Sampling is not offered by the models of this library.
  virtual int32_t RandomCharacterInContext(const int32_t* /*context*/,
                                           int /*context_length*/) const {
    LOG(FATAL) << "RandomCharacterInContext not implemented, use nlp:PPMC";
    return 0;
  }
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_RECOGNITION_PPMC_INTERFACE_H_
