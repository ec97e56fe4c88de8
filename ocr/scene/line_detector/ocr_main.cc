/*
 * Runs one page through line finding and, in modes 2 to 4, through recognition. BeginFrame takes
 * the result's line array and the glyph slots from the arena, DoOCR checks its input, adds four
 * working images and calls the line finder, and RunRecognition then edits the same lines in place,
 * pass by pass. EndFrame rewinds the arena, so results must be read before it. The passes share
 * request_, input_, line_finder_ and the frame's arena, which makes the order of calls matter.
 */
#include "ocr/scene/line_detector/ocr_main.h"

#include <cstring>
#include <new>

#include "ocr/scene/line_detector/engine_clock.h"
#include "ocr/scene/line_detector/latency_log.h"
#include "ocr/scene/line_detector/recognition_passes.h"
#include "ocr/scene/line_detector/word_lookup.h"

namespace kyro {

// The position in the list is the stage number, so entries must not be reordered. A missing entry
// would leave a null pointer at the end.
const char* const kLineDetectorStageNames[kLineDetectorStageCount] = {
    "Grayscale input image post-blur",
    "Min low-res image",
    "Max low-res image",
    "Leveled",
    "Leveled invert",
    "1 bit thresholded",
    "1 bit thresholded, inverted",
    "Floodfill bounding boxes",
    "(CJK) Graph horizontal",
    "(CJK) Line hypothesis horizontal",
    "(CJK) Top and bottom line horizontal",
    "(CJK) Graph vertical",
    "(CJK) Line hypothesis vertical",
    "(CJK) Top and bottom line vertical",
    "After make line list",
    "Outline of strips",
    "Low contrast line rejection",
    "After eliminate low quality lines",
    "Software rasterize",
    "Software rasterize Unicode",
    "OCR results",
    "Score results (ground truth from file)",
};

namespace {

constexpr size_t kLanguageCompareLength = 16;

// The names passed here are shorter than 16 characters, so the terminating NUL is compared too and
// the match is exact: "zh-Hans-CN" does not match "zh-Hans".
bool LanguageIs(const char* code, const char* name) {
  return std::strncmp(code, name, kLanguageCompareLength) == 0;
}

bool IsCjkLanguage(const char* code) {
  for (const char* name : {"zh-Hans", "zh-Hant", "zh", "ja", "ko"}) {
    if (LanguageIs(code, name)) return true;
  }
  return false;
}

}  // namespace

void InitEngineClock() { StartClock(); }

OCRMain::OCRMain(const OCRConfig& config)
    : mode_(config.mode),
      track_across_frames_(config.track_across_frames),
      carry_thresholds_(config.carry_thresholds),
      recognition_passes_(config.recognition_passes),
      debug_stage_(config.debug_stage),
      max_level_(config.max_level),
      split_lines_at_punctuation_(config.split_lines_at_punctuation),
      word_flag_(config.word_flag),
      trailing_punctuation_(config.trailing_punctuation),
      leading_punctuation_(config.leading_punctuation),
      render_option_cell_(new uint8_t(config.render_option)) {
  // A null language becomes an empty one. The + 1 copies the terminating NUL as well, which lets
  // language_.data() serve as a C string.
  const char* language = config.language != nullptr ? config.language : "";
  language_.assign(language, language + std::strlen(language) + 1);
}

OCRMain::~OCRMain() { delete glyph_pool_; }

// Both references draw on the same free bytes, from opposite ends. Change the arena between
// frames, not within one: EndFrame rewinds whichever arena is attached at that time.
void OCRMain::AttachMemStack(MemStack* stack) {
  mem_stack_ = stack;
  frame_alloc_ = {stack, 0};
  scratch_alloc_ = {stack, 1};
}

// Does not rewind the arena. A second BeginFrame without EndFrame would place its records behind
// those of the frame before and use up the room.
void OCRMain::BeginFrame() {
  delete result_;
  result_ = new OCRResult(frame_alloc_);
  result_->horizontal_prior = 0.5f;
  frame_exhausted_ = false;
  // Room for 16 lines now, so that growth inside the frame is rare; an
  // arena without even that cannot hold a frame (the line array's
  // allocator may not fail).
  MemStack* stack = frame_alloc_.stack;
  // The room is tested first because the line array's allocator aborts the process when the arena
  // is full. With 8-byte pointers the test asks for 16 * 8 + 16 = 144 free bytes.
  if (stack != nullptr && stack->high_mark() - stack->low_mark() >= 16 * sizeof(TextLine*) + 16) {
    result_->lines.reserve(16);
  } else {
    frame_exhausted_ = true;
  }
  delete glyph_pool_;
  // The pool header lives on the heap and its slots in the arena. If the block is null,
  // frame_exhausted_ makes DoOCR return before the pool is used.
  glyph_pool_ = new GlyphPool();
  void* block = frame_alloc_.AllocAligned(sizeof(Glyph) * GlyphPool::kCapacity);
  if (block == nullptr) frame_exhausted_ = true;
  glyph_pool_->Init(static_cast<Glyph*>(block));
}

void OCRMain::EndFrame() {
  // The result goes before the rewind, while the arena bytes it refers to still belong to this
  // frame.
  delete result_;
  result_ = nullptr;
  delete glyph_pool_;
  glyph_pool_ = nullptr;
  if (mem_stack_ != nullptr) mem_stack_->Reset();
}

int32_t OCRMain::DoOCR(OCRResources* resources, OCRInput* in, const OCRPrevious* previous,
                       LatencyLog* latency_log) {
  // Taken before the checks and line finding, so the recognition metric logged from t0 covers
  // those as well.
  const uint64_t t0 = SecondsToMilliseconds(ElapsedSeconds());
  // Cleared first so that an early return does not leave the pointers of an earlier call for IsCjk
  // and LanguageCode to read.
  request_ = nullptr;
  input_ = nullptr;
  if (resources == nullptr || (resources->classifier == nullptr && mode_ != 1) ||
      (resources->renderer == nullptr && mode_ == 4)) {
    return kOCRMissingResources;
  }
  request_ = resources;
  input_ = in;
  if (result_ == nullptr || glyph_pool_ == nullptr || frame_exhausted_) {
    return kLineFinderFrameExhausted;
  }
  const KYROImage::Plane* plane =
      in != nullptr && in->image != nullptr ? in->image->GetPlane(0) : nullptr;
  // Without a page of one byte per pixel there is nothing to work on: the
  // input is as missing as the resources.
  if (plane == nullptr || plane->data == nullptr || plane->bytes_per_pixel != 1 ||
      plane->width <= 0 || plane->height <= 0) {
    return kOCRMissingResources;
  }
  ByteImage gray;
  // No row step is passed, so the rows must follow each other without padding.
  ByteImage::View(&gray, plane->data, plane->width, plane->height);
  line_finder_.gray = &gray;
  line_finder_.run_items = resources->run_items ? &resources->run_items : nullptr;

  // carry_thresholds_ decides just whether the starting values below are carried over; FindLines
  // is given the previous result either way.
  const OCRResult* prev = previous != nullptr && carry_thresholds_ ? previous->result : nullptr;
  OCRResult* r = result_;
  r->width = plane->width;
  r->height = plane->height;
  // Starting values for a frame with nothing carried over. horizontal_prior is absent here because
  // BeginFrame has already set it to 0.5.
  r->stroke_pairs = r->round_pairs = r->merges = r->splits = 0;
  r->contrast_threshold = 128;
  r->level = 0;
  r->level_deadline = 0.0;
  if (prev != nullptr) {
    r->horizontal_prior = prev->horizontal_prior;
    r->contrast_threshold = prev->contrast_threshold;
    r->level = prev->level;
    r->level_deadline = prev->level_deadline;
  }

  const int32_t w = plane->width, h = plane->height;
  ByteImage leveled, leveled_inverted;
  BitImage binary, binary_inverted;
  // For a 640 x 480 page the byte images take 307200 bytes each and the bit images 38400 each,
  // 691200 together, on top of the glyph slots.
  if (ByteImage::Init(&leveled, w, h, &frame_alloc_) == nullptr ||
      ByteImage::Init(&leveled_inverted, w, h, &frame_alloc_) == nullptr ||
      BitImage::Init(&binary, w, h, &frame_alloc_) == nullptr ||
      BitImage::Init(&binary_inverted, w, h, &frame_alloc_) == nullptr) {
    return kLineFinderFrameExhausted;
  }
  line_finder_.owner = this;
  line_finder_.frame_alloc = &frame_alloc_;
  line_finder_.max_level = max_level_;
  line_finder_.track_across_frames = track_across_frames_;

  const char* code = language_.data();
  // Mode 1 may run without a classifier, so the script comes from the configured language. In the
  // other modes flag and code both come from the classifier, and the Korean test below uses the
  // same source.
  if (mode_ == 1) {
    line_finder_.is_cjk = IsCjkLanguage(code) ? 1 : 0;
  } else {
    line_finder_.is_cjk = resources->classifier->is_cjk;
    code = resources->classifier->language != nullptr ? resources->classifier->language : "";
  }
  line_finder_.is_korean = std::strcmp(code, "ko") == 0 ? 1 : 0;

  const int32_t status = line_finder_.FindLines(r, previous != nullptr ? previous->result : nullptr,
                                                &leveled, &leveled_inverted, &binary,
                                                &binary_inverted, glyph_pool_, in->timestamp);
  // Modes 2 to 4 go on to recognise the lines; the detector's mode 1 stops
  // here. The views go out of scope: arena buffers are given back at
  // EndFrame, not singly.
  int32_t final_status = status;
  // A page without lines skips recognition and still returns 0.
  if (status == 0 && mode_ != 1 && !r->lines.empty()) {
    final_status = RunRecognition(leveled, leveled_inverted, latency_log, t0);
  }
  // gray is a local of this call and run_items belongs to the caller's resources, so the finder
  // must not keep either address.
  line_finder_.gray = nullptr;
  line_finder_.run_items = nullptr;
  return final_status;
}

// The classifier of the current request decides. Without one, the answer is the flag the line
// finder holds from its last setup.
bool OCRMain::IsCjk() const {
  return request_ != nullptr && request_->classifier != nullptr
             ? request_->classifier->is_cjk != 0
             : line_finder_.is_cjk != 0;
}

const char* OCRMain::LanguageCode() const {
  if (request_ != nullptr && request_->classifier != nullptr) {
    return request_->classifier->language != nullptr ? request_->classifier->language : "";
  }
  return language_.data();
}

// Needs request_ with a classifier, and in mode 4 a renderer, as DoOCR has checked. The first pass
// that fails ends the run, and the lines keep what earlier passes did to them.
int32_t OCRMain::RunRecognition(const ByteImage& leveled, const ByteImage& leveled_inverted,
                                LatencyLog* latency_log, uint64_t t0) {
  OCRResult* r = result_;
  int32_t status = ClassifyGlyphs(&r->lines, leveled, leveled_inverted);
  if (status != 0 || mode_ == 2) return status;
  // Looks at the two lowest bits: a value of 1 runs the passes, while 4 stops after
  // classification.
  if ((recognition_passes_ & 3) == 0) {
    request_ = nullptr;
    input_ = nullptr;
    return 0;
  }
  // 262144 bytes from the bottom end, taken once for the three split rounds and held until
  // EndFrame.
  int32_t* scratch = static_cast<int32_t*>(frame_alloc_.AllocAligned(65536 * sizeof(int32_t)));
  if (scratch == nullptr) return kLineFinderFrameExhausted;
  for (int32_t pass = 0; pass < 3; ++pass) {
    status = SplitWideGlyphs(r, glyph_pool_, leveled, leveled_inverted, scratch, pass);
    if (status != 0) return status;
  }
  status = MergeGlyphPairs(r, &r->lines, glyph_pool_, leveled, leveled_inverted);
  if (status != 0) return status;
  const bool cjk = IsCjk();
  if (!cjk) {
    status = AttachDiacritics(&r->lines, leveled, leveled_inverted, glyph_pool_);
    if (status != 0) return status;
    status = RecoverPunctuation(&r->lines, glyph_pool_);
    if (status != 0) return status;
  }
  MarkAcceptedGlyphs(r, cjk);
  ChainLines(&r->lines);
  if (!SplitLinesAtPunctuation(&r->lines)) return kLineFinderFrameExhausted;
  EliminateLowQualityLines(&r->lines);
  // Korean counts as CJK but is written with spaces between words, so it gets word spaces while
  // Chinese and Japanese do not.
  if (!cjk || LanguageIs(LanguageCode(), "ko")) {
    status = InsertWordSpaces(&r->lines, glyph_pool_);
    if (status != 0) return status;
  }
  if (!cjk) {
    status = SpacePunctuation(&r->lines, glyph_pool_);
    if (status != 0) return status;
    CollapseAcceptedCandidates(&r->lines);
  }
  if (mode_ == 3) return 0;

  if (!FreezeGlyphLists(&r->lines)) return kLineFinderFrameExhausted;
  // t1 ends the recognition interval and starts the word interval, so the two metrics join without
  // a gap.
  const uint64_t t1 = SecondsToMilliseconds(ElapsedSeconds());
  if (latency_log != nullptr) latency_log->LogSessionMetric(kLatencyEventRecognition, t0, t1);
  // The word steps: display the dictionary form when word_flag is set;
  // the renderer's setting upper-cases the display texts, its own byte
  // chooses Turkish rules; two-word phrases are always joined.
  Renderer* renderer = request_->renderer;
  WordOptions options;
  options.pairs = true;
  options.display_source = word_flag_ != 0;
  options.uppercase = renderer->setting != 0;
  options.turkish = renderer->turkish != 0;
  // The result words are built only after the lookup has succeeded; either failure is reported as
  // a full arena.
  if (!LookUpWords(&r->lines, frame_alloc_, renderer, request_->classifier) ||
      !BuildResultWords(&r->lines, frame_alloc_, options)) {
    return kLineFinderFrameExhausted;
  }
  if (latency_log != nullptr) {
    latency_log->LogSessionMetric(kLatencyEventWords, t1, SecondsToMilliseconds(ElapsedSeconds()));
  }
  ComputeMeanGlyphHeight(r);
  if (!BuildStrips(&r->lines, leveled, leveled_inverted)) return kLineFinderFrameExhausted;
  AdaptContrastThreshold(r);
  ComputeFrameQuality(r);
  // Both objects belong to the caller and may be gone after the call. From here on LanguageCode
  // falls back to the configured language.
  request_ = nullptr;
  input_ = nullptr;
  return 0;
}

}  // namespace kyro
