/*
 * Shared code around the extractors: it builds one from its settings by registered name and runs
 * the preprocess, calculate and clear sequence for a single symbol. Subclasses supply the
 * calculation and may override the other steps.
 */
#include "ocr/scene/features/ocr_features.h"

#include "allheaders.h"
#include "base/logging.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/public/box_util.h"

namespace ocr {
namespace scene {

bool OcrFeatures::CalculateFeaturesInLine(Pix* pix, Pix* binary_pix, Box* box,
                                          std::vector<float>* features) {
  Pix* out_pix = nullptr;
  Pix* out_binary_pix = nullptr;
  Box* out_box = nullptr;
  PrepareLinePixes(pix, binary_pix, box, &out_pix, &out_binary_pix, &out_box);
  // The result is held back so that the scratch images are released after a failure too.
  const bool ok = CalculateFeatures(out_pix, out_binary_pix, out_box, features);
  ReleaseScratchImages(pix, binary_pix, box, &out_pix, &out_binary_pix, &out_box);
  return ok;
}

// The caller owns the returned box.
Box* OcrFeatures::GetPreprocessBox(const SymbolBox& symbol) const {
  if (UsesLineContext(symbol) && symbol.has_original_line_box()) {
    CHECK_GT(symbol.original_line_box().height(), 0);
    Box* preprocess_box = BoundingBoxToBox(symbol.original_line_box());
    const char* kHint =
        "Some features require training with normalized_border_width, "
        "normalized_border_height set to high values (e.g. 10000) to allow full line context.";
    // The line box may differ from the symbol's in x and width only: a symbol at top 10 with
    // height 32 needs a line box with the same two values.
    CHECK_EQ(symbol.box().top(), preprocess_box->y) << kHint;
    CHECK_EQ(symbol.box().height(), preprocess_box->h) << kHint;
    return preprocess_box;
  }
  return BoundingBoxToBox(symbol.box());
}

bool OcrFeatures::ExtractFeatures(const SymbolBox& symbol, std::vector<float>* features) {
  PixPtr pix(GetPatchPix(symbol.image_patch()));
  PixPtr binary_pix(GetPatchAuxPix(symbol.image_patch()));
  BoxPtr preprocess_box(GetPreprocessBox(symbol));
  // Calculation gets the symbol's own box even when preprocessing saw the whole line's.
  BoxPtr box(BoundingBoxToBox(symbol.box()));
  bool ok = false;
  // Without a decodable image there is nothing to compute from.
  if ((pix != nullptr || binary_pix != nullptr) &&
      PreprocessFeatures(pix.get(), binary_pix.get(), preprocess_box.get())) {
    ok = CalculateFeaturesInLine(pix.get(), binary_pix.get(), box.get(), features);
    // Runs whether or not the calculation succeeded, but not after failed preprocessing.
    ClearPreprocessedFeatures();
  }
  return ok;
}

OcrFeatures* GetOcrFeaturesFromSettings(const OcrFeaturesSettings& settings) {
  if (!settings.has_features_name()) {
    // A missing name gives null, which callers must test for, whereas an unknown name below stops
    // the process.
    LOG(ERROR) << "Unrecognized settings.";
    return nullptr;
  }
  CHECK(OcrFeaturesRegisterer::IsValidName(settings.features_name()))
      << "Invalid features name " << settings.features_name();
  return OcrFeaturesRegisterer::FindOrDie(settings.features_name()).factory->Run(settings);
}

}  // namespace scene
}  // namespace ocr
