// ocr_layout [flags] TEXTIMAGE.pb PAGE.png OUT.pb: the engine's line clean-up
// and block layout on recognised lines. Reads a binary TextImage (its lines
// and query_options), runs FilterAndGroupLines, SortLines and LayoutLines,
// prints one row per output line, "block index_in_block text", and writes
// the laid-out lines as a TextImage (with the input's query_options).
#include <leptonica/allheaders.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/commandlineflags.h"
#include "ocr/scene/internal/layout_util.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/proto/image_portable.pb.h"

DEFINE_bool(layout_merge_words, false, "Merge overlapping words when lines are merged.");
DEFINE_bool(layout_text_containment, false, "Use text containment when lines are merged.");
DEFINE_double(layout_overlap_threshold, 0.5,
              "Word overlap above which merged lines replace words; 1 or more: no filtering.");
DEFINE_double(layout_symbol_weight, 0.0, "Weight of the symbol count in a word's merge score.");
DEFINE_double(layout_height_scale, 1.0, "Scale of line heights for grouping (used below 1).");

namespace {

// Recognition results of one page are far below this.
constexpr std::streamoff kMaxInputBytes = 64 << 20;

// The size is found by seeking to the end and checked before any content is read, so an oversized
// file is refused without being loaded; one of exactly 64 MiB still passes.
bool ReadFile(const char* path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // tellg gives -1 when the position cannot be told, so the negative test turns that into a
  // failure.
  if (size < 0 || size > kMaxInputBytes) return false;
  in.seekg(0);
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return static_cast<bool>(in) || in.eof();
}

}  // namespace

int main(int argc, char** argv) {
  base::ParseCommandLineFlags(&argc, &argv, true);
  // The flags are already out of argv here, so 4 stands for the program name and the three paths.
  if (argc != 4) {
    std::fprintf(stderr, "usage: ocr_layout [flags] TEXTIMAGE.pb PAGE.png OUT.pb\n");
    return 2;
  }
  std::string bytes;
  ocr::scene::TextImage input;
  // Parsing is tried only after a successful read; both failures share one message and exit code
  // 1, while a wrong command line gives 2.
  if (!ReadFile(argv[1], &bytes) || !input.ParseFromString(bytes)) {
    std::fprintf(stderr, "ocr_layout: cannot read text image %s\n", argv[1]);
    return 1;
  }
  ocr::scene::PixPtr page(pixRead(argv[2]));
  if (page == nullptr) {
    std::fprintf(stderr, "ocr_layout: cannot read page %s\n", argv[2]);
    return 1;
  }
  // The grouping and the sort change the lines in place, so they get a copy and input stays as
  // parsed.
  std::vector<ocr::scene::LineBox> lines(input.lines().begin(), input.lines().end());
  ocr::scene::LayoutUtil::FilterAndGroupLines(FLAGS_layout_merge_words,
                                              FLAGS_layout_text_containment, &lines, page.get(),
                                              static_cast<float>(FLAGS_layout_overlap_threshold),
                                              static_cast<float>(FLAGS_layout_symbol_weight),
                                              static_cast<float>(FLAGS_layout_height_scale));
  ocr::scene::LayoutUtil::SortLines(&lines);
  std::vector<ocr::scene::LineBox> laid_out;
  // Without query_options in the input the accessor yields the default message, so layout runs
  // either way; the test below keeps the field absent from the output too.
  ocr::scene::LayoutUtil::LayoutLines(input.query_options(), lines, &laid_out);
  ocr::scene::TextImage output;
  output.set_image_data("");
  if (input.has_query_options()) *output.mutable_query_options() = input.query_options();
  for (const ocr::scene::LineBox& line : laid_out) {
    std::printf("%d %d %s\n", line.block_index(), line.index_in_block(),
                line.utf8_string().c_str());
    *output.add_lines() = line;
  }
  std::string out_bytes;
  // Partial serialisation skips the check for required fields, so a line that lacks one does not
  // stop the output.
  if (!output.SerializePartialToString(&out_bytes)) {
    std::fprintf(stderr, "ocr_layout: cannot encode the result\n");
    return 1;
  }
  std::ofstream out(argv[3], std::ios::binary);
  out << out_bytes;
  // Both a failed open and a failed buffered write show up here; left to the destructor, a full
  // disk would still end in exit code 0.
  if (!out.flush()) {
    std::fprintf(stderr, "ocr_layout: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
