// ocr_line_read SETTINGS IMAGE: reads the whole of IMAGE as one text line
// with the line recognizer of SETTINGS (a binary TesselLstmRecognizerSettings;
// its "DATADIR" is the settings file's folder) and prints the text, then
// "confidence C", then one "word I: LEFT TOP WIDTH HEIGHT TEXT" per word.
// The inference-library recognizer runs when the settings carry its client
// settings, the compiled-model one otherwise.
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "leptonica/allheaders.h"
#include "ocr/scene/recognition/compax_lstm_recognizer.h"
#include "ocr/scene/recognition/tessel_lstm_recognizer.h"
#include "ocr/scene/utils/data_dirs.h"
#include "util/files/file.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s SETTINGS IMAGE\n", argv[0]);
    return 2;
  }
  std::string bytes;
  if (!file::GetContents(argv[1], &bytes, file::Defaults()).ok()) {
    fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  ocr::scene::TesselLstmRecognizerSettings settings;
  if (!settings.ParseFromString(bytes)) {
    fprintf(stderr, "%s is not a line recognizer settings file\n", argv[1]);
    return 1;
  }
  const std::string path = argv[1];
  const size_t slash = path.rfind('/');
  FLAGS_word_segmenter_data_dir = slash == std::string::npos ? "." : path.substr(0, slash);
  const char* name =
      settings.has_client_settings() ? "TesselLstmRecognizer" : "CompaxLstmRecognizer";
  std::unique_ptr<ocr::scene::WordRecognizer> recognizer =
      ocr::scene::CreateWordRecognizer(name, bytes, nullptr);
  if (recognizer == nullptr) {
    fprintf(stderr, "the recognizer did not initialise\n");
    return 1;
  }
  Pix* pix = pixRead(argv[2]);
  if (pix == nullptr) {
    fprintf(stderr, "cannot read the image %s\n", argv[2]);
    return 1;
  }
  Box* box = boxCreate(0, 0, pixGetWidth(pix), pixGetHeight(pix));
  std::vector<ocr::scene::LineBox> results;
  util::Status status =
      recognizer->Recognize(pix, nullptr, box, nullptr, 1, false, nullptr, nullptr, &results);
  boxDestroy(&box);
  pixDestroy(&pix);
  if (!status.ok()) {
    fprintf(stderr, "recognition failed: %s\n", status.ToString().c_str());
    return 1;
  }
  if (results.empty()) {
    printf("\nconfidence 0\n");
    return 0;
  }
  const ocr::scene::LineBox& line = results[0];
  printf("%s\nconfidence %.6f\n", line.utf8_string().c_str(), line.confidence());
  for (int i = 0; i < line.words_size(); ++i) {
    const ocr::scene::BoundingBox& b = line.words(i).box();
    printf("word %d: %d %d %d %d %s\n", i, b.left(), b.top(), b.width(), b.height(),
           line.words(i).utf8_string().c_str());
  }
  return 0;
}
