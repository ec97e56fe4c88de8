// Feature extractors: turn the image of one character candidate into floats
// for the character classifiers. Extractors register by name
// (REGISTER_OCR_FEATURES) and are made by GetOcrFeaturesFromSettings.
//
// Protocol for one line: PreprocessFeatures (line image), CalculateFeatures
// for each candidate box of that line, ClearPreprocessedFeatures.
#ifndef OCR_SCENE_FEATURES_OCR_FEATURES_H_
#define OCR_SCENE_FEATURES_OCR_FEATURES_H_

#include <vector>

#include "ocr/scene/proto/feature_portable.pb.h"
#include "ocr/scene/proto/image_portable.pb.h"
#include "util/registration/registerer.h"

struct Pix;
struct Box;

namespace ocr {
namespace scene {

class OcrFeatures {
 public:
  explicit OcrFeatures(const OcrFeaturesSettings& settings) : settings_(settings) {}
  OcrFeatures(const OcrFeatures&) = delete;
  OcrFeatures& operator=(const OcrFeatures&) = delete;
  virtual ~OcrFeatures() = default;

  // Appends the features of `box` in the line image to `features`.
  virtual bool CalculateFeatures(Pix* pix, Pix* binary_pix, Box* box,
                                 std::vector<float>* features) = 0;
  // The features of a symbol from its own image patch.
  virtual bool ExtractFeatures(const SymbolBox& symbol, std::vector<float>* features);
  virtual bool PreprocessFeatures(Pix* pix, Pix* binary_pix, Box* line_box) { return true; }
  virtual void ClearPreprocessedFeatures() {}
  virtual bool UsesLineContext(const SymbolBox& symbol) const { return false; }

  // CalculateFeatures after completing the (image, binary image, box) triple.
  bool CalculateFeaturesInLine(Pix* pix, Pix* binary_pix, Box* box, std::vector<float>* features);

  const OcrFeaturesSettings& settings() const { return settings_; }

 protected:
  // The box that PreprocessFeatures sees for a symbol: its line's box when
  // the extractor uses line context and the symbol has one, else its own.
  Box* GetPreprocessBox(const SymbolBox& symbol) const;

 private:
  OcrFeaturesSettings settings_;
};

using OcrFeaturesRegisterer = registration::Registerer<OcrFeatures, const OcrFeaturesSettings&>;

// A new extractor (caller owns) of the envelope's class; null with an ERROR
// line without a name, fatal for an unknown name.
OcrFeatures* GetOcrFeaturesFromSettings(const OcrFeaturesSettings& settings);

}  // namespace scene
}  // namespace ocr

#define CALYRA_OCR_FEATURES_NAME_JOIN(prefix, line) prefix##_##line
#define CALYRA_OCR_FEATURES_NAME(prefix, line) CALYRA_OCR_FEATURES_NAME_JOIN(prefix, line)

// Registers `classname` under its own name from the file `header` for as
// long as the library is loaded; a second registration from the same file
// keeps the first entry.
#define REGISTER_OCR_FEATURES(classname, header)                                         \
  static ::registration::Registrant<::ocr::scene::OcrFeatures,                           \
                                    const ::ocr::scene::OcrFeaturesSettings&>            \
  CALYRA_OCR_FEATURES_NAME(ocr_features_registrant_##classname, __LINE__)(               \
      #classname, header,                                                                \
      +[](const ::ocr::scene::OcrFeaturesSettings& s) -> ::ocr::scene::OcrFeatures* {    \
        return new classname(s);                                                         \
      })

#endif  // OCR_SCENE_FEATURES_OCR_FEATURES_H_
