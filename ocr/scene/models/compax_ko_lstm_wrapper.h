// The eight-bit recurrent stage of the Korean line recogniser: 384 features to
// 2979 class probabilities per time step (see internal/lstm_model.h).
#ifndef OCR_SCENE_MODELS_COMPAX_KO_LSTM_WRAPPER_H_
#define OCR_SCENE_MODELS_COMPAX_KO_LSTM_WRAPPER_H_

#include "ocr/scene/segmentation/internal/lstm_model.h"

namespace ocr {
namespace scene {

class CompaxKoLstm : public internal::LstmModel {
 public:
  CompaxKoLstm();
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_MODELS_COMPAX_KO_LSTM_WRAPPER_H_
