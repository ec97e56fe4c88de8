// The float recurrent stage of the Latin line recogniser: 384 features to 304
// class probabilities per time step (see internal/lstm_model.h).
#ifndef OCR_SCENE_MODELS_COMPAX_LATIN_LSTM_WRAPPER_H_
#define OCR_SCENE_MODELS_COMPAX_LATIN_LSTM_WRAPPER_H_

#include "ocr/scene/segmentation/internal/lstm_model.h"

namespace ocr {
namespace scene {

class CompaxLatinLstm : public internal::LstmModel {
 public:
  CompaxLatinLstm();
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_MODELS_COMPAX_LATIN_LSTM_WRAPPER_H_
