// Runs the tool on a generated page and matches what it prints against the
// page's truth file.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ocr/scene/testing/line_match.h"
#include "ocr/scene/testing/page_builder.h"
#include "util/testing/scratch_dir.h"

namespace {

using ocr::scene::testing::MatchLines;
using ocr::scene::testing::Page;
using ocr::scene::testing::ReadTruth;
using ocr::scene::testing::RotatedRect;
using ocr::scene::testing::TextRenderer;
using ocr::scene::testing::TruthLine;

// Runs the command through the shell, which is what makes the redirections below work, and returns
// its standard output. The exit_code value is the wait status from pclose, where an exit status of
// 1 usually appears as 256, so compare it only with 0. If popen fails, it is left untouched.
std::string RunCommand(const std::string& command, int* exit_code) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) out += buffer;
  *exit_code = pclose(pipe);
  return out;
}

TEST(KyroLinesTest, PrintsLinesMatchingTheTruth) {
  auto font = TextRenderer::Open(ocr::scene::testing::kDejaVuSansPath, 20);
  ASSERT_NE(font, nullptr);
  // 500 x 300: both sides are padded to multiples of 32.
  Page page(500, 300, 235);
  ASSERT_TRUE(page.AddLine(*font, "Lines found by the tool", 20, 50, 25));
  ASSERT_TRUE(page.AddLine(*font, "match the page truth", 40, 120, 25));
  ASSERT_TRUE(page.AddLine(*font, "written with the page", 30, 200, 25));
  // Has to come before WriteTruth, so that the truth file describes the lines as they lie in the
  // picture.
  page.Rotate(-3);
  const util::ScratchDir scratch("kyro_lines_test_");
  const std::string dir = scratch.path();
  const std::string png = dir + "/kyro_lines_page.png", truth_path = dir + "/kyro_lines_truth.txt";
  ASSERT_TRUE(page.WritePng(png));
  ASSERT_TRUE(page.WriteTruth(truth_path));

  // Starts as a failure, so a command that could not be started is not taken for success.
  int code = -1;
  const std::string out = RunCommand(std::string(KYRO_LINES_PATH) + " --lang=en " + png, &code);
  EXPECT_EQ(code, 0) << out;
  std::istringstream lines(out);
  std::string first;
  // Takes the status line off first; the loop below then sees only line records.
  std::getline(lines, first);
  EXPECT_EQ(first, "status 0");
  std::vector<RotatedRect> found;
  std::string record;
  while (std::getline(lines, record)) {
    std::istringstream f(record);
    double left, top, width, height, angle;
    int glyphs, polarity, orientation;
    ASSERT_TRUE(f >> left >> top >> width >> height >> angle >> glyphs >> polarity >> orientation)
        << record;
    EXPECT_EQ(polarity, 1);
    EXPECT_EQ(orientation, 0);
    EXPECT_NEAR(angle, -3.0, 1.5) << record;
    // The shortest text, "match the page truth", has 17 letters without its spaces, so 15 leaves
    // room for two lost or joined glyphs.
    EXPECT_GE(glyphs, 15);
    found.push_back(RotatedRect::FromTopLeft(left, top, width, height, angle));
  }
  std::vector<TruthLine> truth;
  ASSERT_TRUE(ReadTruth(truth_path, &truth));
  std::vector<RotatedRect> boxes;
  for (const TruthLine& t : truth) boxes.push_back(t.box);
  const auto m = MatchLines(boxes, found);
  // Both counts are needed: three matches alone would still allow extra lines that are not on the
  // page.
  EXPECT_EQ(m.matched, 3) << m.Summary() << "\n" << out;
  EXPECT_EQ(m.found_count, 3) << out;

  // A missing file and a missing argument take different exits in the tool, 1 and 2. Since code
  // still holds 0 from the first run, a command that failed to start would fail the check too.
  RunCommand(std::string(KYRO_LINES_PATH) + " " + dir + "/missing.png 2>/dev/null", &code);
  EXPECT_NE(code, 0);
  RunCommand(std::string(KYRO_LINES_PATH) + " 2>/dev/null", &code);
  EXPECT_NE(code, 0);
}

}  // namespace
