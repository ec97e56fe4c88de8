// ocr_tool classify-text --classifier=NAME --settings=FILE [--data_dir=DIR]
//                        IMAGE BOXES
//
// Runs a text classifier on boxes of an image and prints one score per box,
// in the order of BOXES. FILE holds the classifier's own settings message in
// binary form (as `protoc --encode` writes it); BOXES has one box per line,
// "X Y W H" in image pixels (commas also separate; '#' starts a comment).
// --data_dir is the directory that "DATADIR" in the settings' paths names.
#include <leptonica/allheaders.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ocr/scene/classifiers/text_classifier.h"
#include "ocr/scene/utils/data_dirs.h"
#include "tools/ocr_tool/subcommands.h"

namespace ocr_tool {
namespace {

constexpr char kUsage[] =
    "usage: ocr_tool classify-text --classifier=NAME --settings=FILE [--data_dir=DIR] IMAGE "
    "BOXES\n";

// Leaves *value untouched unless the prefix matches, then points it into arg, just past the
// prefix; nothing is copied.
bool StartsWith(const char* arg, const char* prefix, const char** value) {
  const size_t n = std::strlen(prefix);
  if (std::strncmp(arg, prefix, n) != 0) return false;
  *value = arg + n;
  return true;
}

}  // namespace

// Boxes from lines before a bad one have already been appended when this returns false, so the
// caller must discard the list then. A file without any boxes is no error.
bool ReadBoxes(const char* tool, const char* path, Boxa* boxes) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "ocr_tool %s: cannot read %s\n", tool, path);
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Counts every line, skipped ones too, so the number in the message is the one an editor
    // shows.
    ++number;
    // Comments go first, so a line holding nothing else counts as blank below.
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    for (char& c : line) {
      if (c == ',') c = ' ';
    }
    // '\r' is in the set so that blank lines of files with CRLF endings are skipped as well.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::istringstream fields(line);
    long v[4] = {0, 0, 0, 0};
    std::string rest;
    const bool four = static_cast<bool>(fields >> v[0] >> v[1] >> v[2] >> v[3]);
    // Catches a fifth field and also a fraction: "1 2 3 4.5" reads 4 into v[3] and leaves ".5"
    // here.
    const bool extra = static_cast<bool>(fields >> rest);
    // X and Y may be negative. The limit of 1000000 lets each long fit the 32-bit integers that
    // boxCreate takes.
    if (!four || extra || v[2] <= 0 || v[3] <= 0 || std::labs(v[0]) > 1000000 ||
        std::labs(v[1]) > 1000000 || v[2] > 1000000 || v[3] > 1000000) {
      std::fprintf(stderr, "ocr_tool %s: %s:%d: want X Y W H with W, H > 0\n", tool, path,
                   number);
      return false;
    }
    // L_INSERT hands the new box over to boxes, so it must not be destroyed here.
    boxaAddBox(boxes, boxCreate(v[0], v[1], v[2], v[3]), L_INSERT);
  }
  return true;
}

// Returns 2 for a wrong command line or an unknown classifier name, and 1 when a file cannot be
// read or the classifier fails. Scores are printed only after the whole run has succeeded.
int ClassifyTextMain(int argc, char** argv) {
  const char* name = nullptr;
  const char* settings_path = nullptr;
  std::vector<const char*> paths;
  for (int i = 0; i < argc; ++i) {
    const char* value = nullptr;
    if (StartsWith(argv[i], "--classifier=", &value)) {
      name = value;
    } else if (StartsWith(argv[i], "--settings=", &value)) {
      settings_path = value;
    } else if (StartsWith(argv[i], "--data_dir=", &value)) {
      // Set while parsing, and so before the factory below runs, which does not receive the
      // directory as an argument.
      FLAGS_word_segmenter_data_dir = value;
    } else if (argv[i][0] != '-' && paths.size() < 2) {
      // Anything starting with '-' that matched no flag, and a third path, ends in the error
      // branch.
      paths.push_back(argv[i]);
    } else {
      std::fprintf(stderr, "ocr_tool classify-text: unexpected argument '%s'\n%s", argv[i], kUsage);
      return 2;
    }
  }
  if (name == nullptr || *name == '\0' || settings_path == nullptr || paths.size() != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (!ocr::scene::TextClassifierRegisterer::IsValidName(name)) {
    std::fprintf(stderr, "ocr_tool classify-text: no classifier named '%s'\n", name);
    return 2;
  }
  std::ifstream in(settings_path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "ocr_tool classify-text: cannot read %s\n", settings_path);
    return 1;
  }
  // The bytes are passed on unparsed, because the message type depends on the classifier. An empty
  // file gives an empty string.
  const std::string settings((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  Pix* pix = pixRead(paths[0]);
  if (pix == nullptr) {
    std::fprintf(stderr, "ocr_tool classify-text: cannot read image %s\n", paths[0]);
    return 1;
  }
  Boxa* boxes = boxaCreate(0);
  int rc = 0;
  // Made before the box file is read but tested after it, so when both go wrong the message is
  // about the boxes.
  std::unique_ptr<ocr::scene::TextClassifier> classifier(
      ocr::scene::GetTextClassifierFromSettings(name, settings));
  std::vector<float> scores;
  if (!ReadBoxes("classify-text", paths[1], boxes)) {
    rc = 1;
  } else if (classifier == nullptr) {
    std::fprintf(stderr, "ocr_tool classify-text: classifier %s did not set up (see the log)\n",
                 name);
    // Sets rc instead of returning, so that boxes and pix are still destroyed below.
    rc = 1;
  } else if (!classifier->ClassifyBoxes(pix, boxes, &scores)) {
    std::fprintf(stderr, "ocr_tool classify-text: classification failed (see the log)\n");
    rc = 1;
  } else {
    for (float s : scores) std::printf("%.4f\n", s);
  }
  boxaDestroy(&boxes);
  pixDestroy(&pix);
  return rc;
}

}  // namespace ocr_tool
