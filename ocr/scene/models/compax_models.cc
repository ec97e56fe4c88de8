// The registration of every compiled model class, one row each.
#include <iterator>

#include "ocr/scene/models/compax_cyrillic_conv_wrapper.h"
#include "ocr/scene/models/compax_cyrillic_lstm_wrapper.h"
#include "ocr/scene/models/compax_handwriting_gatedcnn_wrapper.h"
#include "ocr/scene/models/compax_ja_conv_wrapper.h"
#include "ocr/scene/models/compax_ja_lstm_wrapper.h"
#include "ocr/scene/models/compax_ko_conv_wrapper.h"
#include "ocr/scene/models/compax_ko_lstm_wrapper.h"
#include "ocr/scene/models/compax_latin_conv_quant_wrapper.h"
#include "ocr/scene/models/compax_latin_conv_wrapper.h"
#include "ocr/scene/models/compax_latin_lstm_quant_wrapper.h"
#include "ocr/scene/models/compax_latin_lstm_wrapper.h"
#include "ocr/scene/models/compax_rpn_detector_space_to_depth_gray_quantized_v2_wrapper.h"
#include "ocr/scene/models/compax_rpn_detector_space_to_depth_gray_quantized_wrapper.h"
#include "ocr/scene/models/compax_rpn_detector_space_to_depth_mini_gray_quantized_wrapper.h"
#include "ocr/scene/models/compax_script_lstm_wrapper.h"
#include "ocr/scene/models/compax_zh_conv_wrapper.h"
#include "ocr/scene/models/compax_zh_lstm_wrapper.h"
#include "ocr/scene/segmentation/compax_model_interface.h"

namespace ocr {
namespace scene {
namespace {

// Turns a model class into a plain function that builds it on the heap and returns it through the
// interface. One template serves the whole factory column, provided Model derives from
// CompaxModelInterface and has a default constructor. Nothing here deletes the result.
template <typename Model>
CompaxModelInterface* New() {
  return new Model;
}

// One row of registration data. It holds only pointers to string literals and to a function, so
// the table can be constexpr and its pointers stay valid for the whole run.
struct ModelClass {
  const char* class_name;
  // The header the registry reports for the class. These are the registry's
  // own names, which its listings show: they keep the folder the classes were
  // first declared in.
  const char* header_path;
  CompaxModelInterface* (*factory)();
};

// Row i is registered through registrars[i], and that array takes its length from this table. A
// new class therefore needs its include and one row, with no count to update.
constexpr ModelClass kModelClasses[] = {
    {"CompaxCyrillicConv", "ocr/scene/segmentation/compax_cyrillic_conv_wrapper",
     &New<CompaxCyrillicConv>},
    {"CompaxJaConv", "ocr/scene/segmentation/compax_ja_conv_wrapper", &New<CompaxJaConv>},
    {"CompaxKoConv", "ocr/scene/segmentation/compax_ko_conv_wrapper", &New<CompaxKoConv>},
    {"CompaxLatinConv", "ocr/scene/segmentation/compax_latin_conv_wrapper", &New<CompaxLatinConv>},
    {"CompaxLatinConvQuant", "ocr/scene/segmentation/compax_latin_conv_quant_wrapper",
     &New<CompaxLatinConvQuant>},
    {"CompaxZhConv", "ocr/scene/segmentation/compax_zh_conv_wrapper", &New<CompaxZhConv>},
    {"CompaxCyrillicLstm", "ocr/scene/segmentation/compax_cyrillic_lstm_wrapper",
     &New<CompaxCyrillicLstm>},
    {"CompaxJaLstm", "ocr/scene/segmentation/compax_ja_lstm_wrapper", &New<CompaxJaLstm>},
    {"CompaxKoLstm", "ocr/scene/segmentation/compax_ko_lstm_wrapper", &New<CompaxKoLstm>},
    {"CompaxLatinLstm", "ocr/scene/segmentation/compax_latin_lstm_wrapper", &New<CompaxLatinLstm>},
    {"CompaxLatinLstmQuant", "ocr/scene/segmentation/compax_latin_lstm_quant_wrapper",
     &New<CompaxLatinLstmQuant>},
    {"CompaxScriptLstm", "ocr/scene/segmentation/compax_script_lstm_wrapper",
     &New<CompaxScriptLstm>},
    {"CompaxZhLstm", "ocr/scene/segmentation/compax_zh_lstm_wrapper", &New<CompaxZhLstm>},
    {"CompaxHwrConv", "ocr/scene/segmentation/compax_handwriting_gatedcnn_wrapper",
     &New<CompaxHwrConv>},
    {"CompaxRpnDetectorGraySpaceToDepthQuantized",
     "ocr/scene/segmentation/compax_rpn_detector_space_to_depth_gray_quantized_wrapper",
     &New<CompaxRpnDetectorGraySpaceToDepthQuantized>},
    {"CompaxRpnDetectorGraySpaceToDepthQuantizedV2",
     "ocr/scene/segmentation/compax_rpn_detector_space_to_depth_gray_quantized_v2_wrapper",
     &New<CompaxRpnDetectorGraySpaceToDepthQuantizedV2>},
    {"CompaxRpnDetectorGraySpaceToDepthMiniQuantized",
     "ocr/scene/segmentation/compax_rpn_detector_space_to_depth_mini_gray_quantized_wrapper",
     &New<CompaxRpnDetectorGraySpaceToDepthMiniQuantized>},
};

// Each class stays registered until its registrar is destroyed at exit.
CompaxModelRegistrar registrars[std::size(kModelClasses)];

// The bool exists so that its initialiser runs the loop during static initialisation. It must stay
// below registrars, because variables of one file are initialised in order of definition and the
// loop passes on their addresses. Everything here has internal linkage, so a link from a static
// library must be told to keep this object file, or none of the classes is registered.
const bool registered = [] {
  for (size_t i = 0; i < std::size(kModelClasses); ++i) {
    // Every row gets a registrar of its own: row 0 pairs CompaxCyrillicConv with registrars[0].
    RegisterCompaxModelClass(&registrars[i], kModelClasses[i].class_name,
                             kModelClasses[i].header_path, kModelClasses[i].factory);
  }
  // The value carries no result, since the loop has no failure path.
  return true;
}();

}  // namespace
}  // namespace scene
}  // namespace ocr
