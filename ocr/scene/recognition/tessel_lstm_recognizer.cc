/*
 * Runs line images through a TesselLstmClient on behalf of the base recognizer. The constructor
 * relies on the base being initialised, adjusts a copy of the client settings, and reports itself
 * initialised only once its own client is ready. ClassifyLines then passes each set of lines to
 * that client under a mutex.
 */
#include "ocr/scene/recognition/tessel_lstm_recognizer.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/logging.h"
#include "ocr/scene/utils/data_dirs.h"

namespace ocr {
namespace scene {

TesselLstmRecognizer::TesselLstmRecognizer(const WordRecognizerSettings& settings,
                                           ComputeResourceManager* manager)
    : MobileLstmRecognizer(settings, manager) {
  if (!IsInitialized()) return;
  // The base has already set this flag, so it is cleared here to make the early returns below
  // leave the object uninitialised.
  set_initialized(false);
  TesselLstmClientSettings client_settings = this->settings().client_settings();
  std::string graph = client_settings.graph_file();
  const size_t at = graph.find("DATADIR");
  // 7 is the length of "DATADIR"; a path without that word is used as it stands.
  if (at != std::string::npos) graph.replace(at, 7, FLAGS_word_segmenter_data_dir);
  client_settings.set_graph_file(graph);
  client_settings.set_padding_units(0);
  if (client_settings.step_width() < 1) {
    LOG(ERROR) << "Step width must be at least 1: " << client_settings.step_width();
    return;
  }
  set_step_width(client_settings.step_width());
  client_ = std::make_unique<TesselLstmClient>(client_settings);
  if (!client_->initialized()) {
    client_.reset();
    return;
  }
  set_initialized(true);
}

TesselLstmRecognizer::~TesselLstmRecognizer() = default;

util::Status TesselLstmRecognizer::ClassifyLines(const Pixa* lines,
                                                 std::vector<StepScores>* scores) {
  std::lock_guard<std::mutex> lock(run_mutex_);
  if (!client_->RunOnImages(lines, scores)) {
    return util::Status(util::error::INTERNAL, "tessel client error");
  }
  return util::Status();
}

}  // namespace scene
}  // namespace ocr
