// The script model: the recurrent body of the line recognisers with two heads,
// 12 and 4 class probabilities per time step (16 bytes: the 12, then the 4) (see
// internal/lstm_model.h).
#ifndef OCR_SCENE_MODELS_COMPAX_SCRIPT_LSTM_WRAPPER_H_
#define OCR_SCENE_MODELS_COMPAX_SCRIPT_LSTM_WRAPPER_H_

#include "ocr/scene/segmentation/internal/lstm_model.h"

namespace ocr {
namespace scene {

class CompaxScriptLstm : public internal::LstmModel {
 public:
  CompaxScriptLstm();
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_MODELS_COMPAX_SCRIPT_LSTM_WRAPPER_H_
