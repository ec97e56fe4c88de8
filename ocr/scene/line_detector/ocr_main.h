// The line-detector engine: one OCRMain per detector, built once from an
// OCRConfig and given an arena, runs frames of BeginFrame, DoOCR, reading
// of result(), EndFrame. Everything a frame makes lives in the arena and
// goes back in one step at EndFrame. In mode 1, the only mode this system
// builds, DoOCR finds text lines and their connected-component glyphs,
// without character codes. Not thread-safe: an engine runs on its
// caller's thread.
#ifndef OCR_SCENE_LINE_DETECTOR_OCR_MAIN_H_
#define OCR_SCENE_LINE_DETECTOR_OCR_MAIN_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "ocr/scene/line_detector/frame_records.h"
#include "ocr/scene/line_detector/glyph.h"
#include "ocr/scene/line_detector/image_buffer.h"
#include "ocr/scene/line_detector/kyro_image.h"
#include "ocr/scene/line_detector/line_finder.h"
#include "ocr/scene/line_detector/mem_stack.h"

namespace kyro {

class OCRMain;
class LatencyLog;

// Statuses of DoOCR besides those of line finding.
constexpr int32_t kOCRMissingResources = 17;

// Debug stage names, index 0 first; OCRConfig::debug_stage = 22 selects
// none. The engine itself draws no debug image.
constexpr int kLineDetectorStageCount = 22;
extern const char* const kLineDetectorStageNames[kLineDetectorStageCount];

class Renderer;
struct OCRResources;

// Size statistics of one classifier class.
struct ClassStats {
  float mean_width = 0.0f;
  float mean_height = 0.0f;
  float width_deviation = 1.0f;
  float height_deviation = 1.0f;
};

// The glyph classifier of the recognition modes: the engine reads its
// script flag, language and class tables; Run fills the candidates of the
// glyphs it is given. This system's classifier changes nothing.
struct GlyphClassifier {
  virtual ~GlyphClassifier() = default;
  // Classifies glyphs[0, count) from their rasters.
  virtual void Run(OCRResources* resources, Glyph** glyphs, int32_t count) {
    (void)resources;
    (void)glyphs;
    (void)count;
  }

  uint8_t is_cjk = 0;
  const char* language = "";
  int32_t language_id = 0;   // 4: soft-sign merge; 30: the l/I decision
  uint8_t digit_penalty = 0;  // "3" and "0" are less likely punctuation
  int32_t raster_size = 16;  // side of the square glyph raster; below 2 no raster is made
  int32_t score_divisor = 1;
  // Per class, class_count entries each; classes outside them have no
  // statistics (their candidates keep their scores).
  const ClassStats* class_stats = nullptr;
  const uint8_t* class_category = nullptr;  // 3 capital-like, 1 small
  const uint16_t* class_symbol = nullptr;
  int32_t class_count = 0;
  const uint16_t* symbol_code = nullptr;  // symbol_count entries
  int32_t symbol_count = 0;

  // Refines the quads of glyphs[0, count) on their polarity image and
  // gives each a raster_size x raster_size raster from `alloc` (none when
  // raster_size is below 2). False when the arena is full.
  static bool PrepareGlyphs(const GlyphClassifier& classifier, const MemStackRef* alloc,
                            Glyph** glyphs, int32_t count, const ByteImage& leveled,
                            const ByteImage& leveled_inverted);
  // Samples the glyph's quad into `raster` (raster_size pixels a side).
  static void RasterizeGlyph(const GlyphClassifier& classifier, const Glyph& glyph,
                             const ByteImage& leveled, const ByteImage& leveled_inverted,
                             ByteImage* raster);
};

// Bilinear sampling of the quad (corners in image pixels) into an
// out_width x out_height raster, rows row_step bytes apart, each value
// XOR xor_mask; fixed point as the engine's rasters need. Sizes below 2 or
// an image under 4 pixels a side write nothing.
void SampleQuadBilinear(uint8_t* out, int32_t row_step, int32_t out_width, int32_t out_height,
                        const ByteImage& image, Point2f top_left, Point2f top_right,
                        Point2f bottom_left, Point2f bottom_right, uint8_t xor_mask);

struct OCRConfig {
  int32_t mode = 1;                 // 1: line finding only; 2 to 4 add recognition
  uint8_t track_across_frames = 0;  // the filters may use the previous result
  uint8_t carry_thresholds = 0;     // DoOCR starts from the previous result's level
  int32_t recognition_passes = 1;
  int32_t debug_stage = kLineDetectorStageCount;
  const char* language = "en";  // NUL-terminated; copied at construction
  int32_t max_level = 3;        // most blur passes a frame may start with
  uint8_t split_lines_at_punctuation = 0;
  uint8_t word_flag = 1;
  std::vector<uint16_t> trailing_punctuation = {'!', '?', '/', ')', '.', '-', ','};
  std::vector<uint16_t> leading_punctuation = {'(', '/', 0x00BF};
  uint8_t render_option = 0;
};

// What DoOCR is given besides the page: the arena and engine (shared with
// the detector), and the classifier and renderer of the recognition modes.
struct OCRResources {
  std::shared_ptr<MemStack> mem_stack;
  std::shared_ptr<OCRMain> ocr;
  GlyphClassifier* classifier = nullptr;  // not owned
  void* reserved = nullptr;
  Renderer* renderer = nullptr;  // mode 4: dictionary and word settings; not owned
  // Runs the items of a frame's passes that may run at once (LineFinder's
  // run_items); empty: in turn on the caller.
  ItemRunner run_items;
};

struct OCRInput {
  KYROImage* color_image = nullptr;  // mode 4 strip colours only
  KYROImage* image = nullptr;        // the page: 8-bit grey, one plane, rows packed
  double timestamp = 0.0;            // seconds
  // Turn of the engine's frame against color_image, in whole degrees, for
  // mapping strips back into the colour picture (mode 4).
  int32_t rotation_degrees = 0;
};

// An earlier frame, of which the engine reads the result.
struct OCRPrevious {
  const OCRResult* result = nullptr;
};

class OCRMain {
 public:
  // Copies `config` (language and punctuation into storage of its own).
  explicit OCRMain(const OCRConfig& config);
  OCRMain(const OCRMain&) = delete;
  OCRMain& operator=(const OCRMain&) = delete;
  // Does not free a frame's result: end every frame first.
  virtual ~OCRMain();

  // The arena every frame takes its records from; it must outlive the
  // engine's frames. Frame records come from its bottom end.
  void AttachMemStack(MemStack* stack);

  // Starts a frame: a fresh result (horizontal_prior 0.5, room for 16
  // lines) and a glyph pool of 32768 slots from the arena. When the arena
  // cannot give them, the frame is marked exhausted and DoOCR returns 15.
  void BeginFrame();

  // Finds the lines of in->image (8-bit grey, one plane, width a multiple
  // of 32) into result(). Returns 0; 17 when `resources` is null, or lacks
  // the classifier in modes 2 to 4 or the renderer in mode 4 (result is
  // untouched then); 15 when the arena cannot hold the frame (nothing is
  // written outside it); or the status of line finding. `previous` (may be
  // null) is an earlier frame whose level is carried with
  // carry_thresholds; `latency_log` may be null. Modes 2 to 4 then classify
  // the glyphs (mode 2 stops there), run the glyph and line passes unless
  // recognition_passes & 3 is 0 (mode 3 stops after them), and in mode 4
  // build words, strips and the frame measures; their statuses are those
  // of recognition_passes.h, and 15 for a full arena.
  int32_t DoOCR(OCRResources* resources, OCRInput* in, const OCRPrevious* previous,
                LatencyLog* latency_log);

  // Ends the frame: deletes the result and the pool header and rewinds
  // the arena.
  void EndFrame();

  OCRResult* result() const { return result_; }
  GlyphPool* glyph_pool() const { return glyph_pool_; }
  const LineFinder& line_finder() const { return line_finder_; }
  int32_t mode() const { return mode_; }
  int32_t max_level() const { return max_level_; }
  uint8_t track_across_frames() const { return track_across_frames_; }
  const char* language() const { return language_.data(); }
  const std::vector<uint16_t>& trailing_punctuation() const { return trailing_punctuation_; }
  const std::vector<uint16_t>& leading_punctuation() const { return leading_punctuation_; }

  // Recognition passes of modes 2 to 4, in DoOCR's order; each reads the
  // classifier of the current request (DoOCR sets it; tests may set it
  // with set_request). Statuses as in recognition_passes.h; 15 for a full
  // arena.
  void set_request(OCRResources* request) { request_ = request; }
  void set_input(OCRInput* input) { input_ = input; }
  int32_t ClassifyGlyphs(ArenaVector<TextLine*>* lines, const ByteImage& leveled,
                         const ByteImage& leveled_inverted);
  // Classifies glyphs[0, count): prepare, classifier run, rescoring.
  int32_t ClassifySet(Glyph** glyphs, int32_t count, const ByteImage& leveled,
                      const ByteImage& leveled_inverted);
  void RescoreGlyphs(OCRResult* result);
  // One of the three split rounds (pass 0 examines every glyph, passes 1
  // and 2 the parts of the round before); `scratch` holds 65536 entries.
  int32_t SplitWideGlyphs(OCRResult* result, GlyphPool* pool, const ByteImage& leveled,
                          const ByteImage& leveled_inverted, int32_t* scratch, int32_t pass);
  int32_t MergeGlyphPairs(OCRResult* result, ArenaVector<TextLine*>* lines, GlyphPool* pool,
                          const ByteImage& leveled, const ByteImage& leveled_inverted);
  // Scripts other than CJK: small glyphs above or below a glyph join it
  // as diacritics when the classifier reads the joined cell better and
  // the readings are compatible: with S the stroke-like codes, ! " % : ; ?
  // and U+00A1 to U+00BF (shapes made of a stroke and a dot), the joined
  // reading A and the base readings B (its first class and the further
  // candidates scoring at least 0.0234375), A is accepted when A is in S
  // and so is one of B (i from a dotless stroke, ; from ,), or when A is a
  // letter beyond U+00BF and the first of B is not in S (a letter gains
  // its accent; a bare stroke does not turn into an accented letter).
  // Then, with language_id 30, "l" and "I" follow the line's majority of
  // small and capital glyphs.
  int32_t AttachDiacritics(ArenaVector<TextLine*>* lines, const ByteImage& leveled,
                           const ByteImage& leveled_inverted, GlyphPool* pool);
  int32_t RecoverPunctuation(ArenaVector<TextLine*>* lines, GlyphPool* pool);
  void ChainLines(ArenaVector<TextLine*>* lines);
  bool GapIsClear(const TextLine& first, const TextLine& second) const;
  // False when the arena is full.
  bool SplitLinesAtPunctuation(ArenaVector<TextLine*>* lines);
  void EliminateLowQualityLines(ArenaVector<TextLine*>* lines);
  int32_t InsertWordSpaces(ArenaVector<TextLine*>* lines, GlyphPool* pool);
  int32_t SpacePunctuation(ArenaVector<TextLine*>* lines, GlyphPool* pool);
  // False when the arena is full.
  bool BuildStrips(ArenaVector<TextLine*>* lines, const ByteImage& leveled,
                   const ByteImage& leveled_inverted);
  // The line finder the passes read (images, grids, points); tests that
  // drive the passes alone point it at their own frame.
  LineFinder* mutable_line_finder() { return &line_finder_; }
  const MemStackRef& frame_alloc() const { return frame_alloc_; }

 private:
  bool IsCjk() const;
  const char* LanguageCode() const;
  int32_t RunRecognition(const ByteImage& leveled, const ByteImage& leveled_inverted,
                         LatencyLog* latency_log, uint64_t t0);

  int32_t mode_;
  uint8_t track_across_frames_;
  uint8_t carry_thresholds_;
  int32_t recognition_passes_;
  int32_t debug_stage_;
  std::vector<char> language_;
  int32_t max_level_;
  uint8_t split_lines_at_punctuation_;
  uint8_t word_flag_;
  std::vector<uint16_t> trailing_punctuation_;
  std::vector<uint16_t> leading_punctuation_;
  OCRResources* request_ = nullptr;
  OCRInput* input_ = nullptr;
  OCRResult* result_ = nullptr;
  MemStack* mem_stack_ = nullptr;
  MemStackRef frame_alloc_;
  MemStackRef scratch_alloc_;
  GlyphPool* glyph_pool_ = nullptr;
  bool frame_exhausted_ = false;  // BeginFrame could not take the glyph block
  LineFinder line_finder_;
  std::unique_ptr<uint8_t> render_option_cell_;
};

// Starts the engine clock once per process.
void InitEngineClock();

}  // namespace kyro

#endif  // OCR_SCENE_LINE_DETECTOR_OCR_MAIN_H_
