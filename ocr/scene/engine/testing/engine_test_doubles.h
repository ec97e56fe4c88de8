// Test doubles of the engine's components, registered only in test
// binaries: a recognizer, a detector, a word segmenter and a text classifier
// whose answers come from their settings bytes, and a latch that holds a
// recognizer inside its call until the test releases it.
//
// Settings are "key=value" pairs separated by ';':
//   FakeRecognizer: id=<int> (reported in calls), languages=<codes, comma
//     separated>, fail (not initialised), text=<line text> (default "abc";
//     one word per blank-separated part, one symbol per character),
//     conf=<line and word confidence> (default 0.9), symbol_conf=<float>
//     (default 0.9), status=<code> (every call fails with it), latch (every
//     call waits on the latch), empty (no result line), threads=<n> (its
//     thread count; SetNumThreads replaces it), incapable (answers no to the
//     capability the engine's recognizer check asks), spin=<n> (reads its
//     processing switch up to n times before answering).
//   FakeTextDetector: a serialised DetectionBoxes; its detections are the
//     answer, and a non-zero query_meta_results.status_code makes Detect
//     fail with that code and status_message. Or "threads=<n>;size=<n>": no
//     detections, that thread count and maximum image size.
//   FakeWordSegmenter: id=<int>: SegmentBatch gives every line the
//     breakpoints x = 0, id, width - 1 (confidence set); threads=<n>.
//   FakeTextClassifier: rows=<v,v,...|v,v,...> (row i: the class scores of
//     detection i, the last row repeating); ScoreDetections uses each row's
//     first value. fail: every call fails. threads=<n>.
#ifndef OCR_SCENE_ENGINE_TESTING_ENGINE_TEST_DOUBLES_H_
#define OCR_SCENE_ENGINE_TESTING_ENGINE_TEST_DOUBLES_H_

#include <stdint.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ocr/scene/proto/image_portable.pb.h"
#include "ocr/scene/proto/word_segmenter_portable.pb.h"

namespace ocr {
namespace scene {
namespace testing {

inline BoundingBox Box4(int left, int top, int width, int height, float angle = 0) {
  BoundingBox b;
  b.set_left(left);
  b.set_top(top);
  b.set_width(width);
  b.set_height(height);
  b.set_angle(angle);
  return b;
}

// One call of a FakeRecognizer.
struct RecognizerCall {
  int id = 0;
  int depth = 0;
  int width = 0;
  int height = 0;
  bool had_binary = false;
  std::vector<Breakpoint> breakpoints;  // of the context, when one was given
};

// The calls made so far (in the order they finished); ClearCalls empties it.
std::vector<RecognizerCall> RecognizerCalls();
void ClearCalls();
// Detect calls of FakeTextDetector and the depth of the last image it saw.
int DetectorCalls();
int LastDetectorDepth();
// Number of breakpoint lists handed out by FakeWordSegmenter id i, the
// threads its Segment calls ran on, and the thread that segmented the line
// of a width. Its settings "reentrant" make it reentrant, "fail_width=N"
// fail the lines N pixels wide, and "meet" hold each call until the
// segmenter has run on two threads (for at most 10 seconds).
int SegmenterLines(int id);
std::set<std::thread::id> SegmenterThreads(int id);
std::thread::id SegmenterThreadOfWidth(int id, int width);

// The last SetNumThreads (or SetMaxImageSize, as "detector size") value each
// double received, by name: "recognizer <id>", "segmenter <id>", "detector",
// "detector size", "classifier", and 1 under "capability <id>" once a
// recognizer was asked its capability; ClearCalls empties it.
int LastSetting(const std::string& name);  // -1000 when never called

// The latch of "latch" recognizers: WaitUntilEntered returns once a call is
// inside; Release lets every waiting and later call through; Reset arms it
// again.
void LatchReset();
void LatchWaitUntilEntered();
void LatchRelease();

}  // namespace testing
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_ENGINE_TESTING_ENGINE_TEST_DOUBLES_H_
