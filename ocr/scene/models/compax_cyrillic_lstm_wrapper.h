// The eight-bit recurrent stage of the Cyrillic line recogniser: 384 features to
// 201 class probabilities per time step (see internal/lstm_model.h).
#ifndef OCR_SCENE_MODELS_COMPAX_CYRILLIC_LSTM_WRAPPER_H_
#define OCR_SCENE_MODELS_COMPAX_CYRILLIC_LSTM_WRAPPER_H_

#include "ocr/scene/segmentation/internal/lstm_model.h"

namespace ocr {
namespace scene {

class CompaxCyrillicLstm : public internal::LstmModel {
 public:
  CompaxCyrillicLstm();
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_MODELS_COMPAX_CYRILLIC_LSTM_WRAPPER_H_
