// libFuzzer entry point: the main road's recognizer started on a data
// directory in which one model file is the input, as a phone's storage can
// hand it over (cut short, overwritten, made up):
//   byte 0 (mod 4): the file: the template classifier's settings, its
//   compute graph, the graph's labels, the character language model
//   then the file's bytes
// The other files are the sound ones of the build. The pre-load checks must
// refuse every file the loaders cannot take: once they pass, the recognizer
// is built and reads a small line, and no designed fatal check may stop the
// process on the way.
#include <leptonica/allheaders.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ocr/scene/proto/recognizer_settings.pb.h"
#include "ocr/scene/recognition/model_checks.h"
#include "ocr/scene/recognition/pairwise_beam_search.h"
#include "ocr/scene/utils/data_dirs.h"
#include "util/files/file.h"

namespace {

using ocr::scene::BeamSearchSettings;

constexpr const char* kFuzzedFiles[] = {"glyphs.classifier", "glyphs.graph",
                                        "glyphs.graph.info", "en.flatarraytrie"};
constexpr const char* kOtherFiles[] = {"word_segmenter.bin"};

struct DataDir {
  std::string path;
  std::string settings;  // the recognizer's, without the word list
  std::vector<std::string> sound;  // kFuzzedFiles' sound bytes
};

std::string Read(const std::string& path) {
  std::string bytes;
  if (!file::GetContents(path, &bytes, file::Defaults()).ok()) abort();
  return bytes;
}

void Write(const std::string& path, const std::string& bytes) {
  if (!file::SetContents(path, bytes, file::Defaults()).ok()) abort();
}

const DataDir& Dir() {
  static DataDir* dir = [] {
    char pattern[] = "/tmp/model_files_fuzzer_XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    DataDir* d = new DataDir;
    d->path = pattern;
    for (const char* name : kFuzzedFiles) {
      d->sound.push_back(Read(std::string(LATIN_DIR) + "/" + name));
      Write(d->path + "/" + name, d->sound.back());
    }
    for (const char* name : kOtherFiles) {
      Write(d->path + "/" + name, Read(std::string(LATIN_DIR) + "/" + name));
    }
    BeamSearchSettings s;
    if (!s.ParseFromString(Read(std::string(LATIN_DIR) + "/pairwise_beam_search.bin"))) abort();
    // The word list is large and has a fuzz-free check of its own; without
    // it each input loads in a fraction of the time.
    s.mutable_pairwise_beam_search_settings()->clear_dictionary();
    d->settings = s.SerializeAsString();
    atexit([] {
      for (const char* name : kFuzzedFiles) unlink((Dir().path + "/" + name).c_str());
      for (const char* name : kOtherFiles) unlink((Dir().path + "/" + name).c_str());
      rmdir(Dir().path.c_str());
    });
    return d;
  }();
  return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const DataDir& dir = Dir();
  const size_t which = data[0] % 4;
  const std::string path = dir.path + "/" + kFuzzedFiles[which];
  Write(path, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  FLAGS_word_segmenter_data_dir = dir.path;

  std::string error;
  if (ocr::scene::CheckBeamSearchModels(dir.settings, dir.path, &error)) {
    ocr::scene::WordRecognizerSettings ws;
    ws.set_recognizer_name("PairwiseBeamSearch");
    ws.set_settings(dir.settings);
    ocr::scene::PairwiseBeamSearch search(ws, nullptr);
    // A dark stroke on white, the size of a short word.
    Pix* pix = pixCreate(48, 20, 32);
    pixSetAll(pix);
    for (int y = 4; y < 16; ++y) {
      for (int x = 6; x < 42; x += 9) pixSetRGBPixel(pix, x, y, 0, 0, 0);
    }
    Box* box = boxCreate(0, 0, 48, 20);
    std::vector<ocr::scene::LineBox> results;
    search.Recognize(pix, nullptr, box, nullptr, 2, false, nullptr, nullptr, &results);
    boxDestroy(&box);
    pixDestroy(&pix);
  }
  Write(path, dir.sound[which]);
  return 0;
}
