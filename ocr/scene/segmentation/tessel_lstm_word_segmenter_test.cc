/*
 * Checks the LSTM word segmenter, from its curve analysis up to whole batches. FindExtrema is
 * tested on plain vectors; the other tests share a fixture that writes a small gap-detecting model
 * into a temporary directory and points the data directory flag there. Settings start as text,
 * become binary in Encode and reach the segmenter in an envelope or through the default settings
 * file. The flag is global, so the fixture puts it back after each test.
 */
#include "ocr/scene/segmentation/tessel_lstm_word_segmenter.h"

#include <leptonica/allheaders.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "gtest/gtest.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/segmentation/testing/tessel_test_models.h"
#include "ocr/scene/segmentation/word_segmenter_factory.h"
#include "ocr/scene/testing/text_render.h"
#include "ocr/scene/utils/data_dirs.h"
#include "ocr/scene/utils/quant_util.h"

namespace ocr {
namespace scene {
namespace {

using Extremum = TesselLstmWordSegmenter::Extremum;
using Kind = TesselLstmWordSegmenter::ExtremumKind;

// protoc --encode: the form configuration files hold.
std::string Encode(const std::string& type, const std::string& text, const std::string& dir) {
  // The names are fixed, so two calls must not use one directory at the same time. Both files are
  // removed before returning, which the fixture's rmdir relies on.
  const std::string in = dir + "/in.txt", out = dir + "/out.bin";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before protoc reads it.
  std::ofstream(in) << text;
  const std::string command =
      std::string(CALYRA_PROTOC) + " --encode=ocr.scene." + type + " -I" + OCR_PROTO_ROOT + " " +
      OCR_PROTO_ROOT + "/ocr/scene/proto/word_segmenter_portable.proto < " + in + " > " + out;
  CHECK_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream bin(out, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(bin)), std::istreambuf_iterator<char>());
  std::remove(in.c_str());
  std::remove(out.c_str());
  return bytes;
}

class TesselLstmWordSegmenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char templ[] = "/tmp/tessel_seg_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    saved_dir_ = FLAGS_word_segmenter_data_dir;
    FLAGS_word_segmenter_data_dir = dir_;
    std::string model;
    ASSERT_TRUE(testing::GapDetectorModel(32).SerializeToString(&model));
    std::ofstream(dir_ + "/gap.pb", std::ios::binary) << model;
  }
  void TearDown() override {
    FLAGS_word_segmenter_data_dir = saved_dir_;
    // rmdir removes only an empty directory, so the files go first. Where a test wrote no settings
    // file, its remove fails and the result is ignored.
    for (const char* f : {"/gap.pb", "/tessel_lstm_segmenter_1.0.cfg"}) {
      std::remove((dir_ + f).c_str());
    }
    rmdir(dir_.c_str());
  }

  // The graph path depends on DATADIR resolving to the flag's directory, where SetUp wrote gap.pb.
  // `break_class` goes in unchecked, so a test can ask for a class the model lacks.
  std::string SettingsText(bool quantize, int break_class = 0) const {
    return std::string("lstm_client_settings { graph_file: \"DATADIR/gap.pb\" use_quantization: ") +
           (quantize ? "true" : "false") + " } breakpoint_class: " + std::to_string(break_class) +
           " min_confidence: 0.5";
  }

  WordSegmenterSettings Envelope(const std::string& text) const {
    WordSegmenterSettings envelope;
    envelope.set_segmenter_name("TesselLstmWordSegmenter");
    envelope.set_segmenter_settings(Encode("TesselLstmWordSegmenterSettings", text, dir_));
    return envelope;
  }

  std::string dir_;
  std::string saved_dir_;
};

TEST(FindExtremaTest, Curves) {
  struct Case {
    std::vector<float> curve;
    std::vector<float> peak_centres;
  };
  // A centre is the mean of the plateau's first and last index: the 0.9 values at 4 and 5 give
  // 4.5, and a plateau at the very start gives (0 + 1) / 2 = 0.5. Constant, single-value and empty
  // curves have no maximum.
  const Case cases[] = {
      {{0.05f, 0.3f, 0.3f, 0.3f, 0.1f, 0.5f}, {2.0f}},
      {{0.1f, 0.2f, 0.3f}, {2.0f}},
      {{0.9f, 0.9f, 0.5f, 0.2f}, {0.5f}},
      {{0.4f, 0.4f, 0.4f}, {}},
      {{}, {}},
      {{0.7f}, {}},
      {{0.1f, 0.8f, 0.1f, 0.1f, 0.9f, 0.9f, 0.2f}, {1.0f, 4.5f}},
  };
  for (const Case& c : cases) {
    std::vector<float> centres;
    const std::vector<Extremum> extrema = TesselLstmWordSegmenter::FindExtrema(c.curve);
    for (size_t i = 0; i < extrema.size(); ++i) {
      if (extrema[i].kind == Kind::kMaximum) centres.push_back(extrema[i].centre);
      // Maxima and minima alternate.
      if (i > 0 && extrema[i].kind != Kind::kFlat) {
        EXPECT_NE(extrema[i].kind, extrema[i - 1].kind);
      }
    }
    EXPECT_EQ(centres, c.peak_centres) << ::testing::PrintToString(c.curve);
  }
  // The first case again, now for the plateau's bounds. Extremum 0 is the low start, so the
  // plateau is extremum 1; `last` is inclusive, hence 3.
  const std::vector<Extremum> e =
      TesselLstmWordSegmenter::FindExtrema({0.05f, 0.3f, 0.3f, 0.3f, 0.1f, 0.5f});
  ASSERT_GE(e.size(), 2u);
  EXPECT_EQ(e[1].first, 1);
  EXPECT_EQ(e[1].last, 3);
  EXPECT_EQ(e[1].value, 0.3f);
  EXPECT_EQ(TesselLstmWordSegmenter::FindExtrema({0.4f, 0.4f})[0].kind, Kind::kFlat);
}

// An evenly white image gives no break score peak above the threshold, so just the box ends
// remain: 10 and 10 + 90 = 100.
TEST_F(TesselLstmWordSegmenterTest, BlankWordGetsItsBoxEnds) {
  std::unique_ptr<WordSegmenter> seg(GetWordSegmenterFromSettings(Envelope(SettingsText(false))));
  ASSERT_NE(seg, nullptr);
  EXPECT_TRUE(seg->has_threshold());
  EXPECT_FLOAT_EQ(seg->GetThreshold(), 0.5f);
  PixPtr pix(pixCreate(120, 40, 8));
  pixSetAll(pix.get());
  BoxPtr box(boxCreate(10, 4, 90, 32));
  std::vector<Breakpoint> bps;
  EXPECT_TRUE(seg->Segment(pix.get(), nullptr, box.get(), &bps));
  ASSERT_EQ(bps.size(), 2u);
  EXPECT_EQ(bps[0].x(), 10.0f);
  EXPECT_EQ(bps[1].x(), 100.0f);
  for (const Breakpoint& b : bps) {
    EXPECT_EQ(b.confidence(), 1.0f);
    EXPECT_EQ(b.segmenter_name(), "TesselLstmWordSegmenter");
  }
}

TEST_F(TesselLstmWordSegmenterTest, BreakpointsFallInTheGapsOfRenderedWords) {
  auto renderer = testing::TextRenderer::Open(testing::kDejaVuSansPath, 40);
  ASSERT_NE(renderer, nullptr);
  for (bool quantize : {false, true}) {
    if (quantize && !CpuHasSimd()) continue;
    std::unique_ptr<WordSegmenter> seg(
        GetWordSegmenterFromSettings(Envelope(SettingsText(quantize))));
    for (const char* word : {"HIMT", "LINK", "mud"}) {
      testing::RenderedLine line;
      PixPtr pix(renderer->RenderLine(word, 8, &line));
      ASSERT_NE(pix, nullptr);
      const testing::InkBox ink = line.ink;
      // The box adds 3 pixels left and right, so its right end is (ink.x - 3) + (ink.w + 6) =
      // ink.x + ink.w + 3, as expected of the last breakpoint below.
      BoxPtr box(boxCreate(ink.x - 3, ink.y - 2, ink.w + 6, ink.h + 4));
      std::vector<Breakpoint> bps;
      EXPECT_TRUE(seg->Segment(pix.get(), nullptr, box.get(), &bps));
      ASSERT_GE(bps.size(), 2u);
      EXPECT_EQ(bps.front().x(), static_cast<float>(ink.x - 3));
      EXPECT_EQ(bps.back().x(), static_cast<float>(ink.x + ink.w + 3));
      // Every inner breakpoint sits between two neighbouring glyphs' ink or
      // in a margin,
      // and every gap between glyphs gets one.
      std::vector<int> hits(line.glyphs.size(), 0);
      // Skips the first and last entries, which are the box ends. With no inner breakpoint the
      // loop does nothing, and the gap check further down fails instead.
      for (size_t i = 1; i + 1 < bps.size(); ++i) {
        const float x = bps[i].x();
        // The blank margins inside the box count as gaps too.
        const testing::InkBox& first = line.glyphs.front().ink;
        const testing::InkBox& last = line.glyphs.back().ink;
        bool in_gap = x <= first.x + 1 || x >= last.x + last.w - 1;
        for (size_t g = 0; g + 1 < line.glyphs.size(); ++g) {
          const testing::InkBox& a = line.glyphs[g].ink;
          const testing::InkBox& b = line.glyphs[g + 1].ink;
          // One pixel of overlap with the ink is tolerated on each side: with a at x 10 and 10
          // wide, and b starting at 24, breakpoints from 19 to 25 count for this gap.
          if (x >= a.x + a.w - 1 && x <= b.x + 1) {
            in_gap = true;
            ++hits[g];
          }
        }
        EXPECT_TRUE(in_gap) << word << " quantize " << quantize << ": breakpoint at " << x;
      }
      // There is one gap fewer than glyphs, so the last slot of `hits` stays 0 and is not checked.
      for (size_t g = 0; g + 1 < line.glyphs.size(); ++g) {
        EXPECT_GE(hits[g], 1) << word << " quantize " << quantize << ": gap after glyph " << g;
      }
      for (const Breakpoint& b : bps) EXPECT_EQ(b.segmenter_name(), "TesselLstmWordSegmenter");
    }
  }
}

TEST_F(TesselLstmWordSegmenterTest, DefaultSettingsComeFromTheDataDirectory) {
  WordSegmenterSettings bare;
  bare.set_segmenter_name("TesselLstmWordSegmenter");
  // EXPECT_DEATH runs the constructor in a child process, so this test goes on after the abort.
  // The pattern is the text of the segmenter's own check; rewording that check breaks this test.
  EXPECT_DEATH(TesselLstmWordSegmenter{bare},
               "file::GetContents\\(file::JoinPath\\(FLAGS_word_segmenter_data_dir, "
               "kDefaultSettingsFile\\), &settings_string, file::Defaults\\(\\)\\).ok\\(\\)");
  std::string missing;
  EXPECT_FALSE(CheckWordSegmenterSettings(bare, &missing));
  EXPECT_EQ(missing,
            "Cannot read word segmenter settings " + dir_ + "/tessel_lstm_segmenter_1.0.cfg");
  const std::string cfg = dir_ + "/tessel_lstm_segmenter_1.0.cfg";
  // Without the required break class the file does not parse.
  std::ofstream(cfg, std::ios::binary)
      << Encode("TesselLstmClientSettings", "graph_file: \"DATADIR/gap.pb\"", dir_);
  EXPECT_DEATH(TesselLstmWordSegmenter{bare}, "settings_.ParseFromString\\(settings_string\\)");
  // The factory refuses what the constructor stops on.
  std::string error;
  EXPECT_FALSE(CheckWordSegmenterSettings(bare, &error));
  EXPECT_EQ(error, "Damaged word segmenter settings: not TesselLstmWordSegmenterSettings");
  EXPECT_EQ(GetWordSegmenterFromSettings(bare), nullptr);
  std::ofstream(cfg, std::ios::binary)
      << Encode("TesselLstmWordSegmenterSettings", SettingsText(false), dir_);
  EXPECT_TRUE(CheckWordSegmenterSettings(bare, &error)) << error;
  TesselLstmWordSegmenter seg(bare);
  EXPECT_TRUE(seg.usable());
  seg.SetNumThreads(3);
  EXPECT_EQ(seg.GetNumThreads(), 3);
  seg.SetThreshold(0.25f);
  EXPECT_FLOAT_EQ(seg.GetThreshold(), 0.25f);
}

TEST_F(TesselLstmWordSegmenterTest, UnusableModelGivesFalseAndTheBoxEnds) {
  // Valid classes are 0 and 1, so 2 is the first out of range; none.pb is never written. Neither
  // case may abort the constructor.
  const std::string bad_class = SettingsText(false, 2);  // the model has 2 classes
  const std::string no_model =
      "lstm_client_settings { graph_file: \"DATADIR/none.pb\" } breakpoint_class: 0";
  for (const std::string& text : {bad_class, no_model}) {
    TesselLstmWordSegmenter seg(Envelope(text));
    EXPECT_FALSE(seg.usable());
    PixPtr pix(pixCreate(60, 30, 8));
    BoxPtr box(boxCreate(5, 0, 40, 30));
    std::vector<Breakpoint> bps;
    EXPECT_FALSE(seg.Segment(pix.get(), nullptr, box.get(), &bps)) << text;
    ASSERT_EQ(bps.size(), 2u);
    EXPECT_EQ(bps[0].x(), 5.0f);
    EXPECT_EQ(bps[1].x(), 45.0f);
  }
}

TEST_F(TesselLstmWordSegmenterTest, BatchesAndBadBoxes) {
  TesselLstmWordSegmenter seg(Envelope(SettingsText(false)));
  PixArrayPtr empty(pixaCreate(0));
  BoxaPtr no_boxes(boxaCreate(0));
  // The one element beforehand shows that a batch without images leaves the output alone instead
  // of emptying it.
  std::vector<std::vector<Breakpoint>> out(1);
  EXPECT_TRUE(seg.SegmentBatch(empty.get(), nullptr, no_boxes.get(), &out));
  EXPECT_EQ(out.size(), 1u);  // untouched
  PixArrayPtr pixa(pixaCreate(2));
  BoxaPtr boxa(boxaCreate(2));
  for (int i = 0; i < 2; ++i) {
    Pix* pix = pixCreate(50, 30, 32);  // converted to grey first
    pixSetAll(pix);
    // L_INSERT hands the image to the pixa, which frees it, so no PixPtr may own it as well.
    pixaAddPix(pixa.get(), pix, L_INSERT);
  }
  boxaAddBox(boxa.get(), boxCreate(0, 0, 50, 30), L_INSERT);
  boxaAddBox(boxa.get(), boxCreate(200, 200, 10, 10), L_INSERT);  // misses its image
  // One bad box makes the whole result false, yet the first word is still segmented and both words
  // get a list.
  EXPECT_FALSE(seg.SegmentBatch(pixa.get(), nullptr, boxa.get(), &out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].size(), 2u);
  ASSERT_EQ(out[1].size(), 2u);
  EXPECT_EQ(out[1][0].x(), 200.0f);
}

}  // namespace
}  // namespace scene
}  // namespace ocr
