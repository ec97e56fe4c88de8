/*
 * Exercises engine creation by registered name, ownership in the query context, the free functions
 * that format latency, add up measurements and weigh word confidences, and the debug output an
 * engine inherits from OcrEngine. A small engine registered as "TestEngine" takes the place of a
 * real one, so no model data is needed. The debug tests dump images into a temporary directory
 * made by their fixture and pass them to an embedded Python script that reads the pixels back.
 * They share one running count of dumps, because the file names carry a number that goes on from
 * test to test. Checks that count log records clear the recorded log first.
 */
#include "ocr/scene/engine/ocr_engine.h"

#include <leptonica/allheaders.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/stringprintf.h"
#include "gtest/gtest.h"
#include "ocr/scene/internal/box_test_util.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "platform/android/log.h"

namespace ocr {
namespace scene {
namespace {

// An engine that keeps the settings it was made from and reports its
// destruction, to see that creation goes through the registry and that
// deletion through the base pointer reaches the derived destructor.
class TestEngine : public OcrEngine {
 public:
  // Static, so the count can be read after the engines themselves are gone.
  static int destroyed;
  explicit TestEngine(const OcrEngineSettings& settings) : settings_(settings) {}
  ~TestEngine() override { ++destroyed; }

  bool OcrBoxedPix(Pix*, Pix*, Box*, void*, const std::vector<i18n::languages::Language>&,
                   const std::vector<DetectionBox>&, const std::vector<TextBox>&,
                   std::vector<LineBox>*, OcrQueryContext*, OcrEngineMeasurements*) override {
    return false;
  }
  util::Status DetectTextLines(Pix*, Box*, const std::vector<DetectionBox>&,
                               std::vector<DetectionBox>*) override {
    return util::Status();
  }
  // The interface returns a reference, so the list has to be a member; nothing fills it, and
  // callers get an empty list.
  const std::vector<std::string>& GetSupportedLanguages() override { return languages_; }
  bool IsInitialized() override { return true; }

  const OcrEngineSettings& settings() const { return settings_; }

 private:
  // A copy, so settings() stays valid after the caller's object is gone. In the creation test that
  // object is a local of an inner block, and the engine is examined after the block ends.
  OcrEngineSettings settings_;
  std::vector<std::string> languages_;
};
int TestEngine::destroyed = 0;

// Hands a raw owning pointer to the registry's caller; OcrEngine::Create passes it on as a
// unique_ptr.
OcrEngine* NewTestEngine(const OcrEngineSettings& settings) { return new TestEngine(settings); }
// Registers the factory when this object is constructed at program start, before a test runs. The
// string is the key that Create has to be given, letter for letter.
const registration::Registrant<OcrEngine, const OcrEngineSettings&> kTestEngineRegistrant(
    "TestEngine", __FILE__, &NewTestEngine);

// Returns the text of the error-priority records only. Nothing is cleared here, so a caller that
// counts lines must call android_log::Clear() before the step it examines.
std::vector<std::string> ErrorLines() {
  std::vector<std::string> errors;
  for (const android_log::Record& r : android_log::Records()) {
    if (r.priority == ANDROID_LOG_ERROR) errors.push_back(r.text);
  }
  return errors;
}

// Both overloads of Create must reach the same factory with the same settings. The length 8 is
// passed because a string built from the bare pointer would end at the NUL, after five bytes. The
// literal is in two pieces because the letters a, b and c are hex digits and would otherwise be
// read as part of the \x03 escape.
TEST(OcrEngineCreateTest, RegisteredEngineGetsItsSettingsAndDiesThroughTheBase) {
  // Settings bytes with a NUL and non-UTF-8 bytes must arrive unchanged.
  const std::string bytes(
      "\x0a\x03"
      "abc\x00\xff\x12",
      8);
  // Other tests in this binary create and destroy TestEngines too, so the count has to start
  // afresh here.
  TestEngine::destroyed = 0;
  for (bool from_strings : {false, true}) {
    SCOPED_TRACE(from_strings);
    // Declared inside the loop so that each pass destroys its engine through the OcrEngine
    // pointer.
    std::unique_ptr<OcrEngine> engine;
    if (from_strings) {
      engine = OcrEngine::Create("TestEngine", bytes);
    } else {
      OcrEngineSettings settings;
      settings.set_engine_name("TestEngine");
      settings.set_engine_settings(bytes);
      engine = OcrEngine::Create(settings);
    }
    ASSERT_NE(engine, nullptr);
    const auto* test_engine = dynamic_cast<const TestEngine*>(engine.get());
    ASSERT_NE(test_engine, nullptr);
    EXPECT_EQ(test_engine->settings().engine_name(), "TestEngine");
    EXPECT_TRUE(test_engine->settings().has_engine_settings());
    EXPECT_EQ(test_engine->settings().engine_settings(), bytes);
    EXPECT_TRUE(engine->IsInitialized());
  }
  // One engine died at the end of each of the two passes. A base class without a virtual
  // destructor would not reach the count.
  EXPECT_EQ(TestEngine::destroyed, 2);
}

// An unset name and an unknown name are refused with different messages, but both give a null
// engine and exactly one error line, and neither stops the process.
TEST(OcrEngineCreateTest, MissingEmptyOrUnregisteredNameGivesNullAndAnError) {
  struct Case {
    // nullopt leaves the field unset, which a plain string could not express.
    std::optional<std::string> name;
    std::string want_error;
  };
  const Case cases[] = {
      {std::nullopt, "Unrecognized settings."},
      {"", "Unregistered engine name: \"\""},
      {"NoSuchEngine", "Unregistered engine name: \"NoSuchEngine\""},
      // Names are matched exactly.
      {"testengine", "Unregistered engine name: \"testengine\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want_error);
    // Cleared for each case, so that the count of one below covers this case's Create call alone.
    android_log::Clear();
    OcrEngineSettings settings;
    if (c.name) settings.set_engine_name(*c.name);
    settings.set_engine_settings("ignored");
    EXPECT_EQ(OcrEngine::Create(settings), nullptr);
    const std::vector<std::string> errors = ErrorLines();
    ASSERT_EQ(errors.size(), 1u);
    // A substring search, so that text around the message in the log record does not matter.
    EXPECT_NE(errors[0].find(c.want_error), std::string::npos) << errors[0];
  }
  // The overload taking a name and bytes must fail in the same way; only the number of error lines
  // is checked here, not their text.
  android_log::Clear();
  EXPECT_EQ(OcrEngine::Create("", "x"), nullptr);
  EXPECT_EQ(ErrorLines().size(), 1u);
}

TEST(OcrQueryContextTest, StartsEmptyAndOwnsItsImagesAndBoxes) {
  {
    // This context is destroyed without having been filled, which covers the release of null image
    // and box arrays.
    OcrQueryContext context;
    EXPECT_EQ(context.crop_images, nullptr);
    EXPECT_EQ(context.crop_boxes, nullptr);
    EXPECT_TRUE(context.detection_boxes.empty());
    EXPECT_TRUE(context.segment_boxes.empty());
    EXPECT_TRUE(context.final_detections.empty());
    EXPECT_FALSE(context.query_options.has_ignore_detections());
    EXPECT_FALSE(context.meta_results.has_status_code());
  }
  // What the engine sets is released with the record (the leak checker of
  // the sanitizer build sees any miss).
  OcrQueryContext context;
  // The 2 is the initial capacity of the array, not the number of images in it.
  context.crop_images.reset(pixaCreate(2));
  Pix* pix = pixCreate(8, 8, 8);
  // L_INSERT gives the array the pointer itself, without a copy or a further reference. The image
  // is therefore freed with the array, and a pixDestroy here would free it twice.
  pixaAddPix(context.crop_images.get(), pix, L_INSERT);
  context.crop_boxes.reset(boxaCreate(2));
  boxaAddBox(context.crop_boxes.get(), boxCreate(0, 0, 8, 8), L_INSERT);
  context.segment_boxes.resize(2);
}

// The expected text up to the run count when there is no positive number of runs to divide by. The
// space at the end matters, because the cases append "runs N " directly.
constexpr char kZeroTimes[] =
    "Latency: total 0.00 detection 0.00 recognition 0.00 filter 0.00 segmentation 0.00 "
    "classification 0.00 decoding 0.00 postproc 0.00 ";

// Times are printed as averages per run: a total of 100 over 4 runs gives 25.00. With runs absent,
// zero or negative, each time is printed as 0.00 instead of being divided, while the run count is
// still printed as it stands, -2 included. Times that were not set also print as 0.00.
TEST(FormatLatencyTest, Table) {
  struct Case {
    std::optional<int> runs;
    float total;
    std::string want;
  };
  const Case cases[] = {
      {4, 100.0f,
       "Latency: total 25.00 detection 0.00 recognition 0.00 filter 0.00 segmentation 0.00 "
       "classification 0.00 decoding 0.00 postproc 0.00 runs 4 "},
      {std::nullopt, 100.0f, std::string(kZeroTimes) + "runs 0 "},
      {0, 100.0f, std::string(kZeroTimes) + "runs 0 "},
      {-2, 100.0f, std::string(kZeroTimes) + "runs -2 "},
  };
  for (const Case& c : cases) {
    OcrEngineMeasurements m;
    m.set_total_time_ms(c.total);
    if (c.runs) m.set_runs(*c.runs);
    EXPECT_EQ(FormatLatency(m), c.want);
  }
}

// Each field has its own value, so two swapped fields would show in the text. One run keeps the
// division from changing the numbers.
TEST(FormatLatencyTest, ValuesInOrder) {
  OcrEngineMeasurements m;
  m.set_runs(1);
  m.set_total_time_ms(1);
  m.set_detection_time_ms(2);
  m.set_recognition_time_ms(3);
  m.set_filter_time_ms(4);
  m.set_segmentation_time_ms(5);
  m.set_classification_time_ms(6);
  m.set_decoding_time_ms(7);
  m.set_postproc_time_ms(8);
  m.set_postproc_cpu_time_ms(99);  // not printed
  EXPECT_EQ(FormatLatency(m),
            "Latency: total 1.00 detection 2.00 recognition 3.00 filter 4.00 segmentation 5.00 "
            "classification 6.00 decoding 7.00 postproc 8.00 runs 1 ");
}

// The message uses the lite runtime, so the fields are listed by hand.
struct FieldAccess {
  // Serves both as the field's identity in the tests and as the part of its test value that
  // differs from field to field.
  int number;
  // Values travel as float whatever the field's own type is. The tests use small whole numbers,
  // which pass through the conversions unchanged.
  void (*set)(OcrEngineMeasurements*, float);
  float (*get)(const OcrEngineMeasurements&);
  bool (*has)(const OcrEngineMeasurements&);
};

// Builds one table row by pasting the field name into its set_ and has_ accessors. The lambdas
// capture nothing, which is what lets them convert to plain function pointers.
#define OCR_FIELD(n, name)                                                           \
  FieldAccess {                                                                      \
    n, [](OcrEngineMeasurements* m, float v) { m->set_##name(v); },                  \
        [](const OcrEngineMeasurements& m) { return static_cast<float>(m.name()); }, \
        [](const OcrEngineMeasurements& m) { return m.has_##name(); }                \
  }
// A field added to the message needs a row here as well, or the accumulation test will pass
// without having looked at it.
const FieldAccess kFields[] = {
    OCR_FIELD(1, detection_cpu_time_ms),  OCR_FIELD(2, recognition_cpu_time_ms),
    OCR_FIELD(3, total_cpu_time_ms),      OCR_FIELD(4, num_detections),
    OCR_FIELD(5, detection_time_ms),      OCR_FIELD(6, recognition_time_ms),
    OCR_FIELD(7, filter_time_ms),         OCR_FIELD(8, segmentation_time_ms),
    OCR_FIELD(9, classification_time_ms), OCR_FIELD(10, decoding_time_ms),
    OCR_FIELD(11, total_time_ms),         OCR_FIELD(12, runs),
    OCR_FIELD(13, spare_time_ms_13),      OCR_FIELD(14, spare_time_ms_14),
    OCR_FIELD(15, postproc_cpu_time_ms),  OCR_FIELD(16, postproc_time_ms),
    OCR_FIELD(17, prepare_cpu_time_ms),   OCR_FIELD(18, prepare_time_ms),
    OCR_FIELD(19, num_result_lines),
};
#undef OCR_FIELD

// Fills each listed field with base plus its number, so FullRun(10) has detection_time_ms = 15.
OcrEngineMeasurements FullRun(float base) {
  OcrEngineMeasurements m;
  for (const FieldAccess& f : kFields) f.set(&m, base + f.number);
  // The loop has just stored base + 12 in runs; a record of a single run must say 1.
  m.set_runs(1);
  return m;
}

// Field n is n in the first run and 10 + n in the second, so the total must be 10 + 2n:
// detection_time_ms, number 5, gives 5 + 15 = 20. Starting from an empty total also shows that
// summed fields become present.
TEST(AccumulateMeasurementsTest, TwoRunsIntoEmptyTotal) {
  OcrEngineMeasurements total;
  AccumulateMeasurements(FullRun(0), &total);
  AccumulateMeasurements(FullRun(10), &total);
  EXPECT_EQ(total.runs(), 2);
  for (const FieldAccess& f : kFields) {
    SCOPED_TRACE(f.number);
    // Number 15 is postproc_cpu_time_ms, which accumulation leaves alone: both runs carry it, yet
    // the total must not even have it set.
    if (f.number == 15) {
      EXPECT_FALSE(f.has(total));
      continue;
    }
    EXPECT_TRUE(f.has(total));
    // Number 12 is runs, checked above: FullRun sets it to 1, so its sum is 2 and not the 34 the
    // formula would give.
    if (f.number != 12) {
      EXPECT_FLOAT_EQ(f.get(total), 10.0f + 2 * f.number);
    }
  }
}

// A field absent from the run leaves the total's value as it was, 3.0 here, and a field absent on
// both sides ends up present with value 0. The run's 100 for postproc_cpu_time_ms must not reach
// the total's 7.5.
TEST(AccumulateMeasurementsTest, AbsentRunFieldsCountAsZeroAndField15Kept) {
  OcrEngineMeasurements total;
  total.set_postproc_cpu_time_ms(7.5f);
  total.set_total_time_ms(3.0f);
  OcrEngineMeasurements run;
  run.set_postproc_cpu_time_ms(100.0f);
  run.set_runs(1);
  AccumulateMeasurements(run, &total);
  EXPECT_FLOAT_EQ(total.postproc_cpu_time_ms(), 7.5f);
  EXPECT_FLOAT_EQ(total.total_time_ms(), 3.0f);
  EXPECT_TRUE(total.has_detection_time_ms());
  EXPECT_EQ(total.detection_time_ms(), 0.0f);
  EXPECT_EQ(total.runs(), 1);
}

// A null total is a caller's error that ends the process. EXPECT_DEATH runs the call in a child
// process and matches the message against its error output.
TEST(AccumulateMeasurementsDeathTest, NullTotalDies) {
  OcrEngineMeasurements run;
  EXPECT_DEATH(AccumulateMeasurements(run, nullptr), "Check failed: stats != nullptr ");
}

// The symbols are left blank, since the tests use only their number as the word's weight.
WordBox Word(float confidence, int symbols) {
  WordBox w;
  w.set_confidence(confidence);
  for (int i = 0; i < symbols; ++i) w.add_symbols();
  return w;
}

// The result is a plain sum of confidence times symbol count over the words of all lines, not an
// average. With threshold 0.5 it is 0.9 * 3 + 0.75 * 2 = 4.2; the word at 0.1 adds nothing despite
// its ten symbols. No lines, or no word above the threshold, gives exactly 0.
TEST(WeightedWordConfidenceTest, SumsWordsStrictlyAboveThreshold) {
  EXPECT_EQ(WeightedWordConfidence({}, 0.5f), 0.0f);
  std::vector<LineBox> lines(2);
  *lines[0].add_words() = Word(0.9f, 3);
  *lines[0].add_words() = Word(0.5f, 4);  // equal to the threshold: ignored
  *lines[1].add_words() = Word(0.75f, 2);
  *lines[1].add_words() = Word(0.1f, 10);
  EXPECT_FLOAT_EQ(WeightedWordConfidence(lines, 0.5f), 0.9f * 3 + 0.75f * 2);
  EXPECT_EQ(WeightedWordConfidence(lines, 1.0f), 0.0f);
}

// ---- Debug output ----

namespace fs = std::filesystem;

// The page size is also handed to the check script, which expects frames two pixels wider than the
// page: 122 here, one black pixel on each side.
constexpr int kPageWidth = 120;
constexpr int kPageHeight = 80;
// The debug image writer numbers the images of one name across the process:
// the n-th dump of this test binary (from 0).
std::string DumpName(int n) {
  return StringPrintf("textdetector_and_wordrecognizer_output_%02d.png", n);
}
// Add one after each DebugOutput call that writes into the debug directory, even if the test
// ignores the image. A missed step makes the following tests look for the wrong file name.
int dumps_so_far = 0;

// Finds the tiles of a tiled debug image by their 1-pixel black frames on
// the first frame row, checks that each is the page's size, and looks for the
// detection colour in the first tile: every pixel of that colour must lie on
// the detection's outline (within the line width) and some must be there.
// Words, when given, must have left non-white pixels in the second tile;
// without them that tile must be the blank page.
constexpr char kCheckScript[] = R"PY(
import sys
from PIL import Image
path, pw, ph, l, t, w, h, want_tiles, r, g, b, wl, wt, ww, wh = sys.argv[1:]
pw, ph, l, t, w, h, want_tiles, wl, wt, ww, wh = map(int, (pw, ph, l, t, w, h, want_tiles, wl, wt, ww, wh))
color = (int(r), int(g), int(b))
im = Image.open(path).convert('RGB')
W, H = im.size
px = im.load()
def black(x, y): return px[x, y] == (0, 0, 0)
frame_y = next(y for y in range(H) if any(black(x, y) for x in range(W)))
runs, x = [], 0
while x < W:
    if black(x, frame_y):
        start = x
        while x < W and black(x, frame_y): x += 1
        runs.append((start, x - start))
    x += 1
def fail(msg):
    print(msg, 'runs', runs, 'size', im.size); sys.exit(1)
if len(runs) != want_tiles: fail('tiles %d, want %d' % (len(runs), want_tiles))
for start, length in runs:
    if length != pw + 2: fail('tile width %d, want %d' % (length, pw + 2))
    for y in range(frame_y, frame_y + ph + 2):
        if not (black(start, y) and black(start + pw + 1, y)): fail('frame side at y %d' % y)
x0, y0 = runs[0][0] + 1, frame_y + 1
found = 0
for y in range(ph):
    for x in range(pw):
        if px[x0 + x, y0 + y] != color: continue
        inside = l - 2 <= x <= l + w + 1 and t - 2 <= y <= t + h + 1
        deep = l + 2 <= x <= l + w - 3 and t + 2 <= y <= t + h - 3
        if not inside or deep: fail('detection colour off the outline at %d,%d' % (x, y))
        found += 1
if found == 0: fail('no detection outline in the first tile')
if ww > 0:
    x1 = runs[1][0] + 1
    marks = sum(1 for y in range(wt - 1, wt + wh + 1) for x in range(wl - 1, wl + ww + 1)
                if px[x1 + x, y0 + y] != (255, 255, 255))
    if marks == 0: fail('no word box in the second tile')
elif len(runs) > 1:
    x1 = runs[1][0] + 1
    if any(px[x1 + x, y0 + y] != (255, 255, 255) for y in range(ph) for x in range(pw)):
        fail('marks in the second tile without words')
)PY";

using box_testing::MakeBox;

DetectionBox Detection(int left, int top, int width, int height) {
  DetectionBox d;
  *d.mutable_box() = MakeBox(left, top, width, height);
  return d;
}

// A nullopt top leaves the line without a box, which is not the same as a box at top 0.
LineBox Line(const std::string& text, std::optional<int> top, float confidence) {
  LineBox line;
  line.set_utf8_string(text);
  line.set_confidence(confidence);
  if (top) *line.mutable_box() = MakeBox(5, *top, 50, 12);
  return line;
}

// One word box at (30, 50) 40 x 14.
LineBox LineWithWord() {
  // The tile test spells out this word box again to tell the script where to look, so the two must
  // change together.
  LineBox line = Line("word", 50, 0.75f);
  *line.add_words()->mutable_box() = MakeBox(30, 50, 40, 14);
  return line;
}

// Gives each test an empty directory as the debug image directory, an engine made through the
// registry, and a white 32-bit page. TestEngine has no DebugOutput of its own, so the calls run
// the base class's code.
class DebugOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so this must be a writable array and not a pointer to
    // a literal.
    char pattern[] = "/tmp/ocr_engine_debug_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The flag is global to the process; TearDown changes it again so that later tests do not
    // write into a removed directory.
    FLAGS_debug_image_dir = dir_;
    OcrEngineSettings settings;
    settings.set_engine_name("TestEngine");
    engine_ = OcrEngine::Create(settings);
    ASSERT_NE(engine_, nullptr);
    page_.reset(pixCreate(kPageWidth, kPageHeight, 32));
    // Setting all bits makes the page white, the colour the script takes for blank paper.
    pixSetAll(page_.get());
  }
  void TearDown() override {
    FLAGS_debug_image_dir = "";
    fs::remove_all(dir_);
  }
  // Names come without the directory and in no fixed order, which is enough for tests that expect
  // one file or none.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
    return names;
  }
  // Runs kCheckScript on `file`; `word` is the word box of the second tile to
  // look for (width 0: none).
  void CheckImage(const std::string& file, int want_tiles, const BoundingBox& detection,
                  const std::string& rgb, const BoundingBox& word = BoundingBox()) {
    const std::string path = dir_ + "/" + file;
    // Makes sure the file is a well-formed PNG before its pixels are judged. system() also returns
    // non-zero if the tool cannot be run, so a missing tool fails the test.
    EXPECT_EQ(system(("pngcheck -q " + path + " > /dev/null").c_str()), 0);
    const std::string script = dir_ + "/check.py";
    // The temporary stream is closed at the end of this statement, so the whole script is on disk
    // before Python starts.
    std::ofstream(script) << kCheckScript;
    std::string command = "/usr/bin/python3 " + script + " " + path;
    // The order must match the script's unpacking of sys.argv: page size, detection box, number of
    // tiles, colour, word box.
    for (int v : {kPageWidth, kPageHeight, detection.left(), detection.top(), detection.width(),
                  detection.height(), want_tiles}) {
      command += " " + std::to_string(v);
    }
    // One string holding three numbers; the shell splits it into the three colour arguments.
    command += " " + rgb;
    for (int v : {word.left(), word.top(), word.width(), word.height()}) {
      command += " " + std::to_string(v);
    }
    EXPECT_EQ(system(command.c_str()), 0) << command;
    // The script lies beside the images, so it is removed to keep it out of a later Files() call.
    fs::remove(script);
  }

  std::string dir_;
  std::unique_ptr<OcrEngine> engine_;
  PixPtr page_;
};

// The first tile shows the detections and the second the words; a line that belongs to a block
// adds a third tile.
TEST_F(DebugOutputTest, TilesDetectionsWordsAndLineGroups) {
  const std::vector<DetectionBox> detections = {Detection(20, 15, 60, 30)};
  struct Case {
    const char* name;
    std::vector<LineBox> lines;
    // Empty selects the overload without colours, which must draw in red.
    std::vector<uint32_t> colors;
    int want_tiles;
    const char* rgb;
  };
  LineBox grouped = LineWithWord();
  grouped.set_index_in_block(0);
  grouped.set_block_index(2);
  // The colour has red in its top byte, then green, blue and alpha, so 0x00FF0000 is green, "0 255
  // 0" for the script.
  const Case cases[] = {
      {"words, red detections", {LineWithWord()}, {}, 2, "255 0 0"},
      {"a line of a block adds the line groups", {grouped}, {}, 3, "255 0 0"},
      {"one colour per detection", {LineWithWord()}, {0x00FF0000}, 2, "0 255 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case so that Files() sees this case's dump alone. The number in the file
    // name goes on regardless.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    if (c.colors.empty()) {
      engine_->DebugOutput(page_.get(), detections, c.lines);
    } else {
      engine_->DebugOutput(page_.get(), detections, c.colors, c.lines, "");
    }
    const std::string file = DumpName(dumps_so_far++);
    ASSERT_EQ(Files(), std::vector<std::string>{file});
    // For the detection at (20, 15), 60 x 30, the script accepts its colour in columns 18 to 81
    // and rows 13 to 46, but not in the interior of columns 22 to 77 and rows 17 to 42.
    CheckImage(file, c.want_tiles, detections[0].box(), c.rgb, MakeBox(30, 50, 40, 14));
  }
}

// The first line has a box but no words, the second neither words nor box. No word box is passed
// to CheckImage, so the script demands that the second tile be entirely white.
TEST_F(DebugOutputTest, LinesWithoutWordsOrBoxesDrawNothingOfTheirOwn) {
  // An 8-bit page: every tile still comes out at 32 bits.
  PixPtr grey(pixCreate(kPageWidth, kPageHeight, 8));
  pixSetAll(grey.get());
  const std::vector<DetectionBox> detections = {Detection(10, 10, 30, 20)};
  engine_->DebugOutput(grey.get(), detections, {Line("no words", 40, 0.5f), Line("", {}, 0)});
  const std::string file = DumpName(dumps_so_far++);
  ASSERT_EQ(Files(), std::vector<std::string>{file});
  CheckImage(file, 2, detections[0].box(), "255 0 0");
}

// The line without a box comes first, ahead of top 10. The three lines at top 30 are ordered by
// their logged text, so 'a' with 0.000000 precedes 'a' with 1.000000 although it was passed later,
// and 'b' follows both.
TEST_F(DebugOutputTest, LogsLinesSortedByTopThenText) {
  // The level outlasts the test, so it is set back to 0 right after the call.
  base_logging::SetVerboseLevel(1);
  android_log::Clear();
  engine_->DebugOutput(page_.get(), {},
                       {Line("b", 30, 0.5f), Line("z", 10, 0.25f), Line("a", 30, 1.0f),
                        Line("m", std::nullopt, 0.125f), Line("a", 30, 0.0f)});
  // This call writes an image too; the test does not look at it, but the number is used up.
  ++dumps_so_far;
  base_logging::SetVerboseLevel(0);
  std::vector<std::string> logged;
  for (const android_log::Record& r : android_log::Records()) {
    // Keeps the record from "Line : " on, dropping whatever stands before it, and skips records
    // without that text.
    const size_t at = r.text.find("Line : ");
    if (at == std::string::npos) continue;
    std::string text = r.text.substr(at);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    logged.push_back(text);
  }
  // Equal tops go by the whole text, confidence included.
  const std::vector<std::string> want = {"Line : 'm' conf=0.125000", "Line : 'z' conf=0.250000",
                                         "Line : 'a' conf=0.000000", "Line : 'a' conf=1.000000",
                                         "Line : 'b' conf=0.500000"};
  EXPECT_EQ(logged, want);
}

TEST_F(DebugOutputTest, PathGetsNothingWhenEncodingFails) {
  // The library has no image encoder: nothing may be written to the path
  // (no empty file), nothing goes to the debug directory, and the call
  // returns after an ERROR line.
  android_log::Clear();
  // The path lies inside the debug directory, so the empty Files() below covers both places.
  const std::string path = dir_ + "/out.png";
  engine_->DebugOutput(page_.get(), {Detection(20, 15, 60, 30)}, {}, {LineWithWord()}, path);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(ErrorLines().size(), 1u);
}

// Two detections with one colour must fail the check. The parentheses are escaped because the
// expected message is a regular expression. The call dies in a child process, so dumps_so_far is
// not advanced.
TEST_F(DebugOutputTest, ColourListOfTheWrongLengthDies) {
  const std::vector<DetectionBox> detections = {Detection(1, 1, 5, 5), Detection(9, 9, 5, 5)};
  EXPECT_DEATH(engine_->DebugOutput(page_.get(), detections, {0xFF000000}, {}, ""),
               "detection_colors.size\\(\\) == detections.size\\(\\)");
}

}  // namespace
}  // namespace scene
}  // namespace ocr
