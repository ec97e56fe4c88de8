// Collects the text of every ERROR line logged while it exists, for tests
// that check the messages of failure paths.
#ifndef OCR_SCENE_RECOGNITION_TESTING_ERROR_LINES_H_
#define OCR_SCENE_RECOGNITION_TESTING_ERROR_LINES_H_

#include <string>
#include <vector>

#include "base/log_message.h"

namespace ocr {
namespace scene {
namespace testing {

class ErrorLines : public base_logging::LogSink {
 public:
  ErrorLines() { base_logging::AddLogSink(this); }
  ~ErrorLines() override { base_logging::RemoveLogSink(this); }
  void Send(const base_logging::LogMessageData& data) override {
    if (data.severity == base_logging::ERROR) lines.emplace_back(data.message, data.message_length);
  }
  std::vector<std::string> lines;
};

}  // namespace testing
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_RECOGNITION_TESTING_ERROR_LINES_H_
