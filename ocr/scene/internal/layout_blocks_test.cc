#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/log_message.h"
#include "base/vlog_is_on.h"
#include "ocr/scene/internal/box_test_util.h"
#include "ocr/scene/internal/layout_util.h"
#include "util/testing/scratch_dir.h"

namespace ocr {
namespace scene {
namespace {

using box_testing::MakeBox;

class VerboseLines : public base_logging::LogSink {
 public:
  VerboseLines() {
    previous_ = base_logging::SetVLogLevel("layout_blocks", 1);
    base_logging::AddLogSink(this);
  }
  ~VerboseLines() override {
    base_logging::RemoveLogSink(this);
    base_logging::SetVLogLevel("layout_blocks", previous_);
  }
  void Send(const base_logging::LogMessageData& data) override {
    if (data.verbosity >= 0) lines.emplace_back(data.message, data.message_length);
  }
  bool Has(const std::string& text) const {
    for (const std::string& l : lines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> lines;

 private:
  int32_t previous_;
};

// A line whose descender-free box is its box; baseline = top + height.
LineBox BlockLine(int left, int width, int baseline, int height = 10) {
  LineBox line;
  *line.mutable_box() = MakeBox(left, baseline - height, width, height);
  *line.mutable_no_descender_box() = line.box();
  line.set_utf8_string("l" + std::to_string(left) + "_" + std::to_string(baseline));
  return line;
}

TEST(LayoutBlocks, AnalyzeBlocksTable) {
  using Pairs = std::vector<std::pair<int, int>>;
  struct Case {
    const char* name;
    std::vector<LineBox> lines;
    bool finished;
    Pairs linked;       // must be in the set afterwards
    Pairs not_linked;   // must not
    const char* log;    // must be logged ("" none)
    const char* never;  // must not be logged ("" none)
  };
  const Case cases[] = {
      {"one line", {BlockLine(0, 100, 10)}, true, {}, {}, "Analyzing block", "Checking"},
      {"two lines skip justification",
       {BlockLine(0, 100, 10), BlockLine(80, 100, 25)},
       true,
       {},
       {},
       "Block spacing consistent.",
       "Found"},
      {"two lines far apart",
       {BlockLine(0, 100, 10), BlockLine(0, 100, 40)},
       false,
       {{0, 1}},
       {},
       "] spacing 30",
       ""},
      {"first-line indent of 1.5 heights",
       {BlockLine(15, 200, 10), BlockLine(0, 200, 25), BlockLine(0, 200, 40)},
       true,
       {},
       {},
       "Found left Justification.",
       ""},
      {"indented third line",
       {BlockLine(0, 200, 10), BlockLine(0, 200, 25), BlockLine(15, 200, 40), BlockLine(0, 200, 55),
        BlockLine(0, 200, 70)},
       false,
       {{0, 2}, {1, 2}, {0, 3}, {0, 4}, {1, 3}, {1, 4}},
       {{0, 1}, {2, 3}, {3, 4}},
       "Found bad internal indent.",
       ""},
      {"centre beats left",
       {BlockLine(50, 100, 10), BlockLine(20, 160, 25), BlockLine(0, 200, 40),
        BlockLine(120, 80, 55), BlockLine(80, 120, 70)},
       false,
       {{3, 0}, {4, 2}},
       {{0, 1}},
       "Found center justification.",
       ""},
      {"tall line",
       {BlockLine(0, 200, 10), BlockLine(0, 200, 35, 21), BlockLine(0, 200, 50)},
       false,
       {{0, 1}, {2, 1}},
       {{0, 2}},
       "Bad index: [",
       ""},
      {"baselines 0 10 20 45",
       {BlockLine(0, 200, 100, 8), BlockLine(0, 200, 110, 8), BlockLine(0, 200, 120, 8),
        BlockLine(0, 200, 145, 8)},
       false,
       {{3, 0}, {3, 1}, {3, 2}, {0, 3}},
       {{0, 1}, {1, 2}, {0, 2}},
       "Using min triplet spacing: 10",
       ""},
  };
  const GroupingSettings settings = BlockGroupingSettings(kStrictBlockConstants);
  for (const Case& c : cases) {
    std::vector<int32_t> block;
    for (size_t i = 0; i < c.lines.size(); ++i) block.push_back(static_cast<int32_t>(i));
    DoNotLinkSet do_not_link;
    std::vector<bool> active(c.lines.size(), true);
    VerboseLines log;
    AnalyzeBlocks(kStrictBlockConstants, settings, c.lines, {block}, &do_not_link, &active);
    for (size_t i = 0; i < active.size(); ++i) EXPECT_EQ(active[i], !c.finished) << c.name << i;
    if (c.finished) {
      EXPECT_TRUE(do_not_link.empty()) << c.name;
    }
    for (const auto& p : c.linked) {
      EXPECT_TRUE(do_not_link.Contains(p.first, p.second)) << c.name << p.first << p.second;
    }
    for (const auto& p : c.not_linked) {
      EXPECT_FALSE(do_not_link.Contains(p.first, p.second)) << c.name << p.first << p.second;
    }
    if (*c.log) {
      EXPECT_TRUE(log.Has(c.log)) << c.name;
    }
    if (*c.never) {
      EXPECT_FALSE(log.Has(c.never)) << c.name;
    }
    for (const std::string& l : log.lines) {
      if (l.find("height") != std::string::npos && l.find("Line [") != std::string::npos) {
        EXPECT_NE(l.find("LINE-HEIGHT: "), std::string::npos) << l;
      }
    }
  }
}

// The spacing check fails a block only for a pair it adds: the same irregular block met again,
// with its groups already kept apart, is finished instead of staying active forever.
TEST(LayoutBlocks, SpacingFailsOnlyWhenItAddsAPair) {
  const std::vector<LineBox> lines = {BlockLine(0, 200, 100, 8), BlockLine(0, 200, 110, 8),
                                      BlockLine(0, 200, 120, 8), BlockLine(0, 200, 145, 8)};
  const GroupingSettings settings = BlockGroupingSettings(kStrictBlockConstants);
  const std::vector<int32_t> block = {0, 1, 2, 3};
  DoNotLinkSet do_not_link;
  std::vector<bool> active(lines.size(), true);
  AnalyzeBlocks(kStrictBlockConstants, settings, lines, {block}, &do_not_link, &active);
  EXPECT_EQ(active, std::vector<bool>(4, true));
  const size_t pairs = do_not_link.size();
  EXPECT_GT(pairs, 0u);

  VerboseLines log;
  AnalyzeBlocks(kStrictBlockConstants, settings, lines, {block}, &do_not_link, &active);
  EXPECT_EQ(active, std::vector<bool>(4, false));
  EXPECT_EQ(do_not_link.size(), pairs);
  EXPECT_TRUE(log.Has("Bad pair spacing: ["));
  EXPECT_TRUE(log.Has("Block spacing consistent."));
}

// A line of `n` words 60 wide with gaps of 20 from x0, 10 high at `top`.
LineBox WordLine(const std::string& name, int x0, int top, int n) {
  LineBox line;
  std::string text;
  for (int w = 0; w < n; ++w) {
    WordBox* word = line.add_words();
    *word->mutable_box() = MakeBox(x0 + 80 * w, top, 60, 10);
    word->set_utf8_string(name + std::to_string(w));
    word->set_confidence(0.9f);
    word->set_space_after(w + 1 < n);
    SymbolBox* s = word->add_symbols();
    s->set_code('x');
    *s->mutable_box() = word->box();
    text += word->utf8_string() + (w + 1 < n ? " " : "");
  }
  line.set_utf8_string(text);
  *line.mutable_box() = MakeBox(x0, top, 80 * n - 20, 10);
  return line;
}

TEST(LayoutBlocks, LayoutLinesSimpleCases) {
  QueryOptions options;
  LineBox wordless;
  *wordless.mutable_box() = MakeBox(0, 300, 100, 10);
  wordless.set_utf8_string("wordless");
  std::vector<LineBox> out;
  LayoutUtil::LayoutLines(options, {WordLine("a", 0, 0, 4), wordless}, &out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].words_size(), 4);
  EXPECT_EQ(out[0].block_index(), 0);
  EXPECT_EQ(out[0].index_in_block(), 0);
  EXPECT_EQ(out[1].utf8_string(), "wordless");
  EXPECT_EQ(out[1].box().SerializePartialAsString(), wordless.box().SerializePartialAsString());
  EXPECT_TRUE(out[1].has_block_index());
  EXPECT_TRUE(out[1].has_index_in_block());

  out.push_back(wordless);
  LayoutUtil::LayoutLines(options, {}, &out);  // the output is cleared first
  EXPECT_TRUE(out.empty());

  // One word per line: even a wide gap between the lines' words is no cut.
  std::vector<LineBox> single = {WordLine("b", 0, 0, 1), WordLine("c", 600, 15, 1),
                                 WordLine("d", 0, 30, 1)};
  LayoutUtil::LayoutLines(options, single, &out);
  EXPECT_EQ(out.size(), 3u);
  for (const LineBox& l : out) EXPECT_EQ(l.words_size(), 1);
}

TEST(LayoutBlocks, RelaxedLayoutSelectsSetA) {
  // Centres 4.5 heights apart: only the relaxed window of 5.5 heights joins
  // them (and the spacing check splits them again in a second iteration).
  std::vector<LineBox> lines = {WordLine("a", 0, 0, 3), WordLine("b", 0, 45, 3)};
  for (bool relaxed : {false, true}) {
    QueryOptions options;
    options.set_relaxed_block_layout(relaxed);
    VerboseLines log;
    std::vector<LineBox> out;
    LayoutUtil::LayoutLines(options, lines, &out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(
        log.Has(relaxed ? "Number of grouping iterations: 2" : "Number of grouping iterations: 1"))
        << relaxed;
    EXPECT_EQ(log.Has("with 2 lines"), relaxed);
  }
  const GroupingSettings a = BlockGroupingSettings(kRelaxedBlockConstants);
  EXPECT_FLOAT_EQ(a.vertical_window_factor(), 5.5f);
  EXPECT_FLOAT_EQ(a.max_height_ratio(), 4.0f);
}

// Two columns of three paragraphs, three lines each, whose rows the
// detector joined across the gutter. The first line of the middle
// paragraphs is indented by 1.5 line heights.
TEST(LayoutBlocks, JoinedColumnsAreCutAndLaidOut) {
  std::vector<LineBox> joined;
  std::map<std::string, std::pair<int, int>> paragraph_of;  // word -> (column, paragraph)
  for (int p = 0; p < 3; ++p) {
    for (int l = 0; l < 3; ++l) {
      const int top = p * 85 + l * 15;
      const int indent = (p == 1 && l == 0) ? 15 : 0;
      const int n = l == 2 ? 3 : 5;
      const std::string ln = "L" + std::to_string(p) + std::to_string(l) + "_";
      const std::string rn = "R" + std::to_string(p) + std::to_string(l) + "_";
      LineBox left = WordLine(ln, indent, top, n);
      const LineBox right = WordLine(rn, 500 + indent, top, n);
      for (const WordBox& w : left.words()) paragraph_of[w.utf8_string()] = {0, p};
      for (const WordBox& w : right.words()) {
        paragraph_of[w.utf8_string()] = {1, p};
        *left.add_words() = w;
      }
      left.mutable_box()->set_width(500 + indent + 80 * n - 20 - left.box().left());
      joined.push_back(left);
    }
  }
  QueryOptions options;
  VerboseLines log;
  std::vector<LineBox> out;
  LayoutUtil::LayoutLines(options, joined, &out);
  ASSERT_EQ(out.size(), 18u);
  int passes = 0;
  for (const std::string& l : log.lines)
    passes += l.find("Number of grouping iterations") != std::string::npos;
  EXPECT_GE(passes, 2);
  std::map<int, std::vector<const LineBox*>> blocks;
  for (const LineBox& line : out) blocks[line.block_index()].push_back(&line);
  ASSERT_EQ(blocks.size(), 6u);
  std::vector<std::pair<int, int>> block_tops;
  std::set<std::pair<int, int>> seen;
  for (const auto& [b, members] : blocks) {
    ASSERT_EQ(members.size(), 3u) << b;
    const auto where = paragraph_of[members[0]->words(0).utf8_string()];
    EXPECT_TRUE(seen.insert(where).second) << b;
    for (const LineBox* line : members) {
      for (const WordBox& w : line->words()) EXPECT_EQ(paragraph_of[w.utf8_string()], where) << b;
      // Lines of a block numbered top to bottom.
      EXPECT_EQ(line->box().top(), where.second * 85 + line->index_in_block() * 15) << b;
    }
    // Blocks numbered by top, then left.
    block_tops.push_back({where.second, where.first});
  }
  for (size_t i = 1; i < block_tops.size(); ++i) EXPECT_LT(block_tops[i - 1], block_tops[i]);
}

// Lines come out column by column where blocks stand side by side, however
// their tops compare; the block numbers stay by top, then left. Each line is
// named by its column and row ("L2": left column, third row).
TEST(LayoutBlocks, SideBySideBlocksReadColumnByColumn) {
  struct Case {
    const char* name;
    std::vector<LineBox> lines;
    std::vector<std::string> order;  // the first word of each output line
  };
  auto column = [](const char* name, int x0, int top, int rows, int words = 3) {
    std::vector<LineBox> lines;
    for (int r = 0; r < rows; ++r) {
      lines.push_back(
          WordLine(std::string(name) + std::to_string(r) + "_", x0, top + 15 * r, words));
    }
    return lines;
  };
  auto join = [](std::vector<LineBox> a, const std::vector<LineBox>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      // The right column a pixel higher: its block is numbered first.
      {"right column higher",
       join(column("L", 0, 1, 3), column("R", 400, 0, 3)),
       {"L0_0", "L1_0", "L2_0", "R0_0", "R1_0", "R2_0"}},
      {"left column higher",
       join(column("L", 0, 0, 3), column("R", 400, 1, 3)),
       {"L0_0", "L1_0", "L2_0", "R0_0", "R1_0", "R2_0"}},
      // Three columns, the middle one highest, listed right to left.
      {"three columns",
       join(join(column("R", 800, 2, 2), column("M", 400, 0, 2)), column("L", 0, 1, 2)),
       {"L0_0", "L1_0", "M0_0", "M1_0", "R0_0", "R1_0"}},
      // A gap narrower than a line (10 px) is no gutter: one column, blocks by top.
      {"narrow gap",
       join(column("L", 0, 1, 2), column("R", 225, 0, 2)),
       {"R0_0", "R1_0", "L0_0", "L1_0"}},
      // A heading across both columns leaves no free run: blocks by top.
      {"heading across the gutter",
       join(join(column("H", 0, 0, 1, 8), column("L", 0, 41, 2)), column("R", 400, 40, 2)),
       {"H0_0", "R0_0", "R1_0", "L0_0", "L1_0"}},
  };
  for (const Case& c : cases) {
    std::vector<LineBox> out;
    LayoutUtil::LayoutLines(QueryOptions(), c.lines, &out);
    std::vector<std::string> order;
    for (const LineBox& l : out) order.push_back(l.words(0).utf8_string());
    EXPECT_EQ(order, c.order) << c.name;
  }
  // The numbers: the right column's block first when its top is higher.
  std::vector<LineBox> out;
  LayoutUtil::LayoutLines(QueryOptions(), join(column("L", 0, 1, 3), column("R", 400, 0, 3)), &out);
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0].block_index(), 1);
  EXPECT_EQ(out[3].block_index(), 0);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(out[k].index_in_block(), k % 3) << k;
}

// The page rendered by Pillow in DejaVu Sans (the layout tool's fixture),
// with the rows of both columns joined across the gutter: every joined line
// is cut, and the six paragraphs come out as six blocks with their lines in
// order, blocks numbered by top, then left.
TEST(LayoutBlocks, RenderedJoinedPage) {
  const char* src = getenv("CALYRA_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  const util::ScratchDir scratch("layout_blocks_test_");
  const std::string prefix = scratch.File("layout_blocks_page");
  const std::string make = std::string("/usr/bin/python3 ") + src +
                           "/tools/ocr_layout/make_layout_fixture.py " + prefix + " --joined";
  ASSERT_EQ(system(make.c_str()), 0);
  const std::string encode =
      std::string("protoc -I") + src +
      " --encode=ocr.scene.TextImage ocr/scene/proto/image_portable.proto < " + prefix +
      ".textproto > " + prefix + ".pb 2> " + prefix + ".err";
  ASSERT_EQ(system(encode.c_str()), 0);
  std::ifstream err(prefix + ".err");
  const std::string warnings((std::istreambuf_iterator<char>(err)),
                             std::istreambuf_iterator<char>());
  ASSERT_EQ(warnings, "");
  std::ifstream in(prefix + ".pb", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TextImage image;
  ASSERT_TRUE(image.ParseFromString(bytes));
  const std::vector<LineBox> lines(image.lines().begin(), image.lines().end());
  ASSERT_EQ(lines.size(), 11u);  // the joined rows
  VerboseLines log;
  std::vector<LineBox> out;
  LayoutUtil::LayoutLines(QueryOptions(), lines, &out);
  int passes = 0;
  for (const std::string& l : log.lines) {
    passes += l.find("Number of grouping iterations") != std::string::npos;
  }
  EXPECT_GE(passes, 2);
  std::map<std::pair<int, int>, std::string> got;
  for (const LineBox& l : out) {
    std::string text = l.utf8_string();
    while (!text.empty() && text.back() == ' ') text.pop_back();
    got[{l.block_index(), l.index_in_block()}] = text;
  }
  std::ifstream expected_rows(prefix + ".expected");
  std::map<std::pair<int, int>, std::string> expected;
  std::string row;
  std::set<int> blocks;
  while (std::getline(expected_rows, row)) {
    std::istringstream fields(row);
    int b, k;
    fields >> b >> k;
    std::string text;
    std::getline(fields >> std::ws, text);
    expected[{b, k}] = text;
    blocks.insert(b);
  }
  EXPECT_EQ(blocks.size(), 6u);
  EXPECT_EQ(out.size(), expected.size());
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace scene
}  // namespace ocr
