// ocr_tool classify-chars --settings=FILE [--data_dir=DIR] [--top=N] IMAGE BOXES
//
// Runs a character classifier on boxes of a line image and prints, per box
// in the order of BOXES, its best classes as "label:score" pairs, best
// first (N of them, 5 by default). FILE holds a CharClassifierSettings
// envelope in binary form (as `protoc --encode` writes it); BOXES has one
// box per line, "X Y W H". --data_dir is the directory that "DATADIR" in the
// settings' paths names.
#include <leptonica/allheaders.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ocr/scene/classifiers/char_classifier.h"
#include "ocr/scene/utils/data_dirs.h"
#include "tools/ocr_tool/subcommands.h"

namespace ocr_tool {
namespace {

constexpr char kUsage[] =
    "usage: ocr_tool classify-chars --settings=FILE [--data_dir=DIR] [--top=N] IMAGE BOXES\n";

// On a match, points *value at the rest of arg without copying, so it lives as long as argv;
// "--top=" yields an empty string. Without a match *value is left alone.
bool Flag(const char* arg, const char* prefix, const char** value) {
  const size_t n = std::strlen(prefix);
  if (std::strncmp(arg, prefix, n) != 0) return false;
  *value = arg + n;
  return true;
}

}  // namespace

// Arguments, settings, classifier name and image are checked in that order, before the classifier
// is made. Status 2 means a wrong command line or an unknown classifier name, 1 an input that
// cannot be read or parsed.
int ClassifyCharsMain(int argc, char** argv) {
  const char* settings_path = nullptr;
  int top = 5;
  std::vector<const char*> paths;
  for (int i = 0; i < argc; ++i) {
    const char* value = nullptr;
    if (Flag(argv[i], "--settings=", &value)) {
      settings_path = value;
    } else if (Flag(argv[i], "--data_dir=", &value)) {
      // This is a global, not a parameter of the classifier's factory, so it has to be set before
      // the factory is called below.
      FLAGS_word_segmenter_data_dir = value;
    } else if (Flag(argv[i], "--top=", &value)) {
      char* end = nullptr;
      const long n = std::strtol(value, &end, 10);
      // The first test refuses an empty value, the second trailing text as in "5x". A number too
      // large for long comes back from strtol as LONG_MAX or LONG_MIN and fails the range test.
      if (*value == '\0' || *end != '\0' || n < 1 || n > 1000) {
        std::fprintf(stderr, "ocr_tool classify-chars: --top wants 1 to 1000\n");
        return 2;
      }
      top = static_cast<int>(n);
    } else if (argv[i][0] != '-' && paths.size() < 2) {
      paths.push_back(argv[i]);
    } else {
      std::fprintf(stderr, "ocr_tool classify-chars: unexpected argument '%s'\n%s", argv[i],
                   kUsage);
      return 2;
    }
  }
  if (settings_path == nullptr || paths.size() != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::ifstream in(settings_path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "ocr_tool classify-chars: cannot read %s\n", settings_path);
    return 1;
  }
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ocr::scene::CharClassifierSettings settings;
  if (!settings.ParseFromString(bytes) || !settings.has_classifier_name()) {
    std::fprintf(stderr, "ocr_tool classify-chars: %s is no classifier envelope\n",
                 settings_path);
    return 1;
  }
  if (!ocr::scene::CharClassifierRegisterer::IsValidName(settings.classifier_name())) {
    std::fprintf(stderr, "ocr_tool classify-chars: no classifier named '%s'\n",
                 settings.classifier_name().c_str());
    return 2;
  }
  Pix* read = pixRead(paths[0]);
  if (read == nullptr) {
    std::fprintf(stderr, "ocr_tool classify-chars: cannot read image %s\n", paths[0]);
    return 1;
  }
  // The conversion returns an image of its own, so the one read from disk can be released at once.
  Pix* pix = pixConvertTo8(read, 0);
  pixDestroy(&read);
  Boxa* boxes = boxaCreate(0);
  int rc = 0;
  if (!ReadBoxes("classify-chars", paths[1], boxes)) {
    rc = 1;
  } else {
    std::unique_ptr<ocr::scene::CharClassifier> classifier(
        ocr::scene::GetCharClassifierFromSettings(settings));
    // Pixels darker than 128 become 1, the foreground: grey 100 gives 1, grey 200 gives 0.
    Pix* binary = pixConvertTo1(pix, 128);
    // The whole image is taken as the text line.
    Box* line = boxCreate(0, 0, pixGetWidth(pix), pixGetHeight(pix));
    classifier->PreprocessFeatures(pix, binary, line);
    const int n = boxaGetCount(boxes);
    std::vector<std::vector<float>> all_scores;
    // Both branches leave the scores in all_scores in box order. The batch call also wants a Boxa
    // for adjusted boxes, which is dropped here. With no boxes the loop below does nothing and
    // nothing is printed.
    if (classifier->CanClassifyBatch() && n > 0) {
      Boxa* aligned = boxaCreate(n);
      classifier->ClassifyBatch(pix, binary, boxes, &all_scores, aligned, nullptr);
      boxaDestroy(&aligned);
    } else {
      for (int i = 0; i < n; ++i) {
        // L_CLONE only raises the reference count, and boxDestroy lowers it again; the box itself
        // stays in boxes.
        Box* box = boxaGetBox(boxes, i, L_CLONE);
        all_scores.emplace_back();
        classifier->Classify(pix, binary, box, &all_scores.back());
        boxDestroy(&box);
      }
    }
    // Clears the features while the images and the line box they were computed from still exist;
    // line and binary are freed further down.
    classifier->ClearPreprocessedFeatures();
    // Each score vector prints one line, an empty one when it has no candidates, so that line
    // numbers keep matching boxes.
    for (const std::vector<float>& scores : all_scores) {
      std::vector<std::pair<int32_t, float>> best;
      ocr::scene::SelectTopCandidates(scores, top, -1e30f, &best);
      std::string out;
      for (const auto& c : best) {
        std::string label;
        classifier->GetClassLabel(c.first, &label);
        char score[32];
        std::snprintf(score, sizeof(score), "%.4f", c.second);
        // No separator before the first pair, giving for example "a:0.9312 o:0.0407".
        if (!out.empty()) out += ' ';
        out += label + ":" + score;
      }
      std::printf("%s\n", out.c_str());
    }
    boxDestroy(&line);
    pixDestroy(&binary);
  }
  // A failed ReadBoxes reaches this point too, through rc instead of an early return, so that
  // boxes and pix are released on both paths.
  boxaDestroy(&boxes);
  pixDestroy(&pix);
  return rc;
}

}  // namespace ocr_tool
