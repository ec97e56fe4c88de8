// The eight-bit recurrent stage of the Japanese line recogniser: 384 features
// to 3667 class probabilities per time step (see internal/lstm_model.h).
#ifndef OCR_SCENE_MODELS_COMPAX_JA_LSTM_WRAPPER_H_
#define OCR_SCENE_MODELS_COMPAX_JA_LSTM_WRAPPER_H_

#include "ocr/scene/segmentation/internal/lstm_model.h"

namespace ocr {
namespace scene {

class CompaxJaLstm : public internal::LstmModel {
 public:
  CompaxJaLstm();
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_MODELS_COMPAX_JA_LSTM_WRAPPER_H_
