/*
 * Tests the combined segmenter with scripted members, so that each expected list follows from the
 * merge rules alone and not from image content. Settings are written as text, encoded by protoc
 * and passed through the factory, which builds the combined segmenter and its members. Scripted
 * members look up their breakpoints by the x of the box and record each call in a list shared by
 * the whole process, which the cascade tests clear before each run they inspect. Results are
 * compared as short strings, and fatal checks with death tests.
 */
#include "ocr/scene/segmentation/combined_word_segmenter.h"

#include <leptonica/allheaders.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/vlog_is_on.h"
#include "gtest/gtest.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/segmentation/word_segmenter_factory.h"
#include "platform/android/log.h"

namespace ocr {
namespace scene {
namespace {

// Calls of the scripted members, "TAG@x" with the box's x, in order.
std::vector<std::string>& Calls() {
  // One list for the process, since the members are created inside the factory and a test has no
  // handle on them.
  static std::vector<std::string> calls;
  return calls;
}

// A member whose settings are a script: "TAG RESULT X=LIST X=LIST ...",
// where RESULT is "true" or "false" and LIST, for the box at x X, holds
// breakpoints "pos" or "pos:confidence" separated by commas. Boxes without
// a list get none.
class ScriptedWordSegmenter : public WordSegmenter {
 public:
  explicit ScriptedWordSegmenter(const WordSegmenterSettings& s) : WordSegmenter(s) {
    std::istringstream in(s.segmenter_settings());
    std::string result;
    in >> tag_ >> result;
    // Any word other than "true" makes Segment return false, which is how a script lets a cascade
    // go on to the next member.
    result_ = result == "true";
    std::string item;
    while (in >> item) {
      const size_t eq = item.find('=');
      // The key is the integer x of a box. Naming the same x twice in a script extends its list.
      std::vector<Breakpoint>& list = script_[std::atoi(item.substr(0, eq).c_str())];
      std::istringstream entries(item.substr(eq + 1));
      std::string entry;
      while (std::getline(entries, entry, ',')) {
        Breakpoint bp;
        const size_t colon = entry.find(':');
        bp.set_x(std::strtof(entry.substr(0, colon).c_str(), nullptr));
        // The confidence is set only when the script gives one. The merge treats an unscored
        // breakpoint differently from one scored 0, so the field has to stay unset otherwise.
        if (colon != std::string::npos) {
          bp.set_confidence(std::strtof(entry.substr(colon + 1).c_str(), nullptr));
        }
        list.push_back(bp);
      }
    }
  }
  bool Segment(const Pix* pix, const Pix* binary_pix, const Box* box,
               std::vector<Breakpoint>* breakpoints) override {
    // Choosing by x lets one script answer differently for each item of a batch, as long as the
    // boxes start at different x.
    const int x = GetBoxGeometry(box).x;
    Calls().push_back(tag_ + "@" + std::to_string(x));
    auto it = script_.find(x);
    *breakpoints = it != script_.end() ? it->second : std::vector<Breakpoint>();
    // The scripted result is independent of the list: "A true" reports success without finding
    // anything.
    return result_;
  }

 private:
  std::string tag_;
  bool result_ = false;
  std::map<int, std::vector<Breakpoint>> script_;
};
// Registration under the class name lets the combined segmenter's constructor make these members
// through the factory, like real ones.
REGISTER_WORD_SEGMENTER(ScriptedWordSegmenter,
                        "./ocr/scene/segmentation/combined_word_segmenter_test");

// A class whose factory cannot make it.
registration::Registrant<WordSegmenter, const WordSegmenterSettings&> null_registrant(
    "NullWordSegmenter", "./ocr/scene/segmentation/combined_word_segmenter_test",
    +[](const WordSegmenterSettings&) -> WordSegmenter* { return nullptr; });

// The binary form of a text-format message of the segmenter schema, made by
// protoc --encode: the form configuration files hold.
std::string Encode(const std::string& type, const std::string& text) {
  // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
  char dir[] = "/tmp/combined_segmenter_XXXXXX";
  CHECK(mkdtemp(dir) != nullptr);
  const std::string in = std::string(dir) + "/in.txt", out = std::string(dir) + "/out.bin";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before protoc reads it.
  std::ofstream(in) << text;
  const std::string command =
      std::string(CALYRA_PROTOC) + " --encode=ocr.scene." + type + " -I" + OCR_PROTO_ROOT + " " +
      OCR_PROTO_ROOT + "/ocr/scene/proto/word_segmenter_portable.proto < " + in + " > " + out;
  // A missing protoc or a mistake in the settings text stops the run here and prints the command,
  // instead of showing up later as an odd merge result.
  CHECK_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream bin(out, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(bin)), std::istreambuf_iterator<char>());
  // rmdir removes only an empty directory, so both files have to go first.
  std::remove(in.c_str());
  std::remove(out.c_str());
  rmdir(dir);
  return bytes;
}

// Settings are nested: the encoded combined settings travel as bytes inside an envelope that names
// the class to build.
WordSegmenterSettings Envelope(const std::string& combined_text) {
  WordSegmenterSettings envelope;
  envelope.set_segmenter_name("CombinedWordSegmenter");
  envelope.set_segmenter_settings(Encode("CombinedWordSegmenterSettings", combined_text));
  return envelope;
}

// The script goes unencoded into the member's settings bytes and sits inside a quoted string of
// the text format, so it must not contain a double quote. The closing newline lets calls be
// chained with + to give several members in order.
std::string Member(const std::string& script) {
  return "segmenters { segmenter_name: \"ScriptedWordSegmenter\" segmenter_settings: \"" + script +
         "\" }\n";
}

// Goes through the factory instead of the constructor, so the result can be null and is seen only
// as a WordSegmenter.
std::unique_ptr<WordSegmenter> Make(const std::string& combined_text) {
  return std::unique_ptr<WordSegmenter>(GetWordSegmenterFromSettings(Envelope(combined_text)));
}

// "pos" or "pos(confidence)" per breakpoint, for readable comparisons.
std::string Describe(const std::vector<Breakpoint>& bps) {
  std::string out;
  char buf[64];
  for (const Breakpoint& bp : bps) {
    // Separates an unscored cut from one scored zero: "20 " against "20(0) ". Each entry ends in a
    // space, which the expected strings must include.
    if (bp.has_confidence()) {
      std::snprintf(buf, sizeof(buf), "%g(%g) ", bp.x(), bp.confidence());
    } else {
      std::snprintf(buf, sizeof(buf), "%g ", bp.x());
    }
    out += buf;
  }
  return out;
}

// Searches everything recorded since the last Clear, so a test that relies on it has to clear the
// log first.
bool LoggedContaining(const std::string& text) {
  for (const android_log::Record& r : android_log::Records()) {
    if (r.text.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(CombinedWordSegmenterTest, Merge) {
  // Boxes are given as x, y, w, h, and all are 10 high, so min_breakpoint_dist 0.2 means 2 pixels
  // and max_gap_ratio 1 splits gaps wider than 10. For the gap from 0 to 40 the first cut falls at
  // 20 and the next, in the right half, at 30; the remaining 10 is not above the ratio.
  struct Case {
    const char* name;
    std::string settings;
    BoxGeometry box;
    std::string expected;
  } cases[] = {
      {"members without breakpoints: the box edges", Member("A true"), {10, 0, 50, 10}, "10 60 "},
      {"two scored: the stronger survives",
       "min_breakpoint_dist: 0.2\n" + Member("A true 0=20:0.3,21:0.9"),
       {0, 0, 50, 10},
       "21(0.9) "},
      {"a scored and a later unscored: the unscored",
       "min_breakpoint_dist: 0.2\n" + Member("A true 0=20:0.9,21"),
       {0, 0, 50, 10},
       "21 "},
      {"without reordering the earlier",
       "min_breakpoint_dist: 0.2 reorder_by_confidence: false\n" + Member("A true 0=20:0.9,21"),
       {0, 0, 50, 10},
       "20(0.9) "},
      {"an unscored and a later scored: the unscored",
       "min_breakpoint_dist: 0.2\n" + Member("A true 0=20,21:0.9"),
       {0, 0, 50, 10},
       "20 "},
      {"an unscored and a later scored, without reordering",
       "min_breakpoint_dist: 0.2 reorder_by_confidence: false\n" + Member("A true 0=20,21:0.9"),
       {0, 0, 50, 10},
       "20 "},
      {"three close, spread apart",
       "min_breakpoint_dist: 0.2 spread_crowded_breakpoints: true\n" + Member("A true 0=20,21,22"),
       {0, 0, 50, 10},
       "19 23 "},
      // The middle one goes and the outer two are not compared again.
      {"three close, not spread",
       "min_breakpoint_dist: 0.2\n" + Member("A true 0=20,21,22"),
       {0, 0, 50, 10},
       "20 22 "},
      {"a wide gap split twice",
       "max_gap_ratio: 1\n" + Member("A true 0=0,40"),
       {0, 0, 40, 10},
       "0 20(0) 30(0) 40 "},
      {"inserted cuts get the mean confidence",
       "max_gap_ratio: 1\n" + Member("A true 0=0:0.5,40:0.7"),
       {0, 0, 40, 10},
       "0(0.5) 20(0.6) 30(0.6) 40(0.7) "},
      {"near-duplicates within a pixel", Member("A true 0=10,10.5"), {0, 0, 50, 10}, "10 "},
      {"the threshold drops weak scored breakpoints",
       "threshold: 0.3\n" + Member("A true 0=5,20:0.3,30:0.31"),
       {0, 0, 50, 10},
       "5 30(0.31) "},
      {"members pooled in order",
       Member("A true 0=5,30") + Member("B true 0=20:0.5"),
       {0, 0, 50, 10},
       "5 20(0.5) 30 "},
      // Image 100 wide: the weaker breakpoint at the right edge is kept.
      {"image edge retained",
       "min_breakpoint_dist: 0.2 retain_edge_breakpoints: true\n" +
           Member("A true 0=98.5:0.9,100:0.1"),
       {0, 0, 100, 10},
       "100(0.1) "},
      {"image edge not retained",
       "min_breakpoint_dist: 0.2\n" + Member("A true 0=98.5:0.9,100:0.1"),
       {0, 0, 100, 10},
       "98.5(0.9) "},
      {"confidence from overlap",
       "min_breakpoint_dist: 0.2 confidence_from_overlap: true\n" +
           Member("A true 0=0,20,21,30,40"),
       {0, 0, 50, 10},
       "0 20(1) 30(0) 40 "},
  };
  // The width of 100 serves as the right image edge in the edge cases. The pixels do not matter,
  // since scripted members never read them.
  PixPtr pix(pixCreate(100, 10, 8));
  for (const Case& c : cases) {
    std::unique_ptr<WordSegmenter> segmenter = Make(c.settings);
    ASSERT_NE(segmenter, nullptr) << c.name;
    BoxPtr box(boxCreate(c.box.x, c.box.y, c.box.w, c.box.h));
    // Starts with two stale entries, so a Segment that failed to clear the list would show them in
    // the result.
    std::vector<Breakpoint> bps(2);
    EXPECT_TRUE(segmenter->Segment(pix.get(), nullptr, box.get(), &bps)) << c.name;
    EXPECT_EQ(Describe(bps), c.expected) << c.name;
  }
}

TEST(CombinedWordSegmenterTest, Cascade) {
  PixPtr pix(pixCreate(100, 10, 8));
  BoxPtr box(boxCreate(0, 0, 50, 10));
  const std::string members = Member("A true") + Member("B true 0=25");

  // A first member that succeeds ends the run, even without breakpoints.
  Calls().clear();
  std::vector<Breakpoint> bps;
  // The segmenter is a temporary that lives until the end of the statement; the call log and bps
  // outlast it.
  Make("cascade_segmenters: true\n" + members)->Segment(pix.get(), nullptr, box.get(), &bps);
  EXPECT_EQ(Calls(), std::vector<std::string>({"A@0"}));
  // A returned true with nothing found, so B and its cut at 25 are never reached and the merge
  // falls back to the box edges 0 and 50.
  EXPECT_EQ(Describe(bps), "0 50 ");
  Calls().clear();
  // Now A reports failure, so B runs and its single cut is the whole result; the edges are added
  // only to an empty pool.
  Make("cascade_segmenters: true\n" + Member("A false") + Member("B true 0=25"))
      ->Segment(pix.get(), nullptr, box.get(), &bps);
  EXPECT_EQ(Calls(), std::vector<std::string>({"A@0", "B@0"}));
  EXPECT_EQ(Describe(bps), "25 ");
  Calls().clear();
  // Without the cascade setting A's success does not stop the run, and both members are called.
  Make(members)->Segment(pix.get(), nullptr, box.get(), &bps);
  EXPECT_EQ(Calls(), std::vector<std::string>({"A@0", "B@0"}));

  // In a batch the second member sees only the items the first left empty.
  PixArrayPtr pixa(pixaCreate(3));
  BoxaPtr boxa(boxaCreate(3));
  // Three boxes with different x, so that the call log tells which item each call was for.
  for (int x : {10, 30, 50}) {
    pixaAddPix(pixa.get(), pixCreate(100, 10, 8), L_INSERT);
    boxaAddBox(boxa.get(), boxCreate(x, 0, 20, 10), L_INSERT);
  }
  // A knows only the box at 10 and B only those at 30 and 50, so in the cascade the items are
  // split between them without overlap.
  const std::string batch_members = Member("A true 10=12,28") + Member("B true 30=40 50=55,60");
  Calls().clear();
  std::vector<std::vector<Breakpoint>> lists(3);
  EXPECT_TRUE(Make("cascade_segmenters: true\n" + batch_members)
                  ->SegmentBatch(pixa.get(), nullptr, boxa.get(), &lists));
  // The scripted class does not override SegmentBatch, so this also expects the inherited one to
  // call Segment once per item, in order. A sees all three items before B gets the two left over.
  EXPECT_EQ(Calls(), std::vector<std::string>({"A@10", "A@30", "A@50", "B@30", "B@50"}));
  EXPECT_EQ(Describe(lists[0]), "12 28 ");
  // B's results come from positions 0 and 1 of the subset and must land back at items 1 and 2.
  EXPECT_EQ(Describe(lists[1]), "40 ");
  EXPECT_EQ(Describe(lists[2]), "55 60 ");
  Calls().clear();
  EXPECT_TRUE(Make(batch_members)->SegmentBatch(pixa.get(), nullptr, boxa.get(), &lists));
  // Without the cascade B is also run on the box at 10, although A has already found cuts there.
  EXPECT_EQ(Calls(), std::vector<std::string>({"A@10", "A@30", "A@50", "B@10", "B@30", "B@50"}));
}

TEST(CombinedWordSegmenterTest, ThresholdAndThreads) {
  std::unique_ptr<WordSegmenter> segmenter = Make("threshold: 0.25\n" + Member("A true"));
  EXPECT_TRUE(segmenter->has_threshold());
  // 0.25 and 0.5 are exact in binary floating point, so comparing with EXPECT_EQ is sound.
  EXPECT_EQ(segmenter->GetThreshold(), 0.25f);
  segmenter->SetThreshold(0.5f);
  EXPECT_EQ(segmenter->GetThreshold(), 0.5f);
  EXPECT_EQ(segmenter->GetNumThreads(), 1);
}

TEST(CombinedWordSegmenterTest, Failures) {
  android_log::Clear();
  std::unique_ptr<WordSegmenter> broken =
      Make(Member("A true") + "segmenters { segmenter_name: \"NullWordSegmenter\" }\n");
  // The factory still returns an object when a member cannot be made; the failure shows in the log
  // and in the empty member list.
  ASSERT_NE(broken, nullptr);
  EXPECT_TRUE(LoggedContaining("Could not initialize segmenter"));
  // The first member could be made, yet the count is 0 because one failure discards them all. The
  // cast is needed since num_segmenters is not part of the WordSegmenter interface.
  EXPECT_EQ(dynamic_cast<CombinedWordSegmenter*>(broken.get())->num_segmenters(), 0u);
  PixPtr pix(pixCreate(10, 10, 8));
  BoxPtr box(boxCreate(0, 0, 10, 10));
  std::vector<Breakpoint> bps;
  // The death statement runs in a child process, so the test carries on after the abort. The
  // pattern is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(broken->Segment(pix.get(), nullptr, box.get(), &bps), "segmenters_.size\\(\\) > 0");

  WordSegmenterSettings wrong = Envelope(Member("A true"));
  wrong.set_segmenter_name("CutWordSegmenter");
  // Calls the constructor directly, because the factory picks the class by the envelope's name and
  // would not bring a foreign name here.
  EXPECT_DEATH(CombinedWordSegmenter{wrong},
               "Check failed: \"CombinedWordSegmenter\" == word_settings.segmenter_name\\(\\)");
  WordSegmenterSettings garbled;
  garbled.set_segmenter_name("CombinedWordSegmenter");
  garbled.set_segmenter_settings("\x0a\x05\x0a");
  // Settings from a damaged file refuse the segmenter at the factory; only
  // the constructor itself still treats them as an invariant.
  EXPECT_EQ(GetWordSegmenterFromSettings(garbled), nullptr);
  std::string error;
  // The separate settings check must reject the same envelope and explain why through its error
  // string.
  EXPECT_FALSE(CheckWordSegmenterSettings(garbled, &error));
  EXPECT_EQ(error, "Damaged word segmenter settings: not CombinedWordSegmenterSettings");
  EXPECT_DEATH(CombinedWordSegmenter{garbled},
               "Check failed: combined_settings_.ParseFromString\\( "
               "word_settings.segmenter_settings\\(\\)\\) ");
  // Needs a segmenter with a working member: the member check comes first in Segment and would
  // otherwise abort before the null list is noticed.
  std::unique_ptr<WordSegmenter> ok = Make(Member("A true"));
  EXPECT_DEATH(ok->Segment(pix.get(), nullptr, box.get(), nullptr),
               "Check failed: breakpoints != nullptr ");
}

}  // namespace
}  // namespace scene
}  // namespace ocr
