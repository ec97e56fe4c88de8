// Checks of the model files a beam search loads, made before it loads them.
// A model file comes from storage the process does not control (cut short by
// an interrupted copy, overwritten, empty); the loaders treat what they read
// as an invariant and stop the process on anything malformed. These checks
// read each file the same way, compare every size, offset and count with the
// file's length, and turn a damaged file into a refused start with a reason
// that names it; the loaders' own checks stay behind them.
#ifndef OCR_SCENE_RECOGNITION_MODEL_CHECKS_H_
#define OCR_SCENE_RECOGNITION_MODEL_CHECKS_H_

#include <cstdint>
#include <string>

#include "nn/proto/model.pb.h"
#include "ocr/scene/classifiers/graph_checks.h"
#include "ocr/scene/proto/recognizer_settings.pb.h"

namespace ocr {
namespace scene {

// `settings` as a beam search receives them (the serialised
// BeamSearchSettings), its files resolved against `data_dir` as the beam
// search resolves them: the word segmenter and character classifier
// settings files, the classifier's graph and its ".info", the character
// language models (".flatarraytrie") and the word lists. True when every
// file is there and sound; otherwise false with `*error` naming the first
// file at fault and what is wrong with it.
bool CheckBeamSearchModels(const std::string& settings, const std::string& data_dir,
                           std::string* error);

// The serialised flat array trie of a character language model: header,
// array regions and contents as its loader checks them, and the length the
// header gives for the whole file. False with `*error` otherwise.
bool CheckFlatArrayTrie(const std::string& bytes, std::string* error);

// A word list: not empty, UTF-8, no NUL bytes. False with `*error`
// otherwise.
bool CheckWordList(const std::string& bytes, std::string* error);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_RECOGNITION_MODEL_CHECKS_H_
