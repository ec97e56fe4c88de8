/*
 * Tests line recognition from the labels file to the final boxes, with a fake model in place of a
 * real backend. The fixture gives each test a temporary directory for its labels file and points
 * the data directory flag at it. A test writes the labels first, since the recognizer reads them
 * in its constructor, then runs boxes cut from one synthetic page. Because the fake model's scores
 * follow directly from the ink, the expected text, sizes and coordinates can be worked out by
 * hand.
 */
#include "ocr/scene/recognition/mobile_lstm_recognizer.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "leptonica/allheaders.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/recognition/testing/error_lines.h"
#include "ocr/scene/utils/data_dirs.h"

namespace ocr {
namespace scene {
namespace {

using testing::ErrorLines;

// A model that reads a column as "a" when it holds ink and as the blank
// otherwise, remembering the sizes of the lines it was given.
class InkColumnRecognizer : public MobileLstmRecognizer {
 public:
  using MobileLstmRecognizer::MobileLstmRecognizer;
  // Produces one step per pixel column, so a step number is also an x position in the scaled line.
  // Ink is class 1, which is why the recognition tests put "a" on the second line of the labels
  // file.
  util::Status ClassifyLines(const Pixa* lines, std::vector<StepScores>* scores) override {
    const int classes = static_cast<int>(model().labels.size());
    for (int i = 0; i < pixaGetCount(const_cast<Pixa*>(lines)); ++i) {
      // The clone adds a reference that PixPtr drops again, so the caller's array keeps its image.
      PixPtr pix(pixaGetPix(const_cast<Pixa*>(lines), i, L_CLONE));
      sizes.push_back(
          {static_cast<int>(pixGetWidth(pix.get())), static_cast<int>(pixGetHeight(pix.get()))});
      EXPECT_EQ(pixGetDepth(pix.get()), 8);
      StepScores line;
      for (int x = 0; x < static_cast<int>(pixGetWidth(pix.get())); ++x) {
        bool ink = false;
        for (int y = 0; y < static_cast<int>(pixGetHeight(pix.get())); ++y) {
          l_uint32 v;
          pixGetPixel(pix.get(), x, y, &v);
          ink |= v < 128;
        }
        std::vector<float> step(classes, 0.0f);
        step[ink ? 1 : model().blank_class] = 0.9f;
        line.push_back(step);
      }
      scores->push_back(line);
    }
    // Acts after the scores are written, like a caller switching processing off during the run.
    // The recognizer notices at its next check.
    if (disable_after_run) SetEnableProcessing(false);
    return status;
  }
  // Width and height of each line seen, accumulated over all runs of this recognizer.
  std::vector<std::vector<int>> sizes;
  // Returned even though the scores have been filled in, which lets a test combine usable scores
  // with a failed run.
  util::Status status;
  bool disable_after_run = false;
};

class MobileLstmRecognizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name into its argument, so this has to be a writable array.
    char tmpl[] = "/tmp/line_rec_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    FLAGS_word_segmenter_data_dir = dir_;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void WriteLabels(const std::string& contents) {
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // recognizer opens it. Binary mode keeps the line breaks as given.
    std::ofstream(dir_ + "/labels.txt", std::ios::binary) << contents;
  }
  // The inner settings travel as serialized bytes inside the envelope, the form Init parses. With
  // the default height of 40, a box 20 pixels high is scaled by 2.
  WordRecognizerSettings Settings(int line_height = 40) {
    TesselLstmRecognizerSettings s;
    s.set_model_name("DATADIR/labels.txt");
    s.set_line_height(line_height);
    s.set_word_confidence_gain(0);
    WordRecognizerSettings envelope;
    envelope.set_recognizer_name("InkColumnRecognizer");
    envelope.set_settings(s.SerializeAsString());
    return envelope;
  }

  std::string dir_;
};

TEST_F(MobileLstmRecognizerTest, LabelsFile) {
  struct Case {
    const char* name;
    const char* contents;
    bool initialized;
    int classes;  // with the appended blank
  };
  // The first two files both give four labels plus the blank, so 5 classes: a final line break
  // adds none. Rows that fail leave `classes` unused.
  const std::vector<Case> cases = {
      {"final line break", " \na\nb\n#\n", true, 5},
      {"no final line break", " \na\nb\n#", true, 5},
      {"first label not the space", "a\n \nb\n", false, 0},
      {"blank first", "_\n \na\n", false, 0},
      {"empty file", "", false, 0},
  };
  for (const Case& c : cases) {
    WriteLabels(c.contents);
    // Has to exist before the recognizer, whose constructor does the logging.
    ErrorLines errors;
    InkColumnRecognizer r(Settings(), nullptr);
    EXPECT_EQ(r.IsInitialized(), c.initialized) << c.name;
    if (!c.initialized) {
      ASSERT_EQ(errors.lines.size(), 1u) << c.name;
      EXPECT_EQ(errors.lines[0],
                "Labels file must start with the space label: " + dir_ + "/labels.txt");
      continue;
    }
    EXPECT_EQ(static_cast<int>(r.model().labels.size()), c.classes) << c.name;
    EXPECT_EQ(r.model().labels.back(), "_");
    EXPECT_EQ(r.model().blank_class, c.classes - 1);
    EXPECT_EQ(r.model().space_class, 0);
    EXPECT_EQ(r.model().codes[1], 'a');
  }
  // With the file gone, the settings still parse and Init gets as far as loading the labels.
  std::filesystem::remove(dir_ + "/labels.txt");
  ErrorLines errors;
  InkColumnRecognizer missing(Settings(), nullptr);
  EXPECT_FALSE(missing.IsInitialized());
  ASSERT_EQ(errors.lines.size(), 1u);
  EXPECT_EQ(errors.lines[0], "Failed to load " + dir_ + "/labels.txt");

  WordRecognizerSettings bad;
  // These bytes are not a valid message, so Init stops before it looks for a labels file.
  bad.set_settings("\xff\xff");
  ErrorLines parse_errors;
  InkColumnRecognizer unparsed(bad, nullptr);
  EXPECT_FALSE(unparsed.IsInitialized());
  ASSERT_EQ(parse_errors.lines.size(), 1u);
  EXPECT_EQ(parse_errors.lines[0], "Failed to parse settings.");
}

// A white 200 x 60 page with ink in columns 60..69, rows 25..34.
PixPtr Page() {
  Pix* pix = pixCreate(200, 60, 8);
  // A new image starts out as zeros, which is black at 8 bits, so the page has to be painted white
  // first.
  pixSetAllArbitrary(pix, 255);
  for (int y = 25; y < 35; ++y) {
    for (int x = 60; x < 70; ++x) pixSetPixel(pix, x, y, 0);
  }
  return PixPtr(pix);
}

// Repeated-character widths come with the model: a width that is no number
// or a character the labels lack is a fatal check, named once.
TEST_F(MobileLstmRecognizerTest, FatalChecksNameTheFailedCheckOnce) {
  WriteLabels(" \na\n");
  // The patterns are regular expressions, hence the escaped dots and brackets. The closing line
  // break lets nothing follow the expected text. "a:wide" fails on the number; "q:2" has a good
  // number but no matching label.
  const std::pair<const char*, const char*> cases[] = {
      {"a:wide", "strings::safe_strtof\\(char_width_pair\\.second, &width\\) \n"},
      {"q:2", "jt != class_labels_\\.end\\(\\) Invalid repeated char q\n"},
  };
  for (const auto& [widths, text] : cases) {
    WordRecognizerSettings envelope = Settings();
    // Settings() returns the inner message already serialized, so it is unpacked, extended and
    // packed again.
    TesselLstmRecognizerSettings s;
    ASSERT_TRUE(s.ParseFromString(envelope.settings()));
    s.set_param_9(widths);
    envelope.set_settings(s.SerializeAsString());
    // The constructor runs in a child process, so its abort does not end the test.
    EXPECT_DEATH(InkColumnRecognizer(envelope, nullptr),
                 std::string("mobile_lstm_recognizer\\.cc:[0-9]+ Check failed: ") + text)
        << widths;
  }
}

TEST_F(MobileLstmRecognizerTest, RecognizeScalesAndMapsBack) {
  WriteLabels(" \na\n#\n");
  InkColumnRecognizer r(Settings(40), nullptr);
  ASSERT_TRUE(r.IsInitialized());
  PixPtr page = Page();
  // At scale 2 the ink columns 60..69 land in columns 60..79 of the cut line, as (60 - 30) * 2 =
  // 60.
  BoxPtr box(boxCreate(30, 20, 100, 20));
  std::vector<LineBox> results;
  ASSERT_TRUE(
      r.Recognize(page.get(), nullptr, box.get(), nullptr, 5, false, nullptr, nullptr, &results)
          .ok());
  // The 20-pixel box became a 40-pixel line, 200 wide.
  ASSERT_EQ(r.sizes.size(), 1u);
  EXPECT_EQ(r.sizes[0], (std::vector<int>{200, 40}));
  ASSERT_EQ(results.size(), 1u);
  const LineBox& line = results[0];
  EXPECT_EQ(line.utf8_string(), "a");
  // The scaled box (60, 40, 200, 40) times 0.5 gives back the box that was passed in.
  EXPECT_EQ(line.box().left(), 30);
  EXPECT_EQ(line.box().top(), 20);
  EXPECT_EQ(line.box().width(), 100);
  EXPECT_EQ(line.box().height(), 20);
  ASSERT_EQ(line.words_size(), 1);
  // The lone glyph starts the line and ends where the ink ends.
  EXPECT_EQ(line.words(0).box().left(), 30);
  // The ink stops before column 80 of the line, which is 30 + 80 / 2 = 70 on the page. One pixel
  // of tolerance allows for the resampled edge.
  EXPECT_NEAR(line.words(0).box().left() + line.words(0).box().width(), 70, 1);
  EXPECT_GT(line.confidence(), 0);
  EXPECT_LT(line.confidence(), 1);

  // A box without height or width is refused, not scaled without bound.
  for (Box* created : {boxCreate(30, 20, 100, 0), boxCreate(30, 20, 0, 20)}) {
    BoxPtr flat(created);
    util::Status s =
        r.Recognize(page.get(), nullptr, flat.get(), nullptr, 5, false, nullptr, nullptr, &results);
    // 3 is INVALID_ARGUMENT.
    EXPECT_EQ(s.code(), 3);
  }
  // A box wholly outside the page leaves nothing to read.
  BoxPtr outside(boxCreate(500, 500, 10, 10));
  // This box passes the size check and is refused only when clipping it to the page leaves no
  // region.
  EXPECT_EQ(
      r.Recognize(page.get(), nullptr, outside.get(), nullptr, 5, false, nullptr, nullptr, &results)
          .code(),
      3);

  // A failed model run comes back unchanged; switching processing off
  // cancels.
  r.status = util::Status(util::error::INTERNAL, "model");
  EXPECT_EQ(
      r.Recognize(page.get(), nullptr, box.get(), nullptr, 5, false, nullptr, nullptr, &results)
          .code(),
      13);
  // The failure has to be cleared first, since a bad model status is returned before the
  // processing switch is read.
  r.status = util::Status();
  r.disable_after_run = true;
  EXPECT_EQ(
      r.Recognize(page.get(), nullptr, box.get(), nullptr, 5, false, nullptr, nullptr, &results)
          .code(),
      1);

  // A line without ink has confidence 0: OK and no result.
  r.disable_after_run = false;
  // The previous run left processing switched off, and it stays off until enabled again.
  r.SetEnableProcessing(true);
  BoxPtr blank(boxCreate(100, 0, 50, 20));
  ASSERT_TRUE(
      r.Recognize(page.get(), nullptr, blank.get(), nullptr, 5, false, nullptr, nullptr, &results)
          .ok());
  // The failed calls above returned without touching `results`, which still held the line from the
  // first call. Finding it empty shows that old results are replaced, not added to.
  EXPECT_TRUE(results.empty());
}

TEST_F(MobileLstmRecognizerTest, BatchLeavesOutUnusableLines) {
  WriteLabels(" \na\n#\n");
  InkColumnRecognizer r(Settings(40), nullptr);
  ASSERT_TRUE(r.IsInitialized());
  PixPtr page = Page();
  std::vector<Pix*> images = {page.get(), page.get(), page.get()};
  // The unusable box sits in the middle, so a mix-up between batch positions and input positions
  // would show in the third result.
  const BoxPtr lines[] = {BoxPtr(boxCreate(30, 20, 100, 20)), BoxPtr(boxCreate(0, 0, 10, 0)),
                          BoxPtr(boxCreate(50, 20, 40, 20))};
  std::vector<Box*> boxes = {lines[0].get(), lines[1].get(), lines[2].get()};
  std::vector<std::vector<LineBox>> results;
  ASSERT_TRUE(r.RecognizeBatch(&images, nullptr, &boxes, 5, nullptr, nullptr, &results).ok());
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(r.sizes.size(), 2u);  // one model run for the two usable lines
  ASSERT_EQ(results[0].size(), 1u);
  EXPECT_EQ(results[0][0].box().left(), 30);
  EXPECT_TRUE(results[1].empty());
  ASSERT_EQ(results[2].size(), 1u);
  // The third input was the second line in the model run; its own left edge shows that the scores
  // came back to the right entry.
  EXPECT_EQ(results[2][0].box().left(), 50);
  EXPECT_EQ(results[2][0].utf8_string(), "a");

  std::vector<Box*> short_list;
  // Three images against no boxes is refused before any line is prepared.
  EXPECT_EQ(r.RecognizeBatch(&images, nullptr, &short_list, 5, nullptr, nullptr, &results).code(),
            3);
}

TEST_F(MobileLstmRecognizerTest, VerticalBatchLine) {
  WriteLabels(" \na\n#\n");
  TesselLstmRecognizerSettings s;
  s.set_model_name("DATADIR/labels.txt");
  s.set_line_height(10);
  s.set_vertical_lines(true);
  s.set_vertical_aspect_ratio(2.0f);
  WordRecognizerSettings envelope;
  envelope.set_settings(s.SerializeAsString());
  InkColumnRecognizer r(envelope, nullptr);
  ASSERT_TRUE(r.IsInitialized());
  PixPtr page = Page();
  std::vector<Pix*> images = {page.get()};
  // 60 > 2 * 20 makes the line vertical. The cut is 10 x 30 before the turn.
  BoxPtr tall(boxCreate(60, 0, 20, 60));  // three times as tall as wide
  std::vector<Box*> boxes = {tall.get()};
  std::vector<std::vector<LineBox>> results;
  ASSERT_TRUE(r.RecognizeBatch(&images, nullptr, &boxes, 5, nullptr, nullptr, &results).ok());
  // Scaled by its width (10 / 20) and turned: 30 wide, 10 high.
  ASSERT_EQ(r.sizes.size(), 1u);
  EXPECT_EQ(r.sizes[0], (std::vector<int>{30, 10}));
  ASSERT_EQ(results[0].size(), 1u);
  // The result is in upright page coordinates, although the model saw the line turned.
  EXPECT_EQ(results[0][0].box().width(), 20);
  EXPECT_EQ(results[0][0].box().height(), 60);
}

TEST_F(MobileLstmRecognizerTest, DebugTextDumpsLines) {
  WriteLabels(" \na\n#\n");
  InkColumnRecognizer r(Settings(40), nullptr);
  PixPtr page = Page();
  const std::string dumps = dir_ + "/dumps";
  std::filesystem::create_directory(dumps);
  FLAGS_debug_image_dir = dumps;
  struct Case {
    const char* debug_text;
    int box_x;  // 100: a line without ink, so without a result
    int dumped;
  };
  // "*" dumps even without a result, because the line box itself is still drawn. "a" matches the
  // recognized text, while "b" and the empty string dump nothing.
  const std::vector<Case> cases = {{"", 30, 0}, {"*", 100, 1}, {"a", 30, 1}, {"b", 30, 0}};
  for (const Case& c : cases) {
    // Cleared for each case so that the count below covers one call.
    for (const auto& f : std::filesystem::directory_iterator(dumps)) std::filesystem::remove(f);
    FLAGS_lstm_debug_text = c.debug_text;
    BoxPtr box(boxCreate(c.box_x, 20, 60, 20));
    std::vector<LineBox> results;
    ASSERT_TRUE(
        r.Recognize(page.get(), nullptr, box.get(), nullptr, 5, false, nullptr, nullptr, &results)
            .ok());
    int files = 0;
    for (const auto& f : std::filesystem::directory_iterator(dumps)) files += f.is_regular_file();
    EXPECT_EQ(files, c.dumped) << c.debug_text;
  }
  // The flags are global to the process, so they are reset for tests that run later.
  FLAGS_lstm_debug_text = "";
  FLAGS_debug_image_dir = "";
}

}  // namespace
}  // namespace scene
}  // namespace ocr
