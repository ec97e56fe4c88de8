// LexigramEngine: the OCR engine of the library. It owns the components a
// configuration names (text detector, word segmenters, text classifier,
// script detector, assist recognizer, word recognizers) and reads one image
// at a time through a fixed order of stages: detection, recognizer
// selection, text classification, script routing, assist recognition,
// cropping and segmentation, one recognition run per selected recognizer,
// the choice of the best run, post-processing and layout.
//
// Other names in older engine notes, so that they can be found here:
//   StopIfProcessingDisabled   StopIfProcessingDisabled (same)
//   OcrRequestRecord           OcrQueryContext
//   PrepareDetection           AdjustDetection (refused at Init)
//
// Concurrency: every operation runs under the JNI layer's engine mutex,
// except SetEnableProcessing, which may run while a recognition is in
// progress: `processing_enabled_` is atomic and the recognizers keep their
// own atomic switches. Worker pools live for one step of one call.
#ifndef OCR_SCENE_ENGINE_LEXIGRAM_ENGINE_H_
#define OCR_SCENE_ENGINE_LEXIGRAM_ENGINE_H_

#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "i18n/languages/internal/languages.h"
#include "ocr/scene/engine/ocr_engine.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/proto/engine_settings.pb.h"
#include "ocr/scene/proto/image_portable.pb.h"
#include "util/status/status.h"

namespace ocr {
namespace scene {

class AssistRecognizer;
class BeamSearch;
class BeamSearchContext;
struct LineBatchData;
class ComputeResourceManager;
class ScriptDetector;
class TextClassifier;
class TextDetector;
class WordRecognizer;
class WordSegmenter;

// The crops of one request, one entry per detection in detection order; a
// detection that was not cropped has empty (null) entries. Owns everything.
struct DetectionCrops {
  DetectionCrops() = default;
  ~DetectionCrops();
  DetectionCrops(const DetectionCrops&) = delete;
  DetectionCrops& operator=(const DetectionCrops&) = delete;
  // Empties every list and makes room for `n` detections.
  void Reset(size_t n);
  // Detection i as one that was not cropped.
  void Forget(size_t i);
  // Leptonica's reference counts are not atomic: lines go to helper threads
  // only while no crop shares its image with anything else (none does today).
  bool OwnImages() const;

  std::vector<PixArrayPtr> pixas;            // per detection its crop images (at most 2)
  std::vector<PixPtr> masks;                 // per detection its binary mask
  std::vector<BoxaPtr> boxas;                // per detection the box of each crop image in it
  std::vector<BoundingBox> orig_detections;  // per detection its box in the page
  std::vector<float> orig_scales;            // per detection page -> crop scale
};

// One line record of a recognition run.
struct OcrLineData {
  Pix* pix = nullptr;         // borrowed: crop image k of the detection
  Pix* binary_pix = nullptr;  // borrowed, may be null
  Box* box = nullptr;         // borrowed: box k of the detection
  BeamSearchContext* context = nullptr;
  BoundingBox orig_box;
  float scale = 1.0f;
  int32_t line_index = 0;
  const std::vector<i18n::languages::Language>* languages = nullptr;
  int32_t recognizer_index = 0;
  std::vector<LineBox>* output = nullptr;
  util::Status* status = nullptr;
};

// Character class of the first code point of `utf8`: 0 for the Latin
// script, 1 for Common and Inherited, 2 for every other script.
int LatinClassOfUtf8(const std::string& utf8);

// Counts of HasNoConfidentNonLatinSymbol: confident, non-Latin, symbols.
struct NonLatinCounts {
  int confident = 0;
  int non_latin = 0;
  int symbols = 0;
};
// True when the line has no symbol that is both non-Latin and of confidence
// above `threshold`. A line with empty text gives true without counting.
bool HasNoConfidentNonLatinSymbol(const LineBox& line, NonLatinCounts* counts, float threshold);

// Rounds breakpoint positions for segment building: all but the last to the
// nearest integer (halves to even), the last down.
void RoundBreakpointPositions(std::vector<Breakpoint>* breakpoints);

// The boxes of the 8-connected components of the binarised page inside each
// straight, uncurved detection's box, left to right, in page coordinates,
// as the detection's nuggets (replacing earlier ones). `page` is 8-bit.
void ComputeDetectionNuggets(Pix* page, std::vector<DetectionBox>* detections);

class LexigramEngine : public OcrEngine {
 public:
  // Parses field 2 of `settings` as LexigramSettings and runs Init.
  explicit LexigramEngine(const OcrEngineSettings& settings);
  ~LexigramEngine() override;

  // Builds every component of `settings_`; success shows as IsInitialized.
  void Init();

  // ---- OcrEngine ----
  // Reads one image through the stages (see the file comment). False with
  // the reason in context->meta_results: CANCELLED with the stage name when
  // processing was switched off, the detector's status when it failed,
  // INVALID_ARGUMENT "Unsupported language hints" when no recognizer reads a
  // hint, and the first failing run's status when no run succeeded. An image
  // without text succeeds with no lines. `measurements` (may be null)
  // receives this request's times; without it they go into the running
  // total, if any.
  bool OcrBoxedPix(Pix* orig_pix, Pix* binary_mask, Box* box, void* unused,
                   const std::vector<i18n::languages::Language>& languages,
                   const std::vector<DetectionBox>& detections,
                   const std::vector<TextBox>& assist_boxes, std::vector<LineBox>* lines,
                   OcrQueryContext* context, OcrEngineMeasurements* measurements) override;
  // Runs the detector (by the detection mode) and combines its detections
  // with the given ones. A failed detector run is returned as it is.
  util::Status DetectTextLines(Pix* pix, Box* box, const std::vector<DetectionBox>& given,
                               std::vector<DetectionBox>* out) override;
  // The same, handing the detector `grey` (ConvertRgbToGray of a 32-bit
  // `pix`, or null) so that the page is converted once.
  util::Status DetectTextLinesWithGrey(Pix* pix, const Pix* grey, Box* box,
                                       const std::vector<DetectionBox>& given,
                                       std::vector<DetectionBox>* out);
  // Corrects `lines` with the ground-truth boxes; the correction times go
  // into `measurements` when given, else into the running total if any.
  bool ApplyCorrections(const std::vector<TextBox>& corrections, std::vector<LineBox>* lines,
                        OcrEngineMeasurements* measurements) override;
  bool IsInitialized() override { return initialized_; }
  bool CheckDetectorAndRecognizers() override;
  bool CheckRecognizers() override;
  const std::vector<std::string>& GetSupportedLanguages() override {
    return supported_language_codes_;
  }
  // The running total of measurements: started empty (replacing the old
  // one), deleted, the verbose level of the per-request summary, and a copy
  // of the total (false and `stats` untouched without one).
  void StartEngineStats() override;
  void StopEngineStats() override;
  void SetStatsLogLevel(int level) override { stats_log_level_ = level; }
  bool GetEngineStats(OcrEngineMeasurements* stats) override;
  // Stores the detection mode (settings field 15) and returns true; false,
  // nothing stored, for a value that is no mode (0 to 4): the settings field
  // is an enum and cannot hold one (the cast is undefined, the generated
  // setter asserts, and a parsed copy would drop it to the default).
  bool SetDetectionMode(int mode) override;
  // The largest thread count of the manager, field 25, field 24 (or, when it
  // is 0, the recognizers), the segmenters, the detector and the script
  // detector; at least 1.
  int GetNumThreads() override;
  // Stores `num_threads`, clamped to 1..kMaxEngineThreads (it comes from
  // Java and sizes per-call pools), in the manager's preferences and
  // distributes it with SetComponentThreads.
  void SetNumThreads(int num_threads) override;
  // The detector's largest image side; 0 and nothing without a detector.
  int GetDetectorMaxImageSize() override;
  void SetDetectorMaxImageSize(int size) override;
  bool IsImplemented() override { return true; }
  // Stores the flag (atomically) and hands it to every recognizer; takes no
  // lock, so it returns at once during a recognition.
  void SetEnableProcessing(bool enabled) override;

  // Compute resources through the manager. GetComputeResourcePreferences
  // needs an output (fatal otherwise).
  void GetDefaultComputeResourcePreferences(ComputeResourcePreferences* prefs) override;
  void GetAvailableComputeResources(ComputeResourcePreferences* prefs) override;
  void GetComputeResourcePreferences(ComputeResourcePreferences* prefs) override;
  void SetComputeResourcePreferences(const ComputeResourcePreferences& prefs) override;
  // The co-processor wake lock through the manager; -1 without one. Safe
  // during a recognition: the manager is replaced only by Init.
  int AcquireWakelock() override;
  int ReleaseWakelock() override;

  // The merging and ordering of result lines (settings fields 31, 36, 9, 30
  // and 42).
  virtual void MergeLineBoxes(Pix* pix, std::vector<LineBox>* lines);

  // The per-detection hook of derived engines; this engine has none (fatal
  // "Unsupported: to be implemented in derived class."), and Init refuses
  // settings that ask for it.
  virtual void AdjustDetection(Pix* pix, DetectionBox* detection);

  // Appends one debug colour per detection (0xRRGGBBAA): the colour of its
  // script among the script detector's scripts, 0 for another script,
  // yellow without one. Nothing without a script detector.
  void DetectionColors(const std::vector<DetectionBox>& detections,
                       std::vector<uint32_t>* colors) const;

  // ---- Stages (public for the engine's tests) ----
  // The recognizers that run, one run each, for `hints` (no unknown value);
  // empty when a hint cannot be served.
  void SelectRecognizers(const std::vector<i18n::languages::Language>& hints,
                         std::vector<int32_t>* recognizer_indexes) const;
  // The recognizer for a script name (0 for the empty name), -1 for none.
  static int32_t RecognizerIndexForScript(const std::string& script,
                                          const LexigramSettings& settings);
  // Script detection over the detections of confidence 0 or more, then the
  // routing: *scripts gets one recognizer index per detection (empty without
  // `recognizer_script`); detections of an unread script move, last first,
  // into *pruned.
  bool DetectLineScripts(Pix* pix, std::vector<DetectionBox>* detections,
                         std::vector<int32_t>* scripts, std::vector<DetectionBox>* pruned);
  void AssignLineScripts(std::vector<LineBox>* lines) const;
  static void AppendPrunedDetectionsAsLines(const std::vector<DetectionBox>& pruned,
                                            std::vector<LineBox>* lines);

  bool ClassifyTextLines(Pix* pix, std::vector<DetectionBox>* detections);
  // Whether each detection reaches the text classifier's floor, the verdict
  // ClassifyTextLines marks the detections by (-1 for the others); false,
  // `text` untouched, when the classifier could not run.
  bool TextLineVerdicts(Pix* pix, const std::vector<DetectionBox>& detections,
                        std::vector<bool>* text);
  // The three steps below, for every line: the lines cut, their crops
  // prepared for reading, and the crops recorded in `context` (when given).
  void CropDetections(Pix* pix, const std::vector<DetectionBox>& detections, DetectionCrops* crops,
                      OcrQueryContext* context);
  void CutDetections(Pix* pix, const std::vector<DetectionBox>& detections,
                     DetectionCrops* crops) const;
  // Crop i (when it was cut) of detection `d` cleaned up and levelled along
  // the glyphs the detection found; touches only its own arrays.
  void PrepareCrop(const DetectionBox& d, DetectionCrops* crops, size_t i) const;
  void PrepareCrops(const std::vector<DetectionBox>& detections, DetectionCrops* crops) const;
  static void RecordCrops(const std::vector<DetectionBox>& detections, const DetectionCrops& crops,
                          OcrQueryContext* context);
  // Breakpoints from the segmenters; `recognizers` holds each context's
  // recognizer index (may be empty: all 0).
  bool SegmentDetections(const DetectionCrops& crops, const std::vector<int32_t>& recognizers,
                         std::vector<BeamSearchContext>* contexts);
  // Builds the segments of every cropped detection that has breakpoints
  // (rounded in place; x halves to even, the last one down) with the beam
  // search of its recognizer (max(recognizers[i], 0); index 0 when the list
  // is shorter), and has each recognizer classify its lines' segments in one
  // batch over max(num_threads, 1) threads. A context without breakpoints
  // has its boxes released. A detection whose recognizer is not a beam
  // search is left to be classified while it is read; false then. Fatal for
  // lists of different sizes.
  bool BatchClassifyDetections(const DetectionCrops& crops, const std::vector<int32_t>& recognizers,
                               std::vector<BeamSearchContext>* contexts);
  // BatchClassifyDetections's segments for line i alone (recognizer r): the
  // beam search to classify them with, or null when there is nothing to
  // classify (*all false when the recognizer is not a beam search).
  BeamSearch* BuildLineSegments(const DetectionCrops& crops, size_t i, int32_t r,
                                BeamSearchContext* c, bool* all);
  // Line i made ready for its search on the calling thread, as the three
  // steps above make every line ready (its crop prepared here too), with the
  // first segmenter and recognizer. With `keep`, asked after the crop's
  // clean-up and after its segmentation: false there stops the line's steps,
  // and false is returned.
  bool PrepareLineForSearch(const DetectionBox& d, DetectionCrops* crops, size_t i,
                            BeamSearchContext* c, const std::function<bool()>* keep = nullptr);
  // The segmenter that serves recognizer `recognizer`'s lines; segmenters
  // must not be empty.
  int SegmenterIndex(int32_t recognizer) const;
  // Breakpoints given with the detections (field 10, when field 9 is set),
  // moved into their crops. A list with a non-finite or decreasing position
  // or a character-box estimate (top other than -1) is not used.
  void CopyDetectionBreakpoints(const std::vector<DetectionBox>& detections,
                                const DetectionCrops& crops,
                                std::vector<BeamSearchContext>* contexts) const;

  // One recognition run over the cropped detections. With `prepare_line`,
  // each detection's task calls it first (with the detection's index) and
  // reads the crops as it left them: a line then goes from clean-up to text
  // on one thread, without waiting for the other lines between the steps;
  // once read, the line's context keeps only its line image (the search
  // state is freed in the task). Not for the batched road or a page read
  // both ways up. `beside_lines`, when given, is a task of its own beside
  // the lines' tasks, taken after the heaviest line's (on the calling thread
  // alone, after the first line).
  bool OcrDetectionBoxes(const std::vector<DetectionBox>& detections, const DetectionCrops& crops,
                         const std::vector<int32_t>& recognizer_indexes,
                         const std::vector<i18n::languages::Language>& languages, bool upside_down,
                         std::vector<BeamSearchContext>* contexts,
                         std::vector<BoundingBox>* out_boxes, std::vector<LineBox>* out_lines,
                         std::vector<DetectionBox>* out_unread,
                         const std::function<void(size_t)>* prepare_line = nullptr,
                         const std::function<void()>* beside_lines = nullptr);
  void OcrLine(OcrLineData* line);
  void OcrLines(std::vector<OcrLineData*>* group);

  // Distributes one thread count over the components.
  void SetComponentThreads(int num_threads);

  // ---- Read access for tests ----
  const LexigramSettings& settings() const { return settings_; }
  LexigramSettings* mutable_settings() { return &settings_; }
  size_t num_segmenters() const { return segmenters_.size(); }
  const WordSegmenter* segmenter(size_t i) const { return segmenters_[i].get(); }
  size_t num_recognizers() const { return recognizers_.size(); }
  WordRecognizer* recognizer(size_t i) const { return recognizers_[i].get(); }
  bool has_text_detector() const { return text_detector_ != nullptr; }
  bool has_text_classifier() const { return text_classifier_ != nullptr; }
  bool has_script_detector() const { return script_detector_ != nullptr; }
  bool has_assist_recognizer() const { return assist_recognizer_ != nullptr; }
  bool processing_enabled() const { return processing_enabled_.load(); }

 private:
  // The steps of Init, in its order, each timed under its own label: true
  // when the part is built or not configured, false (mostly after an ERROR
  // line) when the engine cannot start. `model_dir` is the word-segmenter
  // data folder.
  bool InitDetector();
  bool InitSegmenters(const std::string& model_dir);
  bool InitClassifier(const std::string& model_dir);
  bool InitAssistRecognizer();
  bool InitScriptDetector(const std::string& model_dir);
  bool CheckRecognizerSettings();
  bool InitRecognizers(const std::string& model_dir);

  // The steps of one OcrBoxedPix call (lexigram_engine_flow.cc).
  class BoxedPixRequest;
  // The steps of one OcrDetectionBoxes call (lexigram_engine_lines.cc).
  class DetectionReading;

  // True (with CANCELLED and `stage` in the request) when processing is off.
  bool StopIfProcessingDisabled(const char* stage, OcrQueryContext* context) const;
  // A page of small print (`pix`, and its grey when `pix` is in colour) at
  // twice its size, for reading, with *detections in its coordinates
  // (detected again there when the print is small enough for the detector
  // to lose its lines); null, with *detections as they were, for larger
  // print or pages.
  PixPtr DoubleSmallPrint(Pix* pix, const Pix* grey, std::vector<DetectionBox>* detections);
  void PostprocessRunLines(const std::vector<DetectionBox>& detections, Pix* pix,
                           std::vector<LineBox>* lines);
  void PadWordStarts(Pix* pix, std::vector<LineBox>* lines) const;
  void RecognizeLineBatch(int32_t recognizer_index, LineBatchData* batch);

  LexigramSettings settings_;
  bool initialized_ = false;
  std::atomic<bool> processing_enabled_{false};
  std::unique_ptr<TextDetector> text_detector_;
  std::vector<std::unique_ptr<WordSegmenter>> segmenters_;
  std::unique_ptr<TextClassifier> text_classifier_;
  std::unique_ptr<ScriptDetector> script_detector_;
  std::unique_ptr<AssistRecognizer> assist_recognizer_;
  std::unique_ptr<OcrEngineMeasurements> engine_stats_;
  int stats_log_level_ = 1;
  std::vector<std::unique_ptr<WordRecognizer>> recognizers_;
  std::vector<std::string> supported_language_codes_;
  std::vector<std::vector<i18n::languages::Language>> recognizer_languages_;
  std::unique_ptr<ComputeResourceManager> compute_resource_manager_;
};

// The registered factory: a new engine, never null; ask IsInitialized.
OcrEngine* CreateLexigramEngine(const OcrEngineSettings& settings);

}  // namespace scene
}  // namespace ocr

// Every unit that includes this header registers the class again with the
// same defining file; the registry keeps the first entry.
static const ::registration::Registrant<::ocr::scene::OcrEngine,
                                        const ::ocr::scene::OcrEngineSettings&>
    lexigram_engine_registrant("LexigramEngine", "./ocr/scene/engine/lexigram_engine.h",
                               &::ocr::scene::CreateLexigramEngine);

#endif  // OCR_SCENE_ENGINE_LEXIGRAM_ENGINE_H_
