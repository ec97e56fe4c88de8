// OcrEngine: the abstract OCR engine that the JNI layer holds as its current
// engine, its creation by class name, the per-request record that travels with
// a recognition, the arithmetic on run measurements and the debug rendering of
// a recognition that every engine inherits.
//
// Other names in older engine notes, so that they can be found here:
//   StartStats / StopStats / GetStats          StartEngineStats / StopEngineStats /
//                                              GetEngineStats
//   AddMeasurements                            AccumulateMeasurements
//   MeasurementsToString                       FormatLatency
//   ScoreLines                                 WeightedWordConfidence
//   OcrRequestRecord                           OcrQueryContext
//   CapabilityB / CapabilityC                  CheckDetectorAndRecognizers /
//                                              CheckRecognizers
//   PrepareDetection                           AdjustDetection
// AdjustDetection and MergeLineBoxes are virtual operations of the engine
// implementation itself, declared after this interface, not of OcrEngine.
//
// Concurrency: the JNI layer calls every operation under its engine mutex, one
// at a time, except SetEnableProcessing, AcquireWakelock and ReleaseWakelock.
// Those three are called under the mutex that guards the replacement of the
// current engine only, so they may run while any other operation (a
// recognition included) is in progress; implementations make them safe for
// that. The base itself has no state, takes no locks and starts no threads.
#ifndef OCR_SCENE_ENGINE_OCR_ENGINE_H_
#define OCR_SCENE_ENGINE_OCR_ENGINE_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "i18n/languages/internal/languages.h"
#include "ocr/scene/proto/compute_resource.pb.h"
#include "ocr/scene/proto/engine_settings.pb.h"
#include "ocr/scene/proto/image_portable.pb.h"
#include "util/registration/registerer.h"
#include "util/status/status.h"

struct Box;
struct Boxa;
struct Pix;
struct Pixa;

namespace ocr {
namespace scene {

// The per-request record of one OcrBoxedPix call. The caller creates it empty,
// fills `query_options`, passes it to the call and reads `meta_results`
// afterwards; the engine reads `query_options` and writes everything else.
// Owned by the caller; nothing in it refers to the engine after the call.
// Frees the crop arrays of a query record; defined beside the engine, so
// that this header needs no leptonica.
struct CropArrayFree {
  void operator()(Pixa* pixa) const;
  void operator()(Boxa* boxa) const;
};

struct OcrQueryContext {
  OcrQueryContext() = default;
  OcrQueryContext(const OcrQueryContext&) = delete;
  OcrQueryContext& operator=(const OcrQueryContext&) = delete;

  // The image of each crop; null until the engine sets it.
  std::unique_ptr<Pixa, CropArrayFree> crop_images;
  // The box of each crop; null until the engine sets it.
  std::unique_ptr<Boxa, CropArrayFree> crop_boxes;
  // The detection box of each crop.
  std::vector<BoundingBox> detection_boxes;
  // The segment boxes of each line that has a line image.
  std::vector<std::vector<BoundingBox>> segment_boxes;
  // The detections the recognition ended with.
  std::vector<DetectionBox> final_detections;
  // Input, copied from the request before the call.
  QueryOptions query_options;
  // Output: the request's status, copied to the caller after the call.
  QueryMetaResults meta_results;
};

class OcrEngine;

// The class registry of engines: name -> factory taking the engine's
// OcrEngineSettings envelope. Engines register under their class name.
using OcrEngineRegisterer = registration::Registerer<OcrEngine, const OcrEngineSettings&>;

class OcrEngine {
 public:
  OcrEngine() = default;
  virtual ~OcrEngine() = default;
  OcrEngine(const OcrEngine&) = delete;
  OcrEngine& operator=(const OcrEngine&) = delete;

  // A new engine of the class registered under `settings.engine_name()`, made
  // by its factory from `settings` (the factory reads field 2, the class's own
  // serialised settings). Null, with an ERROR line, when the name is absent
  // ("Unrecognized settings."), empty or not registered: engine names come
  // from configuration files, and a bad file must not end the process. The
  // engine may still have failed to initialise: ask IsInitialized.
  static std::unique_ptr<OcrEngine> Create(const OcrEngineSettings& settings);
  // The same over an envelope with field 1 = `engine_name` and field 2 =
  // `engine_settings` (both present).
  static std::unique_ptr<OcrEngine> Create(const std::string& engine_name,
                                           const std::string& engine_settings);

  // Reads the text of `orig_pix` (not null; neither changed nor kept) into
  // `lines` (not null). `binary_mask` (a binary image of one pre-cut line) and
  // `box` (the region handed to detection) may be null; `unused` is not read.
  // `languages` are hints, `detections` and `assist_boxes` come with the
  // request in image coordinates. `context` (may be null) is the request
  // record; `measurements` (may be null) receives this run's measurements,
  // added in. True on success.
  virtual bool OcrBoxedPix(Pix* orig_pix, Pix* binary_mask, Box* box, void* unused,
                           const std::vector<i18n::languages::Language>& languages,
                           const std::vector<DetectionBox>& detections,
                           const std::vector<TextBox>& assist_boxes, std::vector<LineBox>* lines,
                           OcrQueryContext* context, OcrEngineMeasurements* measurements) = 0;

  // Detection only: the text regions of `pix` (inside `box` when not null)
  // into `out_detections`, taking `given_detections` into account.
  virtual util::Status DetectTextLines(Pix* pix, Box* box,
                                       const std::vector<DetectionBox>& given_detections,
                                       std::vector<DetectionBox>* out_detections) = 0;

  // Corrects `lines` in place with `corrections`; fills the correction times
  // of `measurements` when not null. The base answers false.
  virtual bool ApplyCorrections(const std::vector<TextBox>& corrections,
                                std::vector<LineBox>* lines, OcrEngineMeasurements* measurements) {
    return false;
  }

  // Whether construction and initialisation succeeded. The base answers false.
  virtual bool IsInitialized() { return false; }

  // Capability queries over the detector and every recognizer, and over the
  // recognizers alone. The base answers false.
  virtual bool CheckDetectorAndRecognizers() { return false; }
  virtual bool CheckRecognizers() { return false; }

  // The language codes the engine reads.
  virtual const std::vector<std::string>& GetSupportedLanguages() = 0;

  // The engine's running total of measurements: started empty (replacing any
  // previous total), stopped (deleted), the verbose level of the per-run
  // latency lines, and a copy of the total (false when there is none; the
  // base always answers false).
  virtual void StartEngineStats() {}
  virtual void StopEngineStats() {}
  virtual void SetStatsLogLevel(int level) {}
  virtual bool GetEngineStats(OcrEngineMeasurements* stats) { return false; }

  // The detection mode (see DetectionMode). The base answers false.
  virtual bool SetDetectionMode(int mode) { return false; }

  // Renders the detections and the recognised lines of `pix` (not null) into
  // one tiled 32-bit image and logs each line at VLOG(1) as
  // "Line : '<text>' conf=<confidence>", sorted by (top of the line's box,
  // text). Tiles: the detections (in red when `detection_colors` is empty,
  // else detection i in colour i: the lists must then have equal length,
  // fatal otherwise), the word boxes in random colours, and the line groups
  // when some line has index_in_block. Colours are red << 24 | green << 16 |
  // blue << 8. With a `debug_pix_path` the image is encoded and written
  // there; an encoding that fails writes nothing, and encoding or writing
  // failures are logged at ERROR only, since a debug image must never end a
  // recognition. Without a path it goes to the debug image writer
  // (DumpDebugPix) under "TextDetector and WordRecognizer output".
  virtual void DebugOutput(Pix* pix, const std::vector<DetectionBox>& detections,
                           const std::vector<uint32_t>& detection_colors,
                           const std::vector<LineBox>& lines,
                           const std::string& debug_pix_path) const;
  // The same with no colours (all red) and no path (the debug image writer).
  virtual void DebugOutput(Pix* pix, const std::vector<DetectionBox>& detections,
                           const std::vector<LineBox>& lines) const;

  // The worker count of the engine's pools and components. The base answers 0
  // and ignores the setter.
  virtual int GetNumThreads() { return 0; }
  virtual void SetNumThreads(int num_threads) {}

  // The largest image side the detector works on. The base answers 0 and
  // ignores the setter.
  virtual int GetDetectorMaxImageSize() { return 0; }
  virtual void SetDetectorMaxImageSize(int size) {}

  // Whether the engine is a full implementation. The base answers false.
  virtual bool IsImplemented() { return false; }

  // Processing switch: clearing it makes a running recognition stop at its
  // next stage. May be called during any other operation (see above).
  virtual void SetEnableProcessing(bool enabled) {}

  // Compute-resource preferences: the defaults, what this device can serve,
  // the current ones (outputs not null), and replacing them. The base does
  // nothing.
  virtual void GetDefaultComputeResourcePreferences(ComputeResourcePreferences* prefs) {}
  virtual void GetAvailableComputeResources(ComputeResourcePreferences* prefs) {}
  virtual void GetComputeResourcePreferences(ComputeResourcePreferences* prefs) {}
  virtual void SetComputeResourcePreferences(const ComputeResourcePreferences& prefs) {}

  // The imaging co-processor's wake lock; the service's result, or -1 without
  // one (the base always answers -1). May be called during any other
  // operation (see above).
  virtual int AcquireWakelock() { return -1; }
  virtual int ReleaseWakelock() { return -1; }
};

// Adds one run into a running total; field 15 of the total is left as it is.
void AccumulateMeasurements(const OcrEngineMeasurements& run, OcrEngineMeasurements* stats);

// The latency line: every time divided by the number of runs (0 when there are none).
std::string FormatLatency(const OcrEngineMeasurements& m);

// Sum over all words with confidence above `threshold` of confidence x symbol count.
float WeightedWordConfidence(const std::vector<LineBox>& lines, float threshold);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_ENGINE_OCR_ENGINE_H_
