// The eight-bit recurrent stage of the Chinese line recogniser: 384 features to
// 7083 class probabilities per time step, through a 64-value bottleneck (see
// internal/lstm_model.h).
#ifndef OCR_SCENE_MODELS_COMPAX_ZH_LSTM_WRAPPER_H_
#define OCR_SCENE_MODELS_COMPAX_ZH_LSTM_WRAPPER_H_

#include "ocr/scene/segmentation/internal/lstm_model.h"

namespace ocr {
namespace scene {

class CompaxZhLstm : public internal::LstmModel {
 public:
  CompaxZhLstm();
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_MODELS_COMPAX_ZH_LSTM_WRAPPER_H_
