// The eight-bit recurrent stage of the Latin line recogniser: 384 features to
// 304 class probabilities per time step (see internal/lstm_model.h).
#ifndef OCR_SCENE_MODELS_COMPAX_LATIN_LSTM_QUANT_WRAPPER_H_
#define OCR_SCENE_MODELS_COMPAX_LATIN_LSTM_QUANT_WRAPPER_H_

#include "ocr/scene/segmentation/internal/lstm_model.h"

namespace ocr {
namespace scene {

class CompaxLatinLstmQuant : public internal::LstmModel {
 public:
  CompaxLatinLstmQuant();
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_MODELS_COMPAX_LATIN_LSTM_QUANT_WRAPPER_H_
